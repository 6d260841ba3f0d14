// Random service messages, IPC envelopes, sample packets and log lines go
// through every writer and reader they have (compact text, value tree,
// buffered value, pretty text), come back equal where the type compares by
// value, and write the same bytes again. The values are filled from the
// types' generated descriptions, so every field and variant of the message
// schemas takes part. `PlaybackMainMessage` carries the whole store and is
// left to the store's own property test.

#include "ipc/wire.hpp"
#include "process/small_command_types.hpp"
#include "service/kinds.hpp"
#include "service/services/echo.hpp"

#include <zevrat/log/records.hpp>
#include <zevrat/store/testing/json_filler.hpp>
#include <zevrat/tasks/scripted.hpp>

#include <gtest/gtest.h>

// Task values are filled with the scripted ones; a message read back keeps
// their tagged trees, so no registry is needed to compare them.
template<typename Family> struct zevrat::store::testing::FillWith<zevrat::task::TaskValueBox<Family>> {
    static void fill(Filler& filler, zevrat::task::TaskValueBox<Family>& box)
    {
        namespace scripted = zevrat::tasks::scripted;
        std::uint64_t n = 0;
        filler.fill(n);
        std::shared_ptr<Family const> value;
        if constexpr (std::is_same_v<Family, zevrat::task::TaskArgs>) {
            auto args = std::make_shared<scripted::ScriptedTaskArgs>();
            filler.fill(args->project);
            args->steps = n;
            value = std::move(args);
        } else if constexpr (std::is_same_v<Family, zevrat::task::TaskUpdate>) {
            auto update = std::make_shared<scripted::ScriptedTaskUpdate>();
            update->n = n;
            value = std::move(update);
        } else {
            auto result = std::make_shared<scripted::ScriptedTaskResult>();
            result->steps = n;
            value = std::move(result);
        }
        box = zevrat::task::TaskValueBox<Family>::written(std::move(value)).value();
    }
};

namespace zevrat::service {
namespace {

    // Types that hold a shared value compare by address: only their bytes are
    // checked.
    enum class Compare {
        Values,
        BytesOnly,
    };

    template<Compare compare, typename T> void round_trip(T const& value)
    {
        std::string text = json::to_text(value);
        auto from_text = json::from_text<T>(text);
        ASSERT_TRUE(from_text) << from_text.error().to_string() << "\n" << text;
        // Writing what was read gives the same bytes again.
        EXPECT_EQ(json::to_text(*from_text), text);

        auto from_value = json::from_value<T>(json::to_value(value));
        ASSERT_TRUE(from_value) << from_value.error().to_string() << "\n" << text;
        EXPECT_EQ(json::to_text(*from_value), text);

        auto buffered = json::parse_buffered(text);
        ASSERT_TRUE(buffered);
        auto from_buffered = json::from_buffered<T>(std::move(*buffered));
        ASSERT_TRUE(from_buffered) << from_buffered.error().to_string() << "\n" << text;
        EXPECT_EQ(json::to_text(*from_buffered), text);

        auto from_pretty = json::from_text<T>(json::to_pretty_text(value));
        ASSERT_TRUE(from_pretty) << from_pretty.error().to_string() << "\n" << text;
        EXPECT_EQ(json::to_text(*from_pretty), text);

        if constexpr (compare == Compare::Values) {
            EXPECT_TRUE(*from_text == value) << text;
            EXPECT_TRUE(*from_value == value) << text;
            EXPECT_TRUE(*from_buffered == value) << text;
        }
    }

    template<Compare compare, typename... T> void round_trip_each(std::uint64_t seed)
    {
        store::testing::Filler filler(seed);
        auto one = [&]<typename U>(U*) {
            SCOPED_TRACE(json::debug_text(U {}));
            U value {};
            filler.fill(value);
            round_trip<compare>(value);
        };
        (one(static_cast<T*>(nullptr)), ...);
    }

    TEST(MessageJsonProperty, RandomMessagesRoundTrip)
    {
        for (std::uint64_t seed = 1; seed <= 200; ++seed) {
            SCOPED_TRACE(seed);
            round_trip_each<Compare::Values, ipc::ServiceIpcMessage, ipc::MainIpcMessage, ipc::IpcExternalMessage,
                zevrat::time::Time, shared_pool::SharedBufferRef, sample::VideoSamplePacket, sample::AudioSamplePacket,
                LocalCaptureArgs, LocalCaptureMainMessage, LocalCaptureServiceMessage, PlayerArgs, PlayerMainMessage,
                PlayerServiceMessage, PlaybackArgs, SourceDetectArgs, SourceDetectServiceMessage, TaskWorkerArgs,
                TaskWorkerServiceMessage, services::echo::EchoArgs, process::BuildInfo, process::ScreenPickerResult,
                log::lines::LogHeader, log::lines::LogRecord, log::service::LogSessionInfo>(seed);
            round_trip_each<Compare::BytesOnly, PlaybackServiceMessage, TaskWorkerMainMessage, log::reader::LogEntry>(
                seed);
            if (::testing::Test::HasFailure())
                return;
        }
    }

}
}
