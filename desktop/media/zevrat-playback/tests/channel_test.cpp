/*
 * Checks the bounded playback channel from both ends: how peek, pop and drain share one held item,
 * and what a reader or a sender is told when the other end is gone. Each test builds its own small
 * channel and sends shared pointers to integers, whose values show the order of arrival. An empty
 * channel with a live sender gives a success without an item, while a disconnected one gives an
 * error.
 */
#include <zevrat/playback/channel.hpp>

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace zevrat;
using playback::channel::bounded;

namespace {

// Items share their payload, so a look-ahead that deep-copied would show.
using Item = std::shared_ptr<int>;

// Unwraps result, optional and pointer in turn. A missing item fails the test without ending it
// and yields -1, a value no test sends, so the caller's comparison fails too.
int value_of(Result<std::optional<Item>> const& got)
{
    EXPECT_TRUE(got.has_value());
    EXPECT_TRUE(got.has_value() && got->has_value());
    return (got.has_value() && got->has_value()) ? ***got : -1;
}

}

// A look-ahead keeps the item in place and shares it; the pop after it hands
// over that same item, and only the next peek takes a new one.
TEST(PlaybackChannel, PeekHoldsTheItemUntilItIsPopped)
{
    auto [tx, rx] = bounded<Item>(4);
    EXPECT_EQ(rx.len(), 0u);
    auto first = std::make_shared<int>(1);
    ASSERT_TRUE(tx.try_send(first));
    ASSERT_TRUE(tx.try_send(std::make_shared<int>(2)));
    EXPECT_EQ(rx.len(), 2u);

    auto peeked = rx.peek();
    EXPECT_EQ(value_of(peeked), 1);
    EXPECT_EQ(peeked->value().get(), first.get()) << "a look-ahead shares the item, it never copies it";
    EXPECT_EQ(rx.len(), 2u) << "the held item still counts";
    EXPECT_EQ(value_of(rx.peek()), 1);
    EXPECT_EQ(rx.len(), 2u);

    EXPECT_EQ(value_of(rx.pop()), 1);
    EXPECT_EQ(rx.len(), 1u);
    EXPECT_EQ(value_of(rx.peek()), 2);
    EXPECT_EQ(value_of(rx.pop()), 2);
    EXPECT_EQ(rx.len(), 0u);
    auto empty = rx.pop();
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());
}

TEST(PlaybackChannel, DrainTakesTheHeldItemFirst)
{
    auto [tx, rx] = bounded<Item>(4);
    auto nothing = rx.drain();
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty()) << "an empty channel with live senders drains to nothing";

    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(tx.try_send(std::make_shared<int>(i)));
    // The peek takes 1 out as the held item, so the drain must put it before the queued 2 and 3.
    EXPECT_EQ(value_of(rx.peek()), 1);
    auto drained = rx.drain();
    ASSERT_TRUE(drained.has_value());
    ASSERT_EQ(drained->size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(*(*drained)[i], i + 1);
    EXPECT_EQ(rx.len(), 0u);
}

// Items sent before the last sender went away still arrive; only then does
// the receiver report the disconnection, on every reading road.
TEST(PlaybackChannel, DisconnectedOnlyOnceNothingIsLeft)
{
    auto [tx, rx] = bounded<Item>(4);
    ASSERT_TRUE(tx.try_send(std::make_shared<int>(1)));
    ASSERT_TRUE(tx.try_send(std::make_shared<int>(2)));
    {
        // Moving the only sender into this block destroys it at the closing brace, with both items
        // still unread.
        auto gone = std::move(tx);
    }

    EXPECT_EQ(value_of(rx.peek()), 1);
    EXPECT_EQ(value_of(rx.pop()), 1);
    EXPECT_EQ(value_of(rx.pop()), 2);
    for (auto got : { rx.peek(), rx.pop() }) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().to_string(), "channel disconnected");
    }
    auto drained = rx.drain();
    ASSERT_FALSE(drained.has_value());
    EXPECT_EQ(drained.error().to_string(), "channel disconnected");
}

TEST(PlaybackChannel, SendFailuresCarryTheirTexts)
{
    // Only the awaited send near the end needs a runtime; the other calls run on plain threads.
    auto runtime = test_support::current_thread();
    auto [tx, rx] = bounded<Item>(1);
    EXPECT_TRUE(tx.has_room());
    ASSERT_TRUE(tx.try_send(std::make_shared<int>(1)));
    EXPECT_FALSE(tx.has_room());
    auto full = tx.try_send(std::make_shared<int>(2));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().to_string(), "failed to send value on channel: no available capacity");
    EXPECT_EQ(rx.len(), 1u) << "a refused item leaves the channel as it was";
    EXPECT_EQ(value_of(rx.pop()), 1);

    // A producer waiting for room learns at once that the receiver is gone.
    ASSERT_TRUE(tx.try_send(std::make_shared<int>(3)));
    // The worker gets its own copy of the sender, as the original is used again below. Item 3
    // fills the single slot, so this send cannot succeed; it fails alike whether it begins before
    // or after the receiver goes.
    std::thread worker([tx = tx]() mutable {
        auto blocked = tx.send_blocking(std::make_shared<int>(4));
        ASSERT_FALSE(blocked.has_value());
        EXPECT_EQ(blocked.error().to_string(), "failed to send value on channel: channel closed");
    });
    {
        // The receiver must go before the join: nothing pops item 3, so the worker would otherwise
        // wait for ever.
        auto gone = std::move(rx);
    }
    worker.join();

    // Item 3 was never popped, yet both sends report the closed channel, not the lack of capacity.
    for (auto got :
        { tx.try_send(std::make_shared<int>(5)), runtime->block_on([](auto tx) -> asio::awaitable<Result<void>> {
             co_return co_await tx.send(std::make_shared<int>(6));
         }(tx)) }) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().to_string(), "failed to send value on channel: channel closed");
    }
    EXPECT_TRUE(tx.is_closed());
}
