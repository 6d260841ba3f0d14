#pragma once

// What the shared-pool tests share: a clock the test moves by hand, and a
// scope of their own per process so parallel runs never meet.

#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/shared_pool/producer.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>
#include <zevrat/named_lock/named_lock.hpp>
#include <zevrat/platform/shared_memory.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>

namespace zevrat::shared_pool::testing {

class ManualClock {
public:
    Clock clock() const
    {
        return [now = m_now] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load())); };
    }
    void advance(std::int64_t ms) { *m_now += ms; }

private:
    std::shared_ptr<std::atomic<std::int64_t>> m_now { std::make_shared<std::atomic<std::int64_t>>(1'000'000) };
};

// "t<pid>x<n>": no '_' or ':', different for every call in this process.
inline std::string unique_scope()
{
    static std::atomic<int> counter { 0 };
    return "t" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

// What the tests of this process made in shared places goes when they
// have run, whatever they asserted: every object in /dev/shm whose scope is
// one of `unique_scope`'s (of any session), and this session's consumer lock
// files of those scopes.
class ScopeObjectsRemoved : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::string const scopes = "-t" + std::to_string(::getpid()) + "x";
        for (auto const& name : platform::SharedMapping::names_with_prefix("zevrat-shared-pool-"))
            if (name.find(scopes) != std::string::npos)
                platform::SharedMapping::unlink(name);
        named_lock::NamedLock::remove_lock_files(consumer_lock_name(scopes.substr(1)));
    }
};
inline ::testing::Environment* const scope_objects_removed = ::testing::AddGlobalTestEnvironment(new ScopeObjectsRemoved);

template<typename T> T expect_value(Result<T> result)
{
    EXPECT_TRUE(result) << result.error().to_string();
    if (!result)
        throw std::runtime_error(result.error().to_string());
    return std::move(result).value();
}

}
