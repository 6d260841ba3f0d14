// The exact wire form of the envelopes, the service messages and the sample
// packets, held in a golden file: a change to how any of these types is
// described (field order, a variant's form, a number's form) shows here as a
// changed frame. Each frame is also read back and written again, and must come
// out byte for byte the same.
//
// Run with ZEVRAT_REBASELINE=1 to rewrite the golden file after an intended
// change of the wire.

#include "ipc/messages.hpp"
#include "ipc/wire.hpp"
#include "service/kinds.hpp"
#include "service/types/payload.hpp"
#include "service/types/task_worker.hpp"

#include <zevrat/task/tagged.hpp>
#include <zevrat/test_support/child_process.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

// Task values of this file's own, one per family, registered only while the
// golden test runs.
namespace zevrat::service::golden_tasks {

// Arguments value of the "TaskRequest" entry, where it travels as Tagged<TaskArgs, Thumb> with at
// = 1.5. It holds a single number, so a change in that entry points to the tagging, the request
// around it or the form of a number, not to task content.
struct Thumb {
    double at = 0;
    bool operator==(Thumb const&) const = default;
};
// It stands in Thumb's own namespace so that argument-dependent lookup finds it from an
// unqualified call. Thumb is the type used here as task arguments; Done and Tick have no such
// function.
inline task::TaskAffinity task_affinity(Thumb const&) { return {}; }
// Result value of the "TaskResult Ok" entry, sent as { 1, 2 }. It holds a list, so that entry also
// fixes how an array of u32 is written inside a tagged value.
struct Done {
    std::vector<std::uint32_t> n;
    bool operator==(Done const&) const = default;
};
// Update value of the "TaskUpdate" entry, sent with at = 0.5. It has Thumb's shape but is a
// separate type, so each of the three task families is paired with a type of its own.
struct Tick {
    double at = 0;
    bool operator==(Tick const&) const = default;
};

}

// A specialization has to be declared before the first use that would instantiate the template,
// and in a namespace that encloses the template. That is why the descriptions sit between
// golden_tasks and the test code, at global scope. The key is the string "at", so renaming the C++
// member alone leaves the wire as it is, while changing the string changes the golden file.
template<> struct zevrat::json::Describe<zevrat::service::golden_tasks::Thumb> {
    static constexpr auto def = record("Thumb", field("at", &zevrat::service::golden_tasks::Thumb::at));
};
template<> struct zevrat::json::Describe<zevrat::service::golden_tasks::Done> {
    static constexpr auto def = record("Done", field("n", &zevrat::service::golden_tasks::Done::n));
};
template<> struct zevrat::json::Describe<zevrat::service::golden_tasks::Tick> {
    static constexpr auto def = record("Tick", field("at", &zevrat::service::golden_tasks::Tick::at));
};

namespace zevrat::service {

using capture::LayerBoundingBox;
using capture::VideoMetadata;
namespace {

    // One entry of the golden file, built by entry(), envelope() or value() and printed by
    // render(). The name becomes the entry's heading and is also the message on a failed
    // round-trip check, so it should tell the entry apart from its neighbours.
    struct Golden {
        std::string name;
        std::string text; // compact text, declaration order; "-" for a type read only through its payload codec
        std::string frame; // the body of the frame that carries it
    };

    // Drops the four-byte length header, which holds raw binary and follows from the size of the
    // body, so the golden file stays readable text. An encoding error comes back as "error: ..."
    // text and then shows as a difference in a comparison.
    std::string frame_body(Result<std::string> frame)
    {
        if (!frame)
            return "error: " + frame.error().to_string();
        return frame.value().substr(4);
    }

    // A payload sent by the main process and by a service, as both frames.
    template<typename T> std::string payload_frame(T const& message, bool from_main)
    {
        // The message first becomes a JSON value through its codec, and that value is then wrapped
        // in the envelope. Messages sent as payloads are thus tested through PayloadCodec, and not
        // through json::to_text, which entry() checks separately.
        auto value = PayloadCodec<T>::encode(message);
        if (!value)
            return "error: " + value.error().to_string();
        // The two processes have different envelope types, so the direction decides which one is
        // encoded here and which decoder rewrite_payload() must use. Both functions have to be
        // given the same flag for one message.
        if (from_main)
            return frame_body(ipc::encode_frame(ipc::MainIpcMessage(ipc::envelope::Payload { std::move(value).value() })));
        return frame_body(ipc::encode_frame(ipc::ServiceIpcMessage(ipc::envelope::Payload { std::move(value).value() })));
    }

    // Reads a payload frame back into T and writes it again.
    template<typename T> std::string rewrite_payload(std::string_view body, bool from_main)
    {
        // Filled by one of the two branches below. They differ in the decoder and the envelope
        // type; what follows them is common to both directions.
        json::Value payload;
        if (from_main) {
            auto envelope = ipc::decode_main_message(body);
            if (!envelope)
                return "error: " + envelope.error().to_string();
            // std::get throws if the body decodes to another kind of envelope, which gtest reports
            // as a failure of the test. Bodies made by payload_frame() hold a Payload.
            payload = std::get<ipc::envelope::Payload>(envelope.value()).value;
        } else {
            auto envelope = ipc::decode_service_message(body);
            if (!envelope)
                return "error: " + envelope.error().to_string();
            payload = std::get<ipc::envelope::Payload>(envelope.value()).value;
        }
        auto decoded = PayloadCodec<T>::decode(std::move(payload));
        if (!decoded)
            return "error: " + decoded.error().to_string();
        // Writing goes through payload_frame() again, so the result can be compared directly with
        // the body that was read. A decoding error returns its text instead, which differs from
        // the frame and so fails the comparison with the reason in view.
        return payload_frame(decoded.value(), from_main);
    }

    // Reads text into T and writes it again, without an envelope or a codec. A read error is
    // returned as text, so the caller's EXPECT_EQ prints the reason next to the text that could
    // not be read.
    template<typename T> std::string rewrite_text(std::string_view text)
    {
        auto read = json::from_text<T>(text);
        return read ? json::to_text(read.value()) : "error: " + read.error().to_string();
    }

    // Names the sending process and with it the envelope type; entry() turns it into the from_main
    // flag. A message listed with the wrong side would be held in a frame that its real sender
    // does not produce.
    enum class From {
        Main,
        Service,
    };

    // One golden entry for `message`, checking on the way that both of its
    // forms read back and write again unchanged.
    template<typename T> Golden entry(std::string name, T const& message, From from)
    {
        // The text starts as "-" and stays so for PlaybackMainMessage, the one type excluded
        // below.
        Golden g { std::move(name), "-", payload_frame(message, from == From::Main) };
        // This compares the frame with its own second writing, so it catches a value that decoding
        // loses or alters. A field that the encoder leaves out would pass, since both frames lack
        // it; the golden file is what shows such a change.
        EXPECT_EQ(rewrite_payload<T>(g.frame, from == From::Main), g.frame) << g.name;
        // It has to be if constexpr: the discarded branch is not instantiated, so
        // PlaybackMainMessage does not need a text form that compiles. A plain if would still
        // require to_text and from_text for it.
        if constexpr (!std::is_same_v<T, PlaybackMainMessage>) {
            g.text = json::to_text(message);
            EXPECT_EQ(rewrite_text<T>(g.text), g.text) << g.name;
        }
        return g;
    }

    // An envelope: its text is its frame body.
    template<typename T> Golden envelope(std::string name, T const& message)
    {
        // The message is framed as it is, with no Payload around it, so T must be one of the two
        // envelope variants, not a single alternative such as envelope::Ready.
        Golden g { std::move(name), json::to_text(message), frame_body(ipc::encode_frame(message)) };
        // Each envelope type has its own decoder. If decoding fails, the error text takes the
        // place of the rewritten frame, so the check fails and prints the reason.
        if constexpr (std::is_same_v<T, ipc::MainIpcMessage>) {
            auto decoded = ipc::decode_main_message(g.frame);
            EXPECT_EQ(decoded ? frame_body(ipc::encode_frame(decoded.value())) : decoded.error().to_string(), g.frame)
                << g.name;
        } else {
            auto decoded = ipc::decode_service_message(g.frame);
            EXPECT_EQ(decoded ? frame_body(ipc::encode_frame(decoded.value())) : decoded.error().to_string(), g.frame)
                << g.name;
        }
        // A raw value read from text keeps its keys in byte order, as the frame does.
        EXPECT_EQ(rewrite_text<T>(g.text), g.frame) << g.name;
        return g;
    }

    // A value carried inside messages: its text and the payload that holds it alone.
    template<typename T> Golden value(std::string name, T const& v)
    {
        // These types are parts of messages and not messages themselves, so the value goes into
        // the payload through json::to_value and not through a PayloadCodec. The main process's
        // envelope is used for each of them, whichever process sends the type in practice.
        Golden g { std::move(name), json::to_text(v),
            frame_body(ipc::encode_frame(ipc::MainIpcMessage(ipc::envelope::Payload { json::to_value(v) }))) };
        // Text is compared with text here, and frame with frame below. The two forms are not
        // compared with each other, because the text has its fields in declaration order and the
        // frame has its keys in byte order.
        EXPECT_EQ(rewrite_text<T>(g.text), g.text) << g.name;
        auto decoded = ipc::decode_main_message(g.frame);
        // Reads T back from the generic JSON value, not from text, so the step from value to type
        // is checked on its own.
        auto back = json::from_value<T>(std::get<ipc::envelope::Payload>(decoded.value()).value);
        EXPECT_EQ(back ? frame_body(ipc::encode_frame(ipc::MainIpcMessage(ipc::envelope::Payload {
                             json::to_value(back.value()) })))
                       : back.error().to_string(),
            g.frame)
            << g.name;
        return g;
    }

    // One fixed reference shared by the video and the audio packet. It names no buffer that this
    // test opens; only its written form matters.
    shared_pool::SharedBufferRef shared_ref() { return { "zv-shm-7", 4096, 3, 9 }; }

    // The bytes 0, 127, 128 and 255 are the edges of signed and unsigned bytes, and the time is
    // negative. The planes hold four bytes and one byte, while a 4 by 2 NV12 picture has 8 and 4,
    // so this is a sample of the wire form and not a picture to decode.
    sample::VideoSamplePacket owned_video()
    {
        return { 4, 2, { -1001, 30000 },
            sample::video_data::Owned { sample::video_format::NV12 {},
                { { { 0, 127, 128, 255 }, 4 }, { { 16 }, 2 } } } };
    }

    // The time is the largest int64, 9223372036854775807, which a double cannot hold exactly, so a
    // detour through floating point would show as a changed number. The plane is a full BGRA
    // picture: 1920 * 4 = 7680 bytes a row, and 7680 * 1080 = 8294400 bytes.
    sample::VideoSamplePacket shared_video()
    {
        return { 1920, 1080, { std::numeric_limits<std::int64_t>::max(), 1 },
            sample::video_data::Shared { sample::video_format::BGRA {}, shared_ref(), { { 0, 8294400, 7680 } } } };
    }

    // Two samples of two channels give the four floats. 0.5 and -1 are exact in binary, 0.1f is
    // not: widened to double it would print as 0.10000000149011612. 3.0e-8f shows how a small
    // exponent is written.
    sample::AudioSamplePacket owned_audio()
    {
        return { 48000, sample::channel_layout::Stereo {}, sample::PackedF32 {}, { 0, 48000 }, 2,
            sample::audio_data::Owned { { 0.5f, -1.0f, 0.1f, 3.0e-8f } } };
    }

    // The counterpart of owned_audio(): the data is a reference, and the channel layout is a
    // variant that carries a number, where Stereo carries none.
    sample::AudioSamplePacket shared_audio()
    {
        return { 44100, sample::channel_layout::Custom { 6 }, sample::PackedF32 {}, { 7, 44100 }, 1024,
            sample::audio_data::Shared { shared_ref() } };
    }

    // Box is named by the caller and Value is deduced, as in boxed<task::TaskArgsBox>(...). The
    // value moves into a shared const object, from which the box is made; the result is unwrapped
    // at once, as these samples are expected to succeed.
    template<typename Box, typename Value> Box boxed(Value value)
    {
        return Box::written(std::make_shared<Value const>(std::move(value))).value();
    }

    // The order here is the order in the golden file. Nothing lists the message types by itself,
    // so a new variant is covered once an entry is added and the file rewritten. The names
    // envelope and value are this file's functions when called, while in envelope::Register the
    // lookup before :: sees only namespaces and types and so finds the one in ipc.
    std::vector<Golden> all_entries()
    {
        using namespace ipc;
        // The keys are pushed as z, then a, so that the frame, which has its keys in byte order,
        // must put a first. The object is copied at each use below because two envelopes carry it.
        json::Object args;
        args.push_back({ "z", json::Value(1) });
        args.push_back({ "a", json::Value(std::string("x")) });
        auto metadata = std::make_shared<VideoMetadata const>();
        using golden_tasks::Done;
        using golden_tasks::Thumb;
        using golden_tasks::Tick;
        // The id is the largest u64, 2^64 - 1, which neither an int64 nor a double can hold
        // exactly, so a change of the number type on the way would show. Thumb is tagged with the
        // TaskArgs family before it is boxed.
        auto task = std::make_shared<TaskRequest const>(TaskRequest { 18446744073709551615ull, "thumbnail",
            boxed<task::TaskArgsBox>(task::Tagged<task::TaskArgs, Thumb>(Thumb { 1.5 })), "h1", priority::Background {},
            true, 2 });
        // The three empty braces are the destination maps, filled by the next lines with one key
        // each, so the result does not depend on any map's order. One path contains a space, which
        // must come through unchanged.
        LocalCaptureRecordingOptions options { { "p1", "s1", "t1" }, {}, {}, {}, store::VideoEncoderKind::HardwareLegacy };
        options.destination_ids.insert_or_assign("cam", "d1");
        options.destination_paths.insert_or_assign("cam", "/tmp/a b/c.mp4");
        options.destination_cursor_tracking_paths.insert_or_assign("screen", "/tmp/cursor.json");

        return {
            envelope("Register", ServiceIpcMessage(envelope::Register { 4294967295u })),
            envelope("Ready", ServiceIpcMessage(envelope::Ready {})),
            envelope("service Payload", ServiceIpcMessage(envelope::Payload { json::Value(json::Object(args)) })),
            envelope("Args", MainIpcMessage(envelope::Args { json::Value(json::Object(args)) })),
            envelope("main Payload", MainIpcMessage(envelope::Payload { json::Value(nullptr) })),
            envelope("Exit", MainIpcMessage(envelope::Exit {})),
            value("RequestOpenProject", IpcExternalMessage(external::RequestOpenProject { "/home/u/p.zvproj" })),
            value("RequestOpenDeepLink", IpcExternalMessage(external::RequestOpenDeepLink { "zevrat://open?x=1" })),

            value("Time", zevrat::time::Time { -5, 90000 }),
            value("SharedBufferRef", shared_ref()),
            value("video owned", owned_video()),
            value("video shared", shared_video()),
            value("audio owned", owned_audio()),
            value("audio shared", shared_audio()),
            value("audio mono", sample::AudioSampleChannelLayout(sample::channel_layout::Mono {})),

            entry("LocalCaptureArgs",
                LocalCaptureArgs { { { "cam", source_configuration::Camera { { 1280, 720 }, 29.97f } },
                                       { "screen", source_configuration::Screen { capture::ScreenCaptureRegion { -1, 2, 3, 4 } } },
                                       { "whole", source_configuration::Screen {} }, { "mic", std::nullopt } },
                    queue_configuration::LowMemory {}, true, false },
                From::Main),
            entry("StartRecording", LocalCaptureMainMessage(local_capture_main::StartRecording { { "cam", "mic" }, options }),
                From::Main),
            entry("StopRecording", LocalCaptureMainMessage(local_capture_main::StopRecording {}), From::Main),
            entry("StopRecordingAt", LocalCaptureMainMessage(local_capture_main::StopRecordingAt { 812.25 }),
                From::Main),
            entry("SourceReady", LocalCaptureServiceMessage(local_capture_service::SourceReady { "cam" }), From::Service),
            entry("MediaUpdates",
                LocalCaptureServiceMessage(local_capture_service::MediaUpdates {
                    { "p", "s", "t" }, { { "cam", "m1", 0.25, std::nullopt }, { "mic", "m2", std::nullopt, 12.0 } } }),
                From::Service),
            entry("StatusUpdate Recording",
                LocalCaptureServiceMessage(local_capture_service::StatusUpdate { capture_status::Recording { 1.5 } }),
                From::Service),
            entry("StatusUpdate Ready",
                LocalCaptureServiceMessage(local_capture_service::StatusUpdate { capture_status::Ready {} }), From::Service),
            entry("PreviewVideoPacket",
                LocalCaptureServiceMessage(local_capture_service::PreviewVideoPacket { "cam", owned_video() }),
                From::Service),
            entry("PreviewAudioPacket",
                LocalCaptureServiceMessage(local_capture_service::PreviewAudioPacket { "mic", shared_audio() }),
                From::Service),
            entry("ErrorPacket Other",
                LocalCaptureServiceMessage(
                    local_capture_service::ErrorPacket { std::nullopt, capture_error::Other { "boom" } }),
                From::Service),
            entry("ErrorPacket MacSCKTimeout",
                LocalCaptureServiceMessage(local_capture_service::ErrorPacket { "cam", capture_error::MacSCKTimeout {} }),
                From::Service),
            entry("ErrorPacket StartRefused",
                LocalCaptureServiceMessage(local_capture_service::ErrorPacket {
                    "mic", capture_error::StartRefused { "t", "No space left on device" } }),
                From::Service),
            entry("SourceNote",
                LocalCaptureServiceMessage(local_capture_service::SourceNote { "screen", "30 frames a second" }),
                From::Service),

            entry("PlayerArgs",
                PlayerArgs { { { "m1", store::MediaKind::Audio, 2.5 }, { "m2", store::MediaKind::Video, std::nullopt } } },
                From::Main),
            entry("Player MediaUpdate", PlayerMainMessage(player_main::MediaUpdate { "m1", "/tmp/m1.mp4", 0.5, 10.0 }),
                From::Main),
            entry("Player Seek", PlayerMainMessage(player_main::Seek { 3.25 }), From::Main),
            entry("Player Pause", PlayerMainMessage(player_main::Pause {}), From::Main),
            entry("Player VideoPacket", PlayerServiceMessage(player_service::VideoPacket { "m1", shared_video() }),
                From::Service),
            entry("UpdatePlayer", PlayerServiceMessage(player_service::UpdatePlayer { store::PlayerStatus::End, 1, 2 }),
                From::Service),
            entry("PlayerStopped", PlayerServiceMessage(player_service::PlayerStopped { "The shared memory is full." }),
                From::Service),
            entry("MediaUnreadable",
                PlayerServiceMessage(player_service::MediaUnreadable { "m1", "its file ends at 4.97 s of its 10.00 s" }),
                From::Service),

            entry("PlaybackArgs", PlaybackArgs { "p1", { 1920, 1080 }, store::PlaybackQuality::Fast }, From::Main),
            entry("Playback Play", PlaybackMainMessage(playback_main::Play {}), From::Main),
            entry("Playback Seek", PlaybackMainMessage(playback_main::Seek { 0.1 }), From::Main),
            entry("Playback SetParameter", PlaybackMainMessage(playback_main::SetParameter { "k", "v" }), From::Main),
            entry("Playback StorePatch", PlaybackMainMessage(playback_main::StorePatch {}), From::Main),
            entry("Playback VideoPacket", PlaybackServiceMessage(playback_service::VideoPacket { owned_video() }),
                From::Service),
            entry("UpdatePlayback",
                PlaybackServiceMessage(playback_service::UpdatePlayback { store::PlaybackStatus::Paused, 4, 8, metadata }),
                From::Service),
            entry("UpdatePlayback no metadata",
                PlaybackServiceMessage(
                    playback_service::UpdatePlayback { store::PlaybackStatus::Playing, 0, 0, std::nullopt }),
                From::Service),
            entry("PlaybackStopped",
                PlaybackServiceMessage(playback_service::PlaybackStopped { "The shared memory is read-only." }),
                From::Service),

            entry("SourceDetectArgs", SourceDetectArgs {}, From::Main),
            entry("SourcesUpdated",
                SourceDetectServiceMessage(source_detect_message::SourcesUpdated {
                    { { "c1", "Camera", capture::source_kind::Camera {}, capture::source_status::Connected {}, true,
                          { capture::supported_configuration::Camera { { 640, 480 }, 30.0f } } },
                        { "s1", "Screen", capture::source_kind::Screen { true }, capture::source_status::Disconnected {}, false, {} } } }),
                From::Service),

            entry("TaskWorkerArgs", TaskWorkerArgs {}, From::Main),
            entry("TaskRequest", TaskWorkerMainMessage(task_worker_main::TaskRequest { task }), From::Main),
            entry("CancelTask", TaskWorkerMainMessage(task_worker_main::CancelTask { 42 }), From::Main),
            entry("TaskResult Ok",
                TaskWorkerServiceMessage(task_worker_service::TaskResult {
                    7, task_outcome::Ok { boxed<task::TaskResultBox>(task::Tagged<task::TaskResult, Done>(Done { { 1, 2 } })) } }),
                From::Service),
            entry("TaskResult Err",
                TaskWorkerServiceMessage(task_worker_service::TaskResult { 8, task_outcome::Err { task_error::Busy {} } }),
                From::Service),
            entry("TaskResult Err Other",
                TaskWorkerServiceMessage(
                    task_worker_service::TaskResult { 9, task_outcome::Err { task_error::Other { "x" } } }),
                From::Service),
            entry("TaskUpdate",
                TaskWorkerServiceMessage(task_worker_service::TaskUpdate {
                    10, boxed<task::TaskUpdateBox>(task::Tagged<task::TaskUpdate, Tick>(Tick { 0.5 })) }),
                From::Service),
        };
    }

    // Writes three lines an entry: "# " and the name, the text, the frame body. This layout relies
    // on compact JSON having no raw line breaks, since a line break inside a string is escaped.
    std::string render(std::vector<Golden> const& entries)
    {
        std::string out;
        for (auto const& g : entries)
            out += "# " + g.name + "\n" + g.text + "\n" + g.frame + "\n";
        return out;
    }

    TEST(IpcWireGolden, FramesMatchTheGoldenFileAndRewriteUnchanged)
    {
        // ctest gives every test the checkout's folder; a path compiled in would
        // tie the object to one checkout.
        auto path = test_support::source_dir() / "desktop/zevrat/tests/ipc/wire_golden.txt";
        // The round-trip checks run inside all_entries(), before the variable is looked at, so a
        // run that rewrites the file still reports a type that does not read back.
        auto actual = render(all_entries());
        // Being set is enough: an empty value or "0" also rewrites the file.
        if (std::getenv("ZEVRAT_REBASELINE")) {
            // The temporary stream is flushed and closed at the end of this statement. The test
            // then ends as skipped and not as passed, because nothing was compared.
            std::ofstream(path, std::ios::binary) << actual;
            GTEST_SKIP() << "rewrote " << path;
        }
        std::ifstream in(path, std::ios::binary);
        // Stops here if the file cannot be opened; otherwise the whole output would be compared
        // with an empty string and bury the cause.
        ASSERT_TRUE(in) << "missing " << path << " (run with ZEVRAT_REBASELINE=1)";
        std::stringstream expected;
        expected << in.rdbuf();
        // The whole file is compared at once, so an added, removed or moved entry fails as well as
        // a changed one. For strings of several lines gtest prints a diff, in which the "# "
        // headings help to find the entry.
        EXPECT_EQ(actual, expected.str());
    }

}
}
