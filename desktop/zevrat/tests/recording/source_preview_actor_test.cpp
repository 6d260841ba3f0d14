// The source preview actor between a local capture handle the test reads
// (its queue) and writes (its preview broadcast) and a real window actor over
// the fake window loop: which preview list each registration asks for, one
// framebuffer update per frame, one level per registered window and tag, and
// a closed window's registrations removed.

#include "process/main/runtime/actors/source_preview/source_preview_actor.hpp"

#include "../window/fixture.hpp"

#include <zevrat/sample/samples.hpp>

#include <algorithm>

namespace zevrat::process::main::runtime::actors::source_preview {
namespace {

    namespace lc = local_capture;

    store::SourceSpec spec(std::string source, std::optional<store::SourceConfiguration> configuration = {})
    {
        return { std::move(source), std::move(configuration) };
    }

    // The height follows from the width at 16:9 in whole numbers: 1280 gives 720 and 640 gives
    // 360.
    store::SourceConfiguration camera(int width)
    {
        return store::SourceConfiguration::Camera { width, width * 9 / 16, 29.97 };
    }

    // Members are destroyed in reverse order, so the preview handle and the capture ends go before
    // `windows`, which owns the runtime the actor runs on.
    struct SourcePreviewActorTest : ::testing::Test {
        window::testing::ActorFixture windows;
        // Carries the actor's handle together with the test's two ends: `requests` to read what
        // the actor asks for and `events` to send samples to it.
        lc::LocalCaptureActorHandle::Detached capture = lc::LocalCaptureActorHandle::detached();
        SourcePreviewActorHandle preview;

        SourcePreviewActorTest()
        {
            // The tests use the ids 1 and 2 as literals, so the two windows must be created in
            // this order.
            EXPECT_EQ(windows.run(windows.actor->create_main_window()).value(), 1u);
            EXPECT_EQ(windows.run(windows.actor->create_recorder_window(true)).value(), 2u);
            preview = spawn(windows.runtime->executor(), capture.handle, *windows.actor);
        }

        // The next request the actor sent to the local capture actor, as
        // "StopPreview" or "StartPreview a,b" (ids sorted; the list follows
        // the map's order).
        std::string next_request()
        {
            // Runs the runtime until a request arrives. Requests are read one at a time, so a test
            // that skips one gets it from its next call instead.
            auto request = windows.run(capture.requests.recv());
            if (!request)
                return "closed";
            if (std::holds_alternative<lc::request::StopPreview>(*request))
                return "StopPreview";
            auto const* start = std::get_if<lc::request::StartPreview>(&*request);
            // Another kind of request comes back by its name, so a failed comparison shows what
            // was sent.
            if (!start)
                return std::string(lc::request_name(*request));
            std::vector<std::string> ids;
            for (auto const& s : start->sources)
                ids.push_back(s.source);
            std::sort(ids.begin(), ids.end());
            std::string out = "StartPreview ";
            for (std::size_t i = 0; i < ids.size(); ++i)
                out += (i ? "," : "") + ids[i];
            // Keeps the full specs, in the actor's order, for tests that look at configurations. A
            // `StopPreview` leaves the previous list in place.
            last_start = start->sources;
            return out;
        }

        void reg(std::uint32_t window, std::string tag, std::vector<store::SourceSpec> sources)
        {
            // Success means only that the request was queued. The actor handles it later, so tests
            // follow up with `next_request` to see the effect.
            auto queued = register_preview(preview, std::move(sources), { window, std::move(tag) });
            EXPECT_TRUE(queued) << queued.error().to_string();
        }
        void unreg(std::uint32_t window, std::string tag, std::vector<std::string> sources)
        {
            // Takes source ids without configurations: the window and tag together with the id
            // name what is to go.
            auto queued = unregister_preview(preview, std::move(sources), { window, std::move(tag) });
            EXPECT_TRUE(queued) << queued.error().to_string();
        }

        void audio(std::string source, std::vector<float> values)
        {
            // Mono, so each value is one sample of the packet.
            auto sample = std::make_shared<sample::OwnedAudioSample>(
                48000, sample::channel_layout::Mono {}, time::Time {}, std::move(values));
            EXPECT_TRUE(capture.events.send(lc::event::PreviewAudioPacket { std::move(source), std::move(sample) }));
        }
        void video(std::string source)
        {
            // A 4 by 2 BGRA frame at 4 bytes a pixel: 16 bytes a row, 32 in all.
            auto frame = std::make_shared<sample::OwnedVideoSample>(4, 2, time::Time {}, sample::video_format::BGRA {},
                std::vector<sample::OwnedVideoSample::Plane> { { std::vector<std::byte>(32), 16 } });
            EXPECT_TRUE(capture.events.send(lc::event::PreviewVideoPacket { std::move(source), std::move(frame) }));
        }

        // The levels window `id`'s page got, as "source=peak".
        std::vector<std::string> levels(zevrat::window::WindowId id)
        {
            std::vector<std::string> out;
            // Goes over the scripts recorded for the page and skips those that are not level
            // updates.
            for (auto const& script : windows.manager.scripts(id)) {
                if (script.find("AudioStatsUpdate") == std::string::npos)
                    continue;
                // 7 and 13 are the lengths of the searched keys, so both positions point at the
                // first character of the value.
                auto peak = script.find(R"("peak":)") + 7;
                auto source = script.find(R"("source_id":")") + 13;
                // The source ends at its closing quote and the peak at the next comma, so this
                // relies on another field following `peak` in the script.
                out.push_back(script.substr(source, script.find('"', source) - source) + "="
                    + script.substr(peak, script.find(',', peak) - peak));
            }
            return out;
        }
        bool wait_for_levels(zevrat::window::WindowId id, std::size_t count)
        {
            // Levels add up over a test, so `count` is the total since the window was made, not
            // the number of new ones.
            return windows.manager.wait_for([&] { return levels(id).size() >= count; });
        }

        lc::SourceSpecs last_start;
    };

    TEST_F(SourcePreviewActorTest, RegistrationsMakeThePreviewList)
    {
        reg(1, "picker", { spec("s", camera(1280)) });
        EXPECT_EQ(next_request(), "StartPreview s");
        // Another window, another configuration: one entry, the newest one.
        reg(2, "recorder", { spec("s", camera(640)) });
        EXPECT_EQ(next_request(), "StartPreview s");
        // Two registrations hold `s`, yet the list names it once, with the 640 wide configuration
        // registered last.
        ASSERT_EQ(last_start.size(), 1u);
        auto const* configured = std::get_if<service::source_configuration::Camera>(&*last_start[0].configuration);
        ASSERT_TRUE(configured);
        EXPECT_EQ(configured->resolution, (std::pair<int, int> { 640, 360 }));
        // The rate is a double in the store's configuration and a float in the service's, hence
        // the float literal.
        EXPECT_EQ(configured->framerate, 29.97f);

        // A registration without sources still leads to a request; `s` stays in the list in any
        // case, as window 2 holds it.
        reg(1, "picker", {});
        EXPECT_EQ(next_request(), "StartPreview s");
        // Neither the tag nor `unknown` matches a registration, so nothing is removed, but a
        // request is sent all the same.
        unreg(1, "other tag", { "s", "unknown" });
        EXPECT_EQ(next_request(), "StartPreview s");
        unreg(1, "picker", { "s" });
        EXPECT_EQ(next_request(), "StartPreview s");
        // Window 2 was the last holder of `s`; with an empty list the actor asks for a stop, not
        // for a start without sources.
        unreg(2, "recorder", { "s" });
        EXPECT_EQ(next_request(), "StopPreview");
        // Unregistering twice is allowed and repeats the stop.
        unreg(2, "recorder", { "s" });
        EXPECT_EQ(next_request(), "StopPreview");
    }

    // One framebuffer update per frame whoever shows it; one level per
    // registration; nothing for a source nobody registered or for events
    // other than samples.
    TEST_F(SourcePreviewActorTest, FramesAndLevelsReachTheWindows)
    {
        reg(1, "a", { spec("s"), spec("t") });
        EXPECT_EQ(next_request(), "StartPreview s,t");
        reg(1, "b", { spec("t") });
        EXPECT_EQ(next_request(), "StartPreview s,t");
        reg(2, "a", { spec("s") });
        EXPECT_EQ(next_request(), "StartPreview s,t");

        // Sent ahead of the registered samples, so a level made from it would turn up in the exact
        // lists below.
        audio("unregistered", { 0.9f });
        EXPECT_TRUE(capture.events.send(lc::event::StatusUpdate {}));
        // The peak is the largest magnitude, so -0.5 beats 0.25 and the level reads 0.5.
        audio("s", { 0.25f, -0.5f });
        ASSERT_TRUE(wait_for_levels(2, 1));
        audio("t", { 0.125f });
        // Window 1 gets three levels: `s` for tag `a`, then `t` once for `a` and once for `b`.
        ASSERT_TRUE(wait_for_levels(1, 3));
        // The sample values are exact in binary, so the peaks print without rounding digits and
        // can be compared as text.
        EXPECT_EQ(levels(1), (std::vector<std::string> { "s=0.5", "t=0.125", "t=0.125" }));
        EXPECT_EQ(levels(2), (std::vector<std::string> { "s=0.5" }));

        video("unregistered");
        video("s");
        ASSERT_TRUE(windows.wait_for_packet("PushChannelData(s)"));
        auto packets = windows.packets();
        // Both windows registered `s`, but a frame is pushed once, unlike a level.
        EXPECT_EQ(std::count(packets.begin(), packets.end(), "PushChannelData(s)"), 1);
        EXPECT_EQ(std::count(packets.begin(), packets.end(), "PushChannelData(unregistered)"), 0);
    }

    // Closing a window removes its registrations, one queued unregistration
    // per key and source, each followed by its preview request.
    TEST_F(SourcePreviewActorTest, AClosedWindowsRegistrationsGo)
    {
        reg(1, "a", { spec("s"), spec("t") });
        EXPECT_EQ(next_request(), "StartPreview s,t");
        reg(1, "b", { spec("t") });
        EXPECT_EQ(next_request(), "StartPreview s,t");
        reg(2, "a", { spec("u") });
        EXPECT_EQ(next_request(), "StartPreview s,t,u");

        windows.manager.raise(zevrat::window::event::WindowClosed { 1 });
        // (1, a) is held by two sources, so it is queued twice, (1, b) once;
        // their order follows the map's.
        EXPECT_EQ(next_request(), "StartPreview t,u");
        // Read but not compared: `t` may or may not be gone by now, depending on which key's
        // unregistration comes second. It must still be taken off the queue so that the next call
        // sees the third request.
        next_request();
        EXPECT_EQ(next_request(), "StartPreview u");
        // `u` belongs to window 2, whose registration must outlive the closing of window 1.
        audio("u", { 1 });
        ASSERT_TRUE(wait_for_levels(2, 1));
        EXPECT_TRUE(levels(1).empty());

        windows.manager.raise(zevrat::window::event::WindowClosed { 2 });
        // One key with one source gives a single unregistration, and it empties the list.
        EXPECT_EQ(next_request(), "StopPreview");
    }

    TEST(SourcePreviewQueue, RegistrationsNeverWait)
    {
        // No actor reads this queue, so its single place stays taken after the first registration.
        auto [requests, receiver] = rt::bounded<SourcePreviewActorRequest>(1);
        SourcePreviewActorHandle handle { std::move(requests) };
        EXPECT_TRUE(register_preview(handle, { spec("s") }, { 1, "a" }));
        auto full = register_preview(handle, { spec("s") }, { 1, "a" });
        ASSERT_TRUE(full.is_error());
        EXPECT_EQ(full.error().to_string(), "Failed to register source preview actor, channel is full");
        // Both kinds of request share the queue, so the waiting registration blocks an
        // unregistration too, which reports it in its own words.
        auto full_unreg = unregister_preview(handle, { "s" }, { 1, "a" });
        ASSERT_TRUE(full_unreg.is_error());
        EXPECT_EQ(full_unreg.error().to_string(), "Failed to unregister source preview actor, channel is full");
        // The first request was never received, so the queue is closed while still full; the error
        // must then name the closing, not the lack of room.
        receiver.close();
        auto closed = register_preview(handle, { spec("s") }, { 1, "a" });
        ASSERT_TRUE(closed.is_error());
        EXPECT_EQ(closed.error().to_string(), "Failed to register source preview actor, channel is closed");
    }

}
}
