#pragma once

// Fake sources and sessions for the capture tests: sessions write what is
// asked of them into a shared journal.

#include <zevrat/capture/capture.hpp>
#include <zevrat/time/time.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::capture::testing {

class FakeSource final : public CaptureSource {
public:
    FakeSource(std::string id, std::string name, SourceKind kind)
        : m_id(std::move(id))
        , m_name(std::move(name))
        , m_kind(kind)
    {
    }
    std::string id() const override { return m_id; }
    std::string name() const override { return m_name; }
    SourceKind kind() const override { return m_kind; }
    std::vector<SupportedSourceConfiguration> supported_configurations() const override { return {}; }

private:
    std::string m_id;
    std::string m_name;
    SourceKind m_kind;
};

inline CaptureSourcePtr camera(std::string id, std::string name = "Camera")
{
    return std::make_shared<FakeSource>(std::move(id), std::move(name), source_kind::Camera {});
}
inline CaptureSourcePtr microphone(std::string id, std::string name = "Microphone")
{
    return std::make_shared<FakeSource>(std::move(id), std::move(name), source_kind::Microphone {});
}

struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
};

class FakeSession final : public CaptureSession {
public:
    FakeSession(std::shared_ptr<Journal> journal, std::string name, bool fail_start = false)
        : m_journal(std::move(journal))
        , m_name(std::move(name))
        , m_fail_start(fail_start)
    {
        m_journal->add("create " + m_name);
    }
    ~FakeSession() override { m_journal->add("release " + m_name); }
    Result<void> start() override
    {
        m_journal->add("start " + m_name);
        if (m_fail_start)
            return Error(m_name + " failed to start");
        return {};
    }
    Result<void> stop() override
    {
        m_journal->add("stop " + m_name);
        return {};
    }

private:
    std::shared_ptr<Journal> m_journal;
    std::string m_name;
    bool m_fail_start;
};

// The next value on `receiver` within `timeout`, lag reports skipped;
// nothing when none came (or the channel closed).
template<typename T>
std::optional<T> receive_within(rt::BroadcastReceiver<T>& receiver, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (auto value = receiver.try_recv()) {
            if (auto* found = std::get_if<T>(&*value))
                return std::move(*found);
            if (std::holds_alternative<rt::Closed>(*value))
                return std::nullopt;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Waits up to two seconds for a stopped session's thread to end, which is
// when a start is refused; whether it ended.
inline bool wait_until_ended(CaptureSession& session)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (session.start()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A record stream's timing as a server reports it: fragments of `frames`
// frames captured one after the other from `start`, each read
// `true_latency` after its capture with the server's reading of when it was
// captured. The first readings give the latencies of `first_latencies`
// instead (none: no reading yet), the later ones the true one.
struct FakeMicrophoneTiming {
    std::uint32_t rate { 48000 };
    std::uint64_t frames { 480 };
    std::int64_t start { 5'000'000'000 };
    std::int64_t true_latency { 20'000'000 };
    std::vector<std::optional<std::int64_t>> first_latencies;

    struct Fragment {
        std::int64_t captured; // when its first frame was
        time::Time now;
        std::optional<time::Time> measured;
    };

    Fragment next()
    {
        auto const captured = start + static_cast<std::int64_t>(m_read * 1'000'000'000 / rate);
        auto const now = captured + true_latency;
        std::optional<std::int64_t> latency = true_latency;
        if (m_fragments < first_latencies.size())
            latency = first_latencies[m_fragments];
        ++m_fragments;
        m_read += frames;
        Fragment fragment { captured, time::Time { now, time::nanos_per_second }, std::nullopt };
        if (latency)
            fragment.measured = time::Time { now - *latency, time::nanos_per_second };
        return fragment;
    }

private:
    std::uint64_t m_read { 0 };
    std::size_t m_fragments { 0 };
};

}
