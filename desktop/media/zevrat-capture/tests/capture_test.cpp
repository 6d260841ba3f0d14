/*
 * Exercises the capture channel, screen sources, permission calls and the life of a capture, with
 * fakes in place of devices. The lifecycle tests give Capture::create factories whose sessions
 * write into one shared journal, then compare the journal as a whole, so the order of lines counts
 * as much as their content. Each of these tests holds the journal by shared pointer and can still
 * read the release lines once the sessions are gone. The pool name is checked in a helper process
 * that runs one of the tests here.
 */
#include "fakes.hpp"

#include <zevrat/capture/permission.hpp>
#include <zevrat/capture/screen_source.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/helper_process.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zevrat::capture {
namespace {

    using namespace testing;
    namespace ts = test_support;

    TEST(CaptureChannel, KeepsAPowerOfTwoAndNeedsAReceiver)
    {
        auto sender = capture_channel<int>(5);
        EXPECT_FALSE(sender.send(0)); // nobody subscribed: dropped
        auto receiver = sender.subscribe();
        // Ten values go into a channel asked for 5 places, which it rounds up to 8. Values 1 and 2
        // are pushed out, so the first read reports a lag of 2 and the next gives 3, the oldest
        // value kept.
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(sender.send(i));
        EXPECT_EQ(receiver.try_recv(), (rt::BroadcastRecv<int>(rt::Lagged { 2 })));
        EXPECT_EQ(receiver.try_recv(), (rt::BroadcastRecv<int>(3)));
    }

    TEST(ScreenSource, DowncastAndDisplayBounds)
    {
        EXPECT_EQ(NativeScreenSource::from_source(camera("c1")).error().to_string(),
            "Failed to downcast source to NativeScreenSource");

        NativeScreenSource::Display display;
        display.id = "T-1";
        display.width = 3840;
        display.height = 2160;
        display.x = 100;
        display.y = -20;
        display.scale_factor = 1.5f;
        CaptureSourcePtr source = std::make_shared<NativeScreenSource>(display);
        auto native = NativeScreenSource::from_source(source);
        ASSERT_TRUE(native);
        // Only the size is divided by the scale factor: 3840 / 1.5 = 2560 and 2160 / 1.5 = 1440.
        // The position 100, -20 comes back as given.
        EXPECT_EQ(native->bounds().value(), (SourceBounds { 100, -20, 2560.0f, 1440.0f }));
        EXPECT_EQ(json::to_text(source->kind()), R"({"Screen":{"is_window":false}})");
    }

    TEST(Permission, ChecksGrantAndOpenersReportThatNoPageExists)
    {
        ts::CapturedLog log;
        EXPECT_TRUE(camera_permission());
        EXPECT_TRUE(microphone_permission());
        EXPECT_TRUE(screen_capture_permission());
        EXPECT_FALSE(open_camera_settings());
        EXPECT_FALSE(open_microphone_settings());
        EXPECT_FALSE(open_screen_capture_settings());
        // The whole list is compared, so the three granted checks must log nothing and the openers
        // must be called in this order.
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> {
                "ERROR zevrat_capture::permission: Failed to open camera privacy settings: no privacy settings page "
                "on this platform",
                "ERROR zevrat_capture::permission: Failed to open microphone privacy settings: no privacy settings "
                "page on this platform",
                "ERROR zevrat_capture::permission: Failed to open screen capture privacy settings: no privacy "
                "settings page on this platform",
            }));
    }

    // Back-ends whose sessions write into `journal`; `failing` names a kind
    // whose creation fails, `failing_start` one whose first session fails to start.
    CaptureBackends fake_backends(std::shared_ptr<Journal> journal, std::string failing = {},
        std::string failing_start = {})
    {
        // Both closures copy what they use, because the factories outlive this call. `list` is a
        // member pointer that picks the option group a factory walks.
        auto factory = [=](std::string kind, auto list) -> SessionFactory {
            return [=](CaptureOptions const& options, auto, auto, shared_pool::ProducerPool) -> Result<Sessions> {
                // Returns before any session is built, so a failing kind leaves no create line in
                // the journal.
                if (kind == failing)
                    return Error("no " + kind);
                Sessions sessions;
                for (auto const& entry : options.*list)
                    sessions.push_back(std::make_unique<FakeSession>(
                        journal, kind + " " + entry.source->id(), kind == failing_start));
                return sessions;
            };
        };
        return {
            factory("microphone", &CaptureOptions::microphones),
            factory("camera", &CaptureOptions::cameras),
            factory("screen", &CaptureOptions::screens),
            [=](CaptureOptions const&, auto) -> Result<std::unique_ptr<CaptureSession>> {
                return std::make_unique<FakeSession>(journal, "cursor");
            },
        };
    }

    CaptureOptions two_of_each()
    {
        CaptureOptions options;
        // The pair of microphones shows the order within a group, the single camera and screen the
        // order between groups. A camera fake can stand for the screen because the fake factories
        // read only its id.
        options.microphones = { { microphone("m1") }, { microphone("m2") } };
        options.cameras = { { camera("c1") } };
        options.screens = { { camera("s1") } };
        return options;
    }

    TEST(Capture, DefaultOptionsMakeOnlyTheCursorCapture)
    {
        auto journal = std::make_shared<Journal>();
        auto capture = Capture::create({}, fake_backends(journal));
        ASSERT_TRUE(capture) << capture.error().to_string();
        auto low = (*capture)->subscribe_low_priority();
        ASSERT_TRUE((*capture)->start());
        EXPECT_EQ(low.try_recv(), std::nullopt);
        // Destroying the capture without a stop writes the release line but no stop line.
        capture->reset();
        EXPECT_EQ(journal->lines, (std::vector<std::string> { "create cursor", "start cursor", "release cursor" }));
        // Without back-ends nothing may be asked for.
        EXPECT_TRUE(Capture::create({}, {}));
        EXPECT_EQ(Capture::create(two_of_each(), {}).error().to_string(), "No capture back-end for microphones");
    }

    TEST(Capture, AFailingGroupReleasesWhatWasMadeAndStopsTheRest)
    {
        auto journal = std::make_shared<Journal>();
        auto failed = Capture::create(two_of_each(), fake_backends(journal, "camera"));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), "no camera");
        EXPECT_EQ(journal->lines,
            (std::vector<std::string> { "create microphone m1", "create microphone m2", "release microphone m1",
                "release microphone m2" }));

        journal->lines.clear();
        auto capture = Capture::create(two_of_each(), fake_backends(journal, {}, "camera"));
        ASSERT_TRUE(capture);
        // The sessions of the screen and the cursor exist by now, but the start gives up at the
        // camera and never reaches them. The capture is still alive when the journal is compared,
        // so no release lines appear.
        EXPECT_EQ((*capture)->start().error().to_string(), "camera c1 failed to start");
        EXPECT_EQ(journal->lines,
            (std::vector<std::string> { "create microphone m1", "create microphone m2", "create camera c1",
                "create screen s1", "create cursor", "start microphone m1", "start microphone m2",
                "start camera c1" }));
    }

    TEST(CaptureHelper, Role)
    {
        if (ts::helper_role() != "scope")
            GTEST_SKIP() << "runs only as a helper process";
        ts::helper_say("scope " + Capture::pool_scope());
    }

    TEST(Capture, ThePoolIsNamedAfterTheExecutionScope)
    {
        ::setenv("ZEVRAT_EXECUTION_SCOPE", "sidekick", 1);
        // The test name and role must match the helper test above, or it skips itself. The
        // variable is set just before the helper is made and removed right after, so later tests
        // here do not see it.
        ts::HelperProcess helper("CaptureHelper.Role", "scope");
        ::unsetenv("ZEVRAT_EXECUTION_SCOPE");
        EXPECT_EQ(helper.wait_for_line("scope"), "scope capture-sidekick");
    }

}
}
