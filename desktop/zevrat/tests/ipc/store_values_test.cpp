// Messages that carry store values write them in the store's own JSON form,
// byte for byte, and refuse a value the store's reader refuses with that
// reader's text.

#include "service/kinds.hpp"
#include "service/types/payload.hpp"

#include <zevrat/store/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zevrat::service {

using capture::LayerBoundingBox;
using capture::VideoMetadata;
namespace {

    // The frame text of a message, or "error: <text>".
    template<typename T> std::string written(T const& message)
    {
        // Produces a value tree first; the text is made from that tree, which is why keys appear
        // sorted in the expected frames.
        auto encoded = PayloadCodec<T>::encode(message);
        // The prefix is not JSON, so a failed encoding can never equal an expected frame and shows
        // its reason in the mismatch.
        if (encoded.is_error())
            return "error: " + encoded.error().to_string();
        return json::to_text(encoded.value());
    }

    // gtest's `ASSERT_` macros need a function returning void. This one records the failure and
    // returns a default `T`, so `T` must be default constructible and the caller goes on to its
    // own comparison.
    template<typename T> T read_back(std::string const& text)
    {
        // The text must already be valid JSON, since the parse result is taken without a check.
        auto decoded = PayloadCodec<T>::decode(json::parse(text).value());
        if (decoded.is_error()) {
            ADD_FAILURE() << text << ": " << decoded.error().to_string();
            return T {};
        }
        return std::move(decoded).value();
    }

    // "ok" or the conversion's error text.
    template<typename T> std::string read_error(std::string_view text)
    {
        // Takes valid JSON only; the error of interest comes from the codec.
        auto decoded = PayloadCodec<T>::decode(json::parse(text).value());
        return decoded ? "ok" : decoded.error().to_string();
    }

    // Gives the reference text for `read_error`: the store's reader is called directly, with no
    // message around the value.
    template<typename T> std::string store_error(std::string_view text)
    {
        auto decoded = store::store_from_value<T>(json::parse(text).value());
        return decoded ? "ok" : decoded.error().to_string();
    }

    // Serves as input and as part of an expected frame, so it must stay exactly as the writer
    // would produce it: no spaces and keys sorted at each level, with `__patch_kind` before
    // `duration`.
    constexpr std::string_view record_text
        = R"({"patch":{"kind":{"__patch_kind":"Clip","duration":2.5},"scope":{"clip_id":"c","kind":"Clip",)"
          R"("project_id":"p","scene_id":"s","take_id":"t"}},"sequence":7})";

    // Each message is compared as text and then read back, which covers both directions.
    TEST(IpcStoreValues, ArgumentsRoundTrip)
    {
        PlaybackArgs playback { "p1", { 1280, 720 }, store::PlaybackQuality::Fast };
        auto text = written(playback);
        EXPECT_EQ(text, R"({"project_id":"p1","quality":{"kind":"Fast"},"resolution":[1280,720]})");
        EXPECT_EQ(read_back<PlaybackArgs>(text), playback);

        // The second media has no start offset. It is written as null, not left out.
        PlayerArgs player { { { "m1", store::MediaKind::Audio, 1.5 }, { "m2", store::MediaKind::Video, {} } } };
        text = written(player);
        EXPECT_EQ(text,
            R"({"medias":[{"id":"m1","kind":{"kind":"Audio"},"start_offset":1.5},)"
            R"({"id":"m2","kind":{"kind":"Video"},"start_offset":null}]})");
        EXPECT_EQ(read_back<PlayerArgs>(text), player);

        // `StartRecording` holds two values, so its body is an array: the source list, then the
        // request. The request is written as an object even though its reader also takes the array
        // form. The map from `s` to `m` becomes `{"s":"m"}`, and empty maps become `{}`.
        LocalCaptureMainMessage start = local_capture_main::StartRecording { { "s" },
            { { "p", "s", "t" }, { { "s", "m" } }, {}, {}, store::VideoEncoderKind::Hardware } };
        text = written(start);
        EXPECT_EQ(text,
            R"({"StartRecording":[["s"],{"context":{"project_id":"p","scene_id":"s","take_id":"t"},)"
            R"("destination_cursor_tracking_paths":{},"destination_ids":{"s":"m"},"destination_paths":{},)"
            R"("preferred_video_encoder":{"kind":"Hardware"}}]})");
        EXPECT_EQ(read_back<LocalCaptureMainMessage>(text), start);
    }

    TEST(IpcStoreValues, StatusMessagesRoundTrip)
    {
        PlayerServiceMessage player = player_service::UpdatePlayer { store::PlayerStatus::Loading, 0.5, 8.0 };
        auto text = written(player);
        EXPECT_EQ(text, R"({"UpdatePlayer":{"duration":8.0,"status":{"kind":"Loading"},"time":0.5}})");
        // Fetching the alternative on both sides makes a wrong variant throw instead of merely
        // comparing unequal.
        EXPECT_EQ(std::get<player_service::UpdatePlayer>(read_back<PlayerServiceMessage>(text)),
            std::get<player_service::UpdatePlayer>(player));

        auto metadata = std::make_shared<VideoMetadata const>(
            VideoMetadata { { LayerBoundingBox { "l1", 1, 2, 30, 40, 0, false } } });
        PlaybackServiceMessage playback
            = playback_service::UpdatePlayback { store::PlaybackStatus::Paused, 1.0, 2.0, metadata };
        text = written(playback);
        // The box has the same fields as in a direct `to_text`, but sorted by name because it
        // passed through the value tree.
        EXPECT_EQ(text,
            R"({"UpdatePlayback":{"duration":2.0,"metadata":{"layers":[{"border_radius":0,"height":40,)"
            R"("hide_on_cursor_overlap":false,"layer":"l1","width":30,"x":1,"y":2}]},)"
            R"("status":{"kind":"Paused"},"time":1.0}})");
        // The metadata read back is a new object behind a shared pointer, and messages holding one
        // compare by address. Hence the fields are compared one at a time.
        auto update = std::get<playback_service::UpdatePlayback>(read_back<PlaybackServiceMessage>(text));
        EXPECT_EQ(update.status, store::PlaybackStatus::Paused);
        // The metadata is an optional pointer. Both layers must be set before the double
        // dereference below.
        ASSERT_TRUE(update.metadata && *update.metadata);
        EXPECT_EQ(**update.metadata, *metadata);
    }

    TEST(IpcStoreValues, SnapshotAndPatchesKeepTheStoreForm)
    {
        store::Store snapshot;
        // A value other than zero makes the field recognizable in the frame.
        snapshot.patch_sequence = 3;
        auto text = written(PlaybackMainMessage(playback_main::StoreSnapshot { snapshot }));
        // The expected part comes from the store's own writer, so this line follows changes to the
        // store's fields without being edited.
        EXPECT_EQ(text, R"({"StoreSnapshot":{"snapshot":)" + json::to_text(store::store_to_value(snapshot)) + "}}");
        // Checks independently of that writer that the number set above reached the text.
        EXPECT_NE(text.find(R"("patch_sequence":3)"), std::string::npos);
        EXPECT_EQ(std::get<playback_main::StoreSnapshot>(read_back<PlaybackMainMessage>(text)).snapshot, snapshot);

        auto record = store::store_from_text<store::GenericPatchRecord>(record_text);
        ASSERT_TRUE(record) << record.error().to_string();
        // The same record twice shows that the list is kept as it is, with duplicates.
        PlaybackMainMessage patch = playback_main::StorePatch { { record.value(), record.value() } };
        text = written(patch);
        // Doubled braces stand for single ones in `fmt`, and `{0}` inserts the record twice. Its
        // own braces are not interpreted, because it is an argument and not part of the format.
        EXPECT_EQ(text, fmt::format(R"({{"StorePatch":{{"records":[{0},{0}]}}}})", record_text));
        EXPECT_EQ(read_back<PlaybackMainMessage>(text), patch);
    }

    TEST(IpcStoreValues, BadStoreValueGivesTheStoreReadersText)
    {
        // Owns its strings, because both are results computed at run time and not literals.
        struct Case {
            std::string message;
            std::string store_value;
        };
        // Each row puts one bad value inside an otherwise valid message, then gives the same value
        // alone to the store. For example, `{"kind":"Slow"}` is read once as the quality in
        // `PlaybackArgs` and once as a bare `PlaybackQuality`.
        Case const cases[] = {
            { read_error<PlaybackArgs>(R"({"project_id":"p","resolution":[1,1],"quality":{"kind":"Slow"}})"),
                store_error<store::PlaybackQuality>(R"({"kind":"Slow"})") },
            { read_error<LocalCaptureMainMessage>(R"({"StartRecording":[[],[["p","s","t"],{},{},{},{"kind":7}]]})"),
                store_error<store::VideoEncoderKind>(R"({"kind":7})") },
            { read_error<PlaybackMainMessage>(R"({"StorePatch":{"records":[{"sequence":1}]}})"),
                store_error<store::GenericPatchRecord>(R"({"sequence":1})") },
            { read_error<PlaybackMainMessage>(R"({"StoreSnapshot":{"snapshot":{"patch_sequence":1}}})"),
                store_error<store::Store>(R"({"patch_sequence":1})") },
        };
        for (auto const& c : cases) {
            // Without this check, a value both readers accept would compare "ok" with "ok" and
            // pass without testing any error.
            EXPECT_NE(c.store_value, "ok");
            EXPECT_EQ(c.message, c.store_value);
        }
    }

}
}
