#include "pool_fixture.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/helper_process.hpp>

#include <zevrat/platform/random.hpp>

#include <cstring>
#include <optional>

namespace zevrat::shared_pool {
namespace {

    using namespace testing;
    namespace ts = test_support;

    struct Slot {
        std::uint64_t index;
        std::uint32_t version;
        bool operator==(Slot const&) const = default;
    };
    std::ostream& operator<<(std::ostream& os, Slot const& s) { return os << "{" << s.index << " v" << s.version << "}"; }
    Slot slot(SharedBuffer const& buffer) { return { buffer.reference().index, buffer.reference().version }; }

    // Draws nothing but zeros: a pool made under it hands its slots out
    // first at version 0.
    class ZeroRandom final : public platform::RandomSource {
    public:
        void fill(std::span<std::byte> bytes) override { std::fill(bytes.begin(), bytes.end(), std::byte { 0 }); }
    };

    ProducerPoolOptions pool_options(ManualClock const& clock, std::uint64_t delay_ms, std::string scope)
    {
        ProducerPoolOptions options;
        options.drop_delay_ms = delay_ms;
        options.scope = std::move(scope);
        options.now = clock.clock();
        return options;
    }

    ProducerPool producer(ManualClock const& clock, std::uint64_t delay_ms, std::string scope = unique_scope())
    {
        ZeroRandom zero;
        platform::ScopedRandomSource source(zero);
        return expect_value(ProducerPool::create(pool_options(clock, delay_ms, std::move(scope))));
    }

    // The helper's role: open the reference given as arguments in a consumer
    // pool of its own and hold the view (and the consumer lock) until killed.
    TEST(SharedPoolHelper, Role)
    {
        if (ts::helper_role() != "consume")
            GTEST_SKIP() << "runs only as a helper process";
        auto args = ts::helper_args();
        SharedBufferRef reference { args.at(0), std::stoull(args.at(1)), std::stoull(args.at(2)),
            static_cast<std::uint32_t>(std::stoul(args.at(3))) };
        ConsumerPool pool;
        auto view = pool.open(reference);
        if (!view)
            ts::helper_say("result " + view.error().to_string());
        else if (!*view)
            ts::helper_say("result no view");
        else
            ts::helper_say("result viewed " + std::to_string(static_cast<int>((*view)->data()[0])));
        ts::helper_park();
    }

    TEST(ProducerPool, ReusesASlotOnlyAfterItsDelay)
    {
        ManualClock clock;
        auto pool = producer(clock, 1000);
        auto first = expect_value(pool.allocate(100));
        EXPECT_EQ(slot(*first), (Slot { 0, 0 }));
        EXPECT_EQ(first->data().size(), 100u);
        first.reset();

        // Too young: a new slot.
        clock.advance(999);
        auto second = expect_value(pool.allocate(100));
        EXPECT_EQ(slot(*second), (Slot { 1, 0 }));

        // Old enough and no consumer: the first slot at its next version.
        clock.advance(1);
        auto third = expect_value(pool.allocate(100));
        EXPECT_EQ(slot(*third), (Slot { 0, 1 }));

        // Sizes keep separate lists.
        auto other = expect_value(pool.allocate(101));
        EXPECT_EQ(slot(*other), (Slot { 0, 0 }));

        // The age counts from the hand-out: a buffer kept longer than the
        // delay is reused right after its release.
        clock.advance(5000);
        second.reset();
        EXPECT_EQ(slot(*expect_value(pool.allocate(100))), (Slot { 1, 1 }));
    }

    TEST(ProducerPool, ScopeErrorsAndDefaults)
    {
        ManualClock clock;
        auto bad = producer(clock, 0, "a_b");
        EXPECT_EQ(bad.allocate(100).error().to_string(), "Scope cannot contain '_'");
        EXPECT_EQ(producer(clock, 0, "x").allocate(0).error().to_string(), "Size must be greater than 0");
        EXPECT_EQ(expect_value(ProducerPool::create()).options().scope, "default");
        EXPECT_EQ(expect_value(ProducerPool::create()).options().drop_delay_ms, 1000u);
    }

    TEST(ProducerPool, DelayDropWaitsForTheYoungestSlot)
    {
        struct Case {
            std::int64_t age_ms;
            std::optional<std::int64_t> waited_ms;
        };
        for (auto c : { Case { 300, 700 }, Case { 1200, std::nullopt } }) {
            SCOPED_TRACE(c.age_ms);
            ts::CapturedLog log;
            ManualClock clock;
            std::optional<std::int64_t> waited;
            {
                ProducerPoolOptions options;
                options.scope = unique_scope();
                options.delay_drop = true;
                options.now = clock.clock();
                options.sleep = [&](std::chrono::milliseconds ms) { waited = ms.count(); };
                auto pool = expect_value(ProducerPool::create(std::move(options)));
                expect_value(pool.allocate(64)).reset();
                clock.advance(c.age_ms);
            }
            EXPECT_EQ(waited, c.waited_ms);
            EXPECT_EQ(log.count("Delaying shared memory drop for 700 ms"), c.waited_ms ? 1u : 0u);
        }
    }

    TEST(ConsumerPool, OpensChecksTheVersionAndKeepsMappings)
    {
        ts::CapturedLog log;
        ManualClock clock;
        auto pool = producer(clock, 0);
        ConsumerPool consumer(clock.clock());

        auto buffer = expect_value(pool.allocate(16));
        std::memset(buffer->data_mut().data(), 7, 16);
        auto reference = buffer->reference();

        {
            auto view = expect_value(consumer.open(reference));
            ASSERT_TRUE(view);
            EXPECT_EQ(view->data()[15], std::byte { 7 });
            EXPECT_EQ(consumer.open(reference).error().to_string(),
                "Buffer " + buffer_name(reference) + " is already in use");
            // While the view lives the producer cannot reuse the slot.
            buffer.reset();
            auto other = expect_value(pool.allocate(16));
            EXPECT_EQ(other->reference().index.value, 1u);
        }
        // Passing over the held slot left its header as it was.
        EXPECT_TRUE(expect_value(consumer.open(reference)));
        // A reference older than the header gives no view and no warning.
        auto reused = expect_value(pool.allocate(16));
        EXPECT_EQ(slot(*reused), (Slot { 0, 1 }));
        auto warnings_before = log.count("WARN");
        EXPECT_EQ(expect_value(consumer.open(reference)), nullptr);
        EXPECT_EQ(log.count("WARN"), warnings_before);
        EXPECT_TRUE(expect_value(consumer.open(reused->reference())));

        // Size 0 and a missing object: a warning and no view.
        EXPECT_EQ(expect_value(consumer.open({ "nowhere", 0, 0, 0 })), nullptr);
        EXPECT_EQ(log.count("WARN zevrat_shared_pool::consumer::pool: Failed to open shared memory: Size must be greater than 0"), 1u);
        EXPECT_EQ(expect_value(consumer.open({ unique_scope(), 8, 0, 0 })), nullptr);
        EXPECT_EQ(log.count("Failed to open shared memory: Failed to open shared memory mapping 2"), 1u);
        // A reference whose size passes the object's end gives no view.
        auto big = reused->reference();
        big.size = 1 << 20;
        EXPECT_EQ(expect_value(consumer.open(big)), nullptr);
    }

    // A stream of references to a buffer that is gone (a preview's, whose
    // objects another program removed) is logged at doubling counts, not
    // once a reference: 1000 opens of it leave 10 lines, the last giving the
    // count. Another slot counts on its own.
    TEST(ConsumerPool, ABufferThatIsGoneIsLoggedAtDoublingCounts)
    {
        ts::CapturedLog log;
        ManualClock clock;
        ConsumerPool consumer(clock.clock());
        auto const scope = unique_scope();
        for (int i = 0; i < 1000; ++i)
            EXPECT_EQ(expect_value(consumer.open({ scope, 8, 0, 0 })), nullptr);
        EXPECT_EQ(log.count("Failed to open shared memory: Failed to open shared memory mapping 2"), 10u);
        EXPECT_EQ(log.count("(512 failures in a row)"), 1u);
        EXPECT_EQ(expect_value(consumer.open({ scope, 8, 1, 0 })), nullptr);
        EXPECT_EQ(log.count("Failed to open shared memory: Failed to open shared memory mapping 2"), 11u);

    }

    // A producer that follows another of the same scope (a restarted
    // service) makes the objects and lock files of the same names anew: the
    // consumer's kept mappings of the earlier objects give way to the new
    // objects, never showing their old bytes.
    TEST(ConsumerPool, OpensTheObjectsOfAProducerThatFollowedAnotherOfItsScope)
    {
        ManualClock clock;
        auto const scope = unique_scope();
        ConsumerPool consumer(clock.clock());
        auto fill = [](SharedBuffer& buffer, int value) {
            std::memset(buffer.data_mut().data(), value, buffer.data_mut().size());
        };
        {
            platform::SeededRandom seeded(1);
            platform::ScopedRandomSource source(seeded);
            auto first = expect_value(ProducerPool::create(pool_options(clock, 0, scope)));
            // One slot handed out once, one refilled.
            auto once = expect_value(first.allocate(16));
            auto refilled = expect_value(first.allocate(16));
            fill(*once, 1);
            expect_value(consumer.open(once->reference())).reset();
            refilled.reset();
            refilled = expect_value(first.allocate(16));
            ASSERT_EQ(refilled->reference().index.value, 1u);
            fill(*refilled, 2);
            expect_value(consumer.open(refilled->reference())).reset();
        }
        platform::SeededRandom seeded(2);
        platform::ScopedRandomSource source(seeded);
        auto second = expect_value(ProducerPool::create(pool_options(clock, 0, scope)));
        auto made = expect_value(second.allocate(16));
        auto beside = expect_value(second.allocate(16));
        fill(*made, 3);
        fill(*beside, 4);
        for (auto const& [buffer, value] : { std::pair { made.get(), 3 }, std::pair { beside.get(), 4 } }) {
            SCOPED_TRACE(value);
            auto view = expect_value(consumer.open(buffer->reference()));
            ASSERT_TRUE(view);
            EXPECT_EQ(view->data()[0], std::byte(value));
        }
    }

    // A producer that starts while another of its scope still ends (a
    // service started again before the last one exited) shares no object
    // with it: each writes only its own bytes, and the end of the first
    // leaves the names the second made reachable.
    TEST(ProducerPool, APoolStartedBesideAnotherOfItsScopeSharesNothingWithIt)
    {
        ManualClock clock;
        auto const scope = unique_scope();
        ConsumerPool consumer(clock.clock());
        std::optional<ProducerPool> ending = expect_value(ProducerPool::create(pool_options(clock, 0, scope)));
        auto old_buffer = expect_value(ending->allocate(16));
        std::memset(old_buffer->data_mut().data(), 1, 16);
        auto next = expect_value(ProducerPool::create(pool_options(clock, 0, scope)));
        auto new_buffer = expect_value(next.allocate(16));
        ASSERT_EQ(new_buffer->reference().index.value, old_buffer->reference().index.value);
        std::memset(new_buffer->data_mut().data(), 2, 16);
        EXPECT_EQ(old_buffer->data()[0], std::byte(1)) << "both pools write into one object";
        old_buffer.reset();
        ending.reset();
        auto view = expect_value(consumer.open(new_buffer->reference()));
        ASSERT_TRUE(view) << "the pool that ended took the other's name with it";
        EXPECT_EQ(view->data()[0], std::byte(2));
    }

    TEST(ConsumerPool, CollectionUnmapsMappingsIdleForMoreThanASecond)
    {
        ManualClock clock;
        auto pool = producer(clock, 0);
        ConsumerPool consumer(clock.clock());
        auto buffer = expect_value(pool.allocate(32));
        auto reference = buffer->reference();
        expect_value(consumer.open(reference)).reset();

        // The consumer keeps its mapping: the object's name may go, the view
        // still opens through the kept mapping.
        platform::SharedMapping::unlink(mapping_name(buffer_name(reference)));
        clock.advance(1000);
        ASSERT_TRUE(consumer.collect_garbage());
        EXPECT_TRUE(expect_value(consumer.open(reference)));

        clock.advance(1001);
        ASSERT_TRUE(consumer.collect_garbage());
        // Unmapped now, and the name is gone: nothing left to open.
        EXPECT_EQ(expect_value(consumer.open(reference)), nullptr);
    }

    TEST(SharedPool, AConsumerInAnotherProcessKeepsItsSlotUntilItIsKilled)
    {
        // The reader is a service of this session: it inherits the key.
        ts::ScopedEnvironment env;
        env.set("ZEVRAT_SHARED_POOL_KEY", "0123456789abcdef0123456789abcdef");
        ManualClock clock;
        auto scope = unique_scope();
        auto pool = producer(clock, 0, scope);
        auto buffer = expect_value(pool.allocate(4096));
        buffer->data_mut()[0] = std::byte { 42 };
        auto reference = buffer->reference();
        buffer.reset();

        ts::HelperProcess reader("SharedPoolHelper.Role", "consume",
            { reference.scope, std::to_string(reference.size), std::to_string(reference.index),
                std::to_string(reference.version) });
        ASSERT_EQ(reader.wait_for_line("result"), "result viewed 42");

        // Our own consumer meets the other process's lock.
        ConsumerPool consumer(clock.clock());
        EXPECT_EQ(consumer.open(reference).error().to_string(), "Consumer lock is already held by another process");

        auto while_held = expect_value(pool.allocate(4096));
        EXPECT_EQ(slot(*while_held), (Slot { 1, 0 }));

        reader.kill();
        // The slot was passed over, not reused: its reference still opens.
        EXPECT_TRUE(expect_value(consumer.open(reference)));
        auto after = expect_value(pool.allocate(4096));
        EXPECT_EQ(slot(*after), (Slot { 0, 1 }));
    }

}
}
