/*
 * Pins down the JSON texts in which store values are kept: what the reader accepts, what it
 * refuses and with which message, and what the writer produces. A table of cases reads a text into
 * its persisted form and writes it back, so one expected string covers both directions. Other
 * tests carry store values through the persisted form and its text and compare the result with the
 * start. The last test covers conversions in which the stored form holds more than the store
 * keeps. Since expected texts are compared character by character, a change in key order, number
 * format or error position shows up here.
 */
#include <zevrat/store_persistence/persisted.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace zevrat::store_persistence {
namespace {

    using namespace store;

    // Reads `text` as the form `P` and writes the value back, so a case can
    // say what a text reads as by the text it is written as; a failed read
    // gives "error: " and the reader's message.
    template<typename P> std::string read_then_write(std::string_view text)
    {
        auto value = read_persisted<P>(text);
        if (!value)
            return "error: " + value.error().to_string();
        // The result is the writer's form, not the input's: keys come in the writer's order,
        // missing optional fields appear as null, array forms become objects, and an integer read
        // as f64 gains ".0".
        return write_persisted(*value);
    }

    // The encoder setting can't go through `read_then_write`, because its reader gives an optional
    // inside the result. A failed read, a stored null and a real encoder therefore give three
    // different texts.
    std::string read_encoder_setting(std::string_view text)
    {
        auto value = read_preferred_video_encoder(text);
        if (!value)
            return "error: " + value.error().to_string();
        return *value ? write_persisted(**value) : "absent";
    }

    using Reader = std::string (*)(std::string_view);
    // The error for an unknown name lists the accepted ones, and its wording depends on their
    // number: one stands alone, two are joined by "or", and three or more follow "one of".
    constexpr Reader media_kind = &read_then_write<PersistedMediaKind>;
    // A tagged value is an object with `kind` at any place, or an array with the tag first. A
    // variant without fields ignores further object keys but refuses further array elements, so
    // `{"kind":"Ready","progress":0.5}` reads while `["Ready",0.5]` fails with length 1, the tag
    // not being counted.
    constexpr Reader media_status = &read_then_write<PersistedMediaStatus>;
    // The outermost tag must be a name. An index such as `{"kind":1}` is refused right at the
    // digit, column 9.
    constexpr Reader source_kind = &read_then_write<PersistedSourceKind>;
    // Integer and floating fields differ in what they take. An i32 refuses any number written with
    // a fraction, even 1280.0, and anything out of range, such as 2147483648, one above the
    // maximum. An f64 takes an integer, so framerate 30 is written back as 30.0. Signs are not
    // checked: width -5 is accepted. Errors in a field's type are reported at the end of the
    // object, here column 60 for a 60-character text.
    constexpr Reader source_configuration = &read_then_write<PersistedSourceConfiguration>;
    // Array forms need the exact number of elements: a token is text, start and end, so two
    // elements and four both fail, with different messages. Times are not compared with each
    // other, and a token that starts at 2 and ends at 1 is kept as it is.
    constexpr Reader transcription_status = &read_then_write<PersistedTranscriptionStatus>;
    // Tags nested inside a segment may also be given as an index, counted in the order of the
    // stored variants: layout 0 is CameraFullscreen, 1 is ScreenFullscreen and 4 is Custom.
    // Reordering those variants would change what such texts mean. Array forms depend on field
    // order in the same way: the sixth element of an AudioClip array is `volume_filter`, an f64,
    // so a group name there is refused.
    constexpr Reader segment_kind = &read_then_write<PersistedSceneTimelineSegmentKind>;
    constexpr Reader playback_quality = &read_then_write<PersistedPlaybackQuality>;
    // The persisted encoder form keeps names that the store has no value for, so FFmpeg survives
    // reading and writing at this level and changes only on conversion to the store's type. A null
    // is refused here; only the setting's own reader takes it.
    constexpr Reader video_encoder = &read_then_write<PersistedVideoEncoderKind>;
    // The source kind in a list element follows the outermost rule, not the nested one: an index
    // is refused, and the error points at the digit itself, column 33. The affinities may be an
    // empty list but can't be left out.
    constexpr Reader latest_configs = &read_then_write<std::vector<PersistedLatestProjectSourceConfig>>;
    constexpr Reader affinities = &read_then_write<std::vector<std::string>>;

    // A text for the `layout_kind` of a Layout segment, and the same for a
    // `screen_zoom`: nested values are read under the nested rules.
    std::string layout(std::string_view layout_kind)
    {
        // The prefix before `layout_kind`'s value is 31 characters long, which explains the
        // columns in the layout errors. For `{"kind":5}` it is 31 + 10 + 1 for the closing brace,
        // so the error stands at column 42, the end of the whole text.
        return std::string(R"({"kind":"Layout","layout_kind":)") + std::string(layout_kind) + "}";
    }
    // The input built by `layout` already has the writer's key order, so the same text serves as
    // the expected one; the second name only marks which side of a case it is on.
    std::string written_layout(std::string_view layout_kind)
    {
        return layout(layout_kind);
    }

    // What a CameraFullscreen layout holding nothing but its tag is written as. Two cases share
    // it, one tagged by name and one by index 0.
    constexpr std::string_view null_camera_fullscreen
        = R"({"kind":"CameraFullscreen","camera_source":null,"camera_position":null,"camera_size":null,"camera_radius":null})";

    // One row of the table. The reader is a plain function pointer, which lets forms of different
    // types share a single array. `input` and `expected` own their text because some are built by
    // `layout` and `written_layout`, whose temporary strings would be gone before a view of them
    // was read; `name` is given as a literal and can be a view.
    struct Case {
        std::string_view name;
        Reader read;
        std::string input;
        std::string expected; // The value written back, or "error: " and the message.
    };

    // The reading rules of the stored forms, with their exact texts.
    TEST(PersistedForms, ReadingRules)
    {
        // Two rules in the table are easy to miss. A required f64 must be present but may be null,
        // which reads as NaN and is written as null again. The `kind` of a `screen_zoom` is not
        // checked: "Other" is accepted, a missing one too, and the array form has no place for it,
        // yet the writer puts "PersistedScreenZoom" there each time.
        Case const cases[] = {
            // Tags and unit variants.
            { "object form, tag anywhere", media_status, R"({"error":"x","kind":"Error"})",
                R"({"kind":"Error","error":"x"})" },
            { "array form", media_status, R"(["Error","x"])", R"({"kind":"Error","error":"x"})" },
            { "white space around the value", media_status, " \t\r\n{\"kind\":\"Ready\"} \n", R"({"kind":"Ready"})" },
            { "missing variant field", media_status, R"({"kind":"Error"})",
                "error: missing field `error` at line 1 column 16" },
            { "unit variant ignores other keys", media_status, R"({"kind":"Ready","progress":0.5})",
                R"({"kind":"Ready"})" },
            { "nothing may follow a unit tag in an array", media_status, R"(["Ready",0.5])",
                "error: invalid length 1, expected 0 elements in sequence at line 1 column 13" },
            { "tag twice", media_status, R"({"kind":"Ready","kind":"Ready"})",
                "error: duplicate field `kind` at line 1 column 22" },
            { "empty object", media_status, "{}", "error: missing field `kind` at line 1 column 2" },
            { "empty array", media_status, "[]", "error: missing field `kind` at line 1 column 2" },
            { "outermost tag given as an index", media_status, R"({"kind":1})",
                "error: invalid type: integer `1`, expected variant identifier at line 1 column 9" },
            { "bare name instead of an object", media_status, R"("Ready")",
                "error: invalid type: string \"Ready\", expected internally tagged enum PersistedMediaStatus at line 1 "
                "column 7" },
            { "unknown variant lists the names", media_status, R"({"kind":"Paused"})",
                "error: unknown variant `Paused`, expected one of `Recording`, `Ready`, `Recovering`, `Error` at line "
                "1 column 16" },
            { "two names are joined by or", media_kind, R"({"kind":"Image"})",
                "error: unknown variant `Image`, expected `Video` or `Audio` at line 1 column 15" },
            { "too few elements in an array form", media_status, R"(["Error"])",
                "error: invalid length 0, expected struct variant PersistedMediaStatus::Error with 1 element at line 1 "
                "column 9" },
            { "text after the value", media_status, R"({"kind":"Ready"} x)",
                "error: trailing characters at line 1 column 18" },
            { "required f64 null reads as NaN and writes back as null", media_status,
                R"({"kind":"Recovering","progress":null})", R"({"kind":"Recovering","progress":null})" },
            { "required f64 still required", media_status, R"({"kind":"Recovering"})",
                "error: missing field `progress` at line 1 column 21" },
            { "f64 accepts an integer", media_status, R"({"kind":"Recovering","progress":3})",
                R"({"kind":"Recovering","progress":3.0})" },
            { "f64 refuses a string", media_status, R"({"kind":"Recovering","progress":"3"})",
                "error: invalid type: string \"3\", expected f64 at line 1 column 36" },

            // Sources and their configurations.
            { "screen kind for a window", source_kind, R"({"kind":"Screen","is_window":true})",
                R"({"kind":"Screen","is_window":true})" },
            { "screen kind needs is_window", source_kind, R"({"kind":"Screen"})",
                "error: missing field `is_window` at line 1 column 17" },
            { "screen configuration without region", source_configuration, R"({"kind":"Screen"})",
                R"({"kind":"Screen","region":null})" },
            { "camera width written as a float", source_configuration,
                R"({"kind":"Camera","width":1280.0,"height":720,"framerate":30})",
                "error: invalid type: floating point `1280.0`, expected i32 at line 1 column 60" },
            { "i32 holding 1.5", source_configuration, R"({"kind":"Camera","width":1.5,"height":720,"framerate":30})",
                "error: invalid type: floating point `1.5`, expected i32 at line 1 column 57" },
            { "i32 beyond its range", source_configuration,
                R"({"kind":"Camera","width":2147483648,"height":720,"framerate":30})",
                "error: invalid value: integer `2147483648`, expected i32 at line 1 column 64" },
            { "framerate 30 reads as 30.0", source_configuration,
                R"({"kind":"Camera","width":-5,"height":720,"framerate":30})",
                R"({"kind":"Camera","width":-5,"height":720,"framerate":30.0})" },
            { "screen region", source_configuration, R"({"kind":"Screen","region":{"x":1,"y":2,"width":3,"height":4}})",
                R"({"kind":"Screen","region":{"x":1,"y":2,"width":3,"height":4}})" },

            // Segment kinds and the nested-tag rules.
            { "nested tag given as an index", segment_kind,
                R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1,"content_kind":{"kind":1}})",
                R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1.0,"collapse_group_id":null,"content_kind":{"kind":"Screen"}})" },
            { "audio clip with its ids only", segment_kind,
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":3})",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":3.0,"volume_filter":null,"noise_cancelling_filter":null,"noise_cancelling_mode":null,"collapse_group_id":null,"content_kind":null})" },
            { "audio clip without clip_start", segment_kind,
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c"})",
                "error: missing field `clip_start` at line 1 column 63" },
            { "audio clip array in the store's order", segment_kind,
                R"(["AudioClip","s","t","c",1.0,"group",null,null,null,null])",
                "error: invalid type: string \"group\", expected f64 at line 1 column 57" },
            { "audio clip content kind of another type", segment_kind,
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":3,"content_kind":{"kind":"Camera"}})",
                "error: unknown variant `Camera`, expected `Microphone` at line 1 column 111" },
            { "noise cancelling mode by index", segment_kind,
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":3,"noise_cancelling_mode":{"kind":2}})",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":3.0,"volume_filter":null,"noise_cancelling_filter":null,"noise_cancelling_mode":{"kind":"Quality"},"collapse_group_id":null,"content_kind":null})" },
            { "noise cancelling index out of range", segment_kind,
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":3,"noise_cancelling_mode":{"kind":3}})",
                "error: invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 113" },
            { "noise cancelling name in lower case", segment_kind,
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":3,"noise_cancelling_mode":{"kind":"quality"}})",
                "error: unknown variant `quality`, expected one of `Auto`, `Speed`, `Quality` at line 1 column 121" },
            { "layout segment without a layout", segment_kind, R"({"kind":"Layout"})",
                R"({"kind":"Layout","layout_kind":null})" },
            { "layout with only its tag", segment_kind, layout(R"({"kind":"CameraFullscreen"})"),
                written_layout(null_camera_fullscreen) },
            { "layout index 0 is CameraFullscreen", segment_kind, layout(R"({"kind":0})"),
                written_layout(null_camera_fullscreen) },
            { "a null position inside a layout tagged by index reads as NaN", segment_kind,
                layout(R"([1,null,{"anchor":{"kind":"BottomLeft"},"x":null,"y":2},null,null])"),
                written_layout(
                    R"({"kind":"ScreenFullscreen","screen_source":null,"screen_position":{"anchor":{"kind":"BottomLeft"},"x":null,"y":2.0},"screen_size":null,"screen_radius":null})") },
            { "layout index 4 is Custom and needs its sources", segment_kind, layout(R"({"kind":4})"),
                "error: missing field `sources` at line 1 column 42" },
            { "layout index 5", segment_kind, layout(R"({"kind":5})"),
                "error: invalid value: integer `5`, expected variant index 0 <= i < 5 at line 1 column 42" },
            { "layout name in lower case", segment_kind, layout(R"({"kind":"custom"})"),
                "error: unknown variant `custom`, expected one of `CameraFullscreen`, `ScreenFullscreen`, "
                "`ScreenWithCameraCorner`, `ScreenWithCameraSide`, `Custom` at line 1 column 49" },
            { "custom layout with no sources", segment_kind, layout(R"({"kind":"Custom","sources":[]})"),
                written_layout(R"({"kind":"Custom","sources":[]})") },
            { "corner layout with geometry", segment_kind,
                layout(
                    R"({"kind":"ScreenWithCameraCorner","camera_corner":{"kind":"TopRight"},"screen_position":{"anchor":{"kind":3},"x":1,"y":2},"camera_size":{"width":3,"height":4.5},"camera_source":{"content_kind":{"kind":"Camera"},"layer_index":1}})"),
                written_layout(
                    R"({"kind":"ScreenWithCameraCorner","screen_source":null,"camera_source":{"content_kind":{"kind":"Camera"},"layer_index":1},"screen_position":{"anchor":{"kind":"BottomLeft"},"x":1.0,"y":2.0},"screen_size":null,"screen_radius":null,"camera_corner":{"kind":"TopRight"},"camera_position":null,"camera_size":{"width":3.0,"height":4.5},"camera_radius":null})") },
            { "a malformed geometry fails the whole kind", segment_kind,
                layout(R"({"kind":"ScreenWithCameraCorner","screen_radius":"4"})"),
                "error: invalid type: string \"4\", expected f64 at line 1 column 85" },
            { "position anchor as a bare name", segment_kind,
                layout(R"({"kind":"ScreenFullscreen","screen_position":{"anchor":"TopLeft","x":1,"y":2}})"),
                "error: invalid type: string \"TopLeft\", expected internally tagged enum "
                "PersistedLayoutPositionAnchor at line 1 column 110" },
            { "side position index 2", segment_kind,
                layout(R"({"kind":"ScreenWithCameraSide","camera_side":{"kind":2}})"),
                "error: invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 88" },
            { "custom source x written 10.0", segment_kind,
                layout(
                    R"({"kind":"Custom","sources":[{"id":"a","x":10.0,"y":0,"width":1,"height":1,"border_radius":0}]})"),
                "error: invalid type: floating point `10.0`, expected i32 at line 1 column 126" },
            { "custom source key twice, the first null", segment_kind,
                layout(
                    R"({"kind":"Custom","sources":[{"id":"a","x":1,"y":0,"width":1,"height":1,"border_radius":0,"hide_on_cursor_overlap":null,"hide_on_cursor_overlap":true}]})"),
                "error: duplicate field `hide_on_cursor_overlap` at line 1 column 183" },
            { "custom source array of six", segment_kind, layout(R"({"kind":"Custom","sources":[["a",1,2,3,4,5]]})"),
                "error: invalid length 6, expected struct PersistedCustomLayoutSource with 7 elements at line 1 column "
                "77" },
            { "custom source array of seven, the last null", segment_kind,
                layout(R"({"kind":"Custom","sources":[["a",1,2,3,4,5,null]]})"),
                written_layout(
                    R"({"kind":"Custom","sources":[{"id":"a","x":1,"y":2,"width":3,"height":4,"border_radius":5,"hide_on_cursor_overlap":null}]})") },
            { "zoom whose kind holds another text", segment_kind,
                R"({"kind":"ScreenZoom","screen_zoom":{"kind":"Other","zoom_factor":2}})",
                R"({"kind":"ScreenZoom","screen_zoom":{"kind":"PersistedScreenZoom","zoom_factor":2.0,"focus_point":null}})" },
            { "zoom without kind, array form", segment_kind,
                R"({"kind":"ScreenZoom","screen_zoom":[1.5,{"kind":"Position","x_ratio":0,"y_ratio":1}]})",
                R"({"kind":"ScreenZoom","screen_zoom":{"kind":"PersistedScreenZoom","zoom_factor":1.5,"focus_point":{"kind":"Position","x_ratio":0.0,"y_ratio":1.0}}})" },
            { "focus point tagged Cursor with a ratio", segment_kind,
                R"({"kind":"ScreenZoom","screen_zoom":{"focus_point":{"kind":"Cursor","x_ratio":1}}})",
                R"({"kind":"ScreenZoom","screen_zoom":{"kind":"PersistedScreenZoom","zoom_factor":null,"focus_point":{"kind":"Cursor"}}})" },
            { "focus point Position without y_ratio", segment_kind,
                R"({"kind":"ScreenZoom","screen_zoom":{"focus_point":{"kind":"Position","x_ratio":1}}})",
                "error: missing field `y_ratio` at line 1 column 83" },

            // Transcriptions.
            { "pending without progress", transcription_status, R"({"kind":"Pending"})",
                R"({"kind":"Pending","progress":null})" },
            { "success without transcription", transcription_status, R"({"kind":"Success"})",
                "error: missing field `transcription` at line 1 column 18" },
            { "cancelled ignores progress", transcription_status, R"({"kind":"Cancelled","progress":1})",
                R"({"kind":"Cancelled"})" },
            { "empty transcription", transcription_status, R"({"kind":"Success","transcription":{"segments":[]}})",
                R"({"kind":"Success","transcription":{"segments":[]}})" },
            { "token start after its end", transcription_status,
                R"({"kind":"Success","transcription":{"segments":[{"tokens":[{"text":"é","start":2,"end":1}]}]}})",
                R"({"kind":"Success","transcription":{"segments":[{"tokens":[{"text":"é","start":2.0,"end":1.0}]}]}})" },
            { "token without end", transcription_status,
                R"({"kind":"Success","transcription":{"segments":[{"tokens":[{"text":"a","start":2}]}]}})",
                "error: missing field `end` at line 1 column 85" },
            { "token array of two", transcription_status,
                R"({"kind":"Success","transcription":{"segments":[{"tokens":[["a",1]]}]}})",
                "error: invalid length 2, expected struct PersistedTranscriptionToken with 3 elements at line 1 column "
                "70" },
            { "token array of four", transcription_status,
                R"({"kind":"Success","transcription":{"segments":[{"tokens":[["a",1,2,3]]}]}})",
                "error: invalid length 4, expected 3 elements in sequence at line 1 column 74" },
            { "segment array with nothing", transcription_status,
                R"({"kind":"Success","transcription":{"segments":[[]]}})",
                "error: invalid length 0, expected struct PersistedTranscriptionSegment with 1 element at line 1 "
                "column 52" },

            // Settings and activity values.
            { "playback quality", playback_quality, R"({"kind":"Fastest"})", R"({"kind":"Fastest"})" },
            { "encoder kinds the store never writes", video_encoder, R"({"kind":"FFmpeg"})", R"({"kind":"FFmpeg"})" },
            { "encoder null outside its setting", video_encoder, "null",
                "error: invalid type: null, expected internally tagged enum PersistedVideoEncoderKind at line 1 column "
                "4" },
            { "latest source configs", latest_configs,
                R"([{"project_source_kind":{"kind":"Screen","is_window":true},"preferred_source_affinities":["x"]},[{"kind":"Camera"},[]]])",
                R"([{"project_source_kind":{"kind":"Screen","is_window":true},"preferred_source_affinities":["x"]},{"project_source_kind":{"kind":"Camera"},"preferred_source_affinities":[]}])" },
            { "latest source kind needs a name", latest_configs,
                R"([{"project_source_kind":{"kind":0},"preferred_source_affinities":[]}])",
                "error: invalid type: integer `0`, expected variant identifier at line 1 column 33" },
            { "latest source affinities are required", latest_configs, R"([{"project_source_kind":{"kind":"Camera"}}])",
                "error: missing field `preferred_source_affinities` at line 1 column 42" },
            { "affinities", affinities, R"( ["a","b"] )", R"(["a","b"])" },
            { "empty affinities", affinities, "[]", "[]" },
            { "affinity that is no string", affinities, "[1]",
                "error: invalid type: integer `1`, expected a string at line 1 column 2" },
        };
        for (auto const& c : cases) {
            // The trace adds the case's name to a failure, which would otherwise show only two
            // JSON texts. The check doesn't stop the loop, so one run reports every case that
            // differs.
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.read(c.input), c.expected);
        }
    }

    TEST(PersistedForms, PreferredVideoEncoderAcceptsNull)
    {
        // White space around null is allowed, but a cut-off "nul" is an error and must not pass
        // for an absent setting.
        EXPECT_EQ(read_encoder_setting(" null "), "absent");
        EXPECT_EQ(read_encoder_setting(R"({"kind":"Native"})"), R"({"kind":"Native"})");
        EXPECT_EQ(read_encoder_setting("nul"), "error: EOF while parsing a value at line 1 column 3");
        auto encoder = read_preferred_video_encoder(R"({"kind":"FFmpeg"})");
        // Both levels are checked before the double dereference below: the read must succeed, and
        // the setting must not be null.
        ASSERT_TRUE(encoder && *encoder);
        // The store has no FFmpeg encoder, so the stored name falls back to Hardware. Converting
        // that value back and writing it gives Hardware, and the FFmpeg name is lost.
        EXPECT_EQ(from_persisted(**encoder), VideoEncoderKind::Hardware);
    }

    // Starts from store values instead of texts, so it fixes what a conversion followed by a write
    // puts in the file, without help from the reader.
    TEST(PersistedForms, WritersGiveTheDocumentedTexts)
    {
        EXPECT_EQ(write_persisted(to_persisted(MediaKind::Video)), R"({"kind":"Video"})");
        EXPECT_EQ(write_persisted(to_persisted(SourceKind(SourceKind::Screen { true }))),
            R"({"kind":"Screen","is_window":true})");
        // The zoom's `kind` has no counterpart in the store's value; the persisted form supplies
        // the constant text.
        EXPECT_EQ(write_persisted(to_persisted(SceneTimelineSegmentKind(SceneTimelineSegmentKind::ScreenZoom {
                      ScreenZoom { 2.0, ScreenZoomFocusPoint(ScreenZoomFocusPoint::Cursor {}) } }))),
            R"({"kind":"ScreenZoom","screen_zoom":{"kind":"PersistedScreenZoom","zoom_factor":2.0,"focus_point":{"kind":"Cursor"}}})");
        // The store's layout carries only its two sources, so all the geometry fields are written
        // as null instead of being left out. The first source has no content kind but keeps its
        // layer index 2, which shows that a partly filled source is not reduced to null.
        EXPECT_EQ(write_persisted(to_persisted(SceneTimelineSegmentKind(SceneTimelineSegmentKind::Layout { LayoutKind(
                      LayoutKind::ScreenWithCameraSide { LayoutSource { std::nullopt, 2 }, std::nullopt }) }))),
            R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraSide","screen_source":{"content_kind":null,"layer_index":2},"camera_source":null,"screen_position":null,"screen_size":null,"screen_radius":null,"camera_side":null,"camera_position":null,"camera_size":null,"camera_radius":null}})");
        EXPECT_EQ(write_persisted(to_persisted(MediaStatus(MediaStatus::Recovering { 0.5 }))),
            R"({"kind":"Recovering","progress":0.5})");
        EXPECT_EQ(write_persisted(to_persisted(MediaStatus(MediaStatus::Error { "q\"\\\n é" }))),
            R"({"kind":"Error","error":"q\"\\\n é"})");
        EXPECT_EQ(write_persisted(std::vector<std::string> {}), "[]");
        // The store's encoders are the hardware ones; the others are never written.
        EXPECT_EQ(write_persisted(to_persisted(VideoEncoderKind::HardwareLegacy)), R"({"kind":"HardwareLegacy"})");
        EXPECT_EQ(write_persisted(to_persisted(VideoEncoderKind::Hardware)), R"({"kind":"Hardware"})");
    }

    // A value that is not finite is written as null, and the null reads back as
    // NaN rather than making the stored text unreadable.
    TEST(PersistedForms, NonFiniteRequiredNumbersRoundTrip)
    {
        // Infinity is not preserved: both values become null in the text, and a null always comes
        // back as NaN. A file can therefore hold such a number without becoming unreadable, but
        // what kind of number it was is lost.
        for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
            auto text = write_persisted(to_persisted(MediaStatus(MediaStatus::Recovering { bad })));
            EXPECT_EQ(text, R"({"kind":"Recovering","progress":null})");
            auto read = read_persisted<PersistedMediaStatus>(text);
            ASSERT_TRUE(read) << read.error().to_string();
            auto status = from_persisted(*read);
            ASSERT_TRUE(status.is<MediaStatus::Recovering>());
            // NaN is unequal even to itself, so comparing the statuses would fail here; only
            // `isnan` can confirm the value. For the same reason `expect_round_trip` can't be used
            // with such numbers.
            EXPECT_TRUE(std::isnan(status.get_if<MediaStatus::Recovering>()->progress));
        }
        // The same rule holds deep inside a value: the null is the start time of a token in array
        // form, two lists down.
        auto token = read_persisted<PersistedTranscriptionStatus>(
            R"({"kind":"Success","transcription":{"segments":[{"tokens":[["a",null,1]]}]}})");
        ASSERT_TRUE(token) << token.error().to_string();
    }

    // store -> persisted -> text -> persisted -> store gives the value back.
    template<typename Persisted, typename Store> void expect_round_trip(Store const& value)
    {
        // Only the persisted type has to be named by the caller; the store type is deduced. The
        // value must equal itself, so it can't contain NaN.
        Persisted persisted = to_persisted(value);
        auto text = write_persisted(persisted);
        auto read = read_persisted<Persisted>(text);
        // A failed assertion leaves only this helper, so the caller goes on with its next value.
        ASSERT_TRUE(read) << text << ": " << read.error().to_string();
        // The two comparisons separate the causes of a failure. If this one fails, the text lost
        // something; if only the next one fails, the conversion between the store and persisted
        // types did.
        EXPECT_TRUE(*read == persisted) << text;
        EXPECT_TRUE(from_persisted(*read) == value) << text;
    }

    // The values are listed by hand, so a variant added to one of these types is not covered until
    // it is added here too. Where a field is optional, the lists tend to have it both empty and
    // filled, because null and a value take different paths.
    TEST(PersistedForms, EveryVariantRoundTrips)
    {
        using Seg = SceneTimelineSegmentKind;
        for (auto kind : { MediaKind::Video, MediaKind::Audio })
            expect_round_trip<PersistedMediaKind>(kind);
        for (auto const& status : { MediaStatus(MediaStatus::Recording {}), MediaStatus(MediaStatus::Ready {}),
                 MediaStatus(MediaStatus::Recovering { 0.25 }), MediaStatus(MediaStatus::Error { "disk" }) })
            expect_round_trip<PersistedMediaStatus>(status);
        for (auto const& kind : { SourceKind(SourceKind::Camera {}), SourceKind(SourceKind::Microphone {}),
                 SourceKind(SourceKind::Screen { false }), SourceKind(SourceKind::Screen { true }) })
            expect_round_trip<PersistedSourceKind>(kind);
        // Covers a negative size, a frame rate with no exact binary form, whose text must still
        // read back to the same double, and both ends of the 32-bit range. The minimum is written
        // as a subtraction because 2147483648 on its own doesn't fit a 32-bit int.
        for (auto const& configuration : { SourceConfiguration(SourceConfiguration::Camera { 1280, -720, 29.97 }),
                 SourceConfiguration(SourceConfiguration::Screen {}),
                 SourceConfiguration(
                     SourceConfiguration::Screen { ScreenRegion { -1, 2, 2147483647, -2147483647 - 1 } }) })
            expect_round_trip<PersistedSourceConfiguration>(configuration);
        // The first segment has no tokens and must not be dropped. The second has a token text
        // with a leading space, and an end of 1e-9 that lies before its start of 0.5: neither
        // trimming nor ordering may happen, and very small numbers must survive.
        Transcription transcription { { TranscriptionSegment {},
            TranscriptionSegment { { { "a", 0, 0.5 }, { " b", 0.5, 1e-9 } } } } };
        for (auto const& status : { TranscriptionStatus(TranscriptionStatus::Pending {}),
                 TranscriptionStatus(TranscriptionStatus::Pending { 0.75 }),
                 TranscriptionStatus(TranscriptionStatus::Success { transcription }),
                 TranscriptionStatus(TranscriptionStatus::Failed { "model" }),
                 TranscriptionStatus(TranscriptionStatus::Cancelled {}) })
            expect_round_trip<PersistedTranscriptionStatus>(status);

        // The store puts the collapse group fifth, right after `clip_start`, while the stored form
        // has it after the noise cancelling fields. The values 0.5 and 0.25 differ so that mixing
        // up the two filters in one direction can't go unnoticed.
        Seg::AudioClip audio { "s", "t", "c", 1.5, "group", 0.5, 0.25, NoiseCancellingMode::Speed,
            AudioContentKind::Microphone };
        LayoutSource source { VideoContentKind::Camera, 3 };
        // Several neighbours here differ only in how deep the emptiness lies. A Layout with no
        // layout is written as null, whereas a Custom layout with no sources keeps its tag and an
        // empty list; likewise a ScreenZoom segment without a zoom is not the same as one whose
        // zoom has no factor or focus point. Each pair must stay distinct after reading.
        std::vector<Seg> kinds {
            Seg(Seg::VideoClip { "s", "t", "c", 0, std::nullopt, std::nullopt }),
            Seg(Seg::VideoClip { "s", "t", "c", 2.5, "g", VideoContentKind::Screen }),
            Seg(audio),
            Seg(Seg::AudioClip { "s", "t", "c", 0 }),
            Seg(Seg::Layout {}),
            Seg(Seg::Layout { LayoutKind(LayoutKind::Custom {}) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::Custom { { CustomLayoutSource { "a", 1, 2, 3, 4, 5, true },
                CustomLayoutSource { "b", -1, 0, 0, 0, 0, std::nullopt } } }) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::CameraFullscreen { source }) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::ScreenFullscreen { source }) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::ScreenWithCameraCorner { source, std::nullopt }) }),
            Seg(Seg::Layout { LayoutKind(LayoutKind::ScreenWithCameraSide { std::nullopt, LayoutSource { {}, 0 } }) }),
            Seg(Seg::ScreenZoom {}),
            Seg(Seg::ScreenZoom { ScreenZoom {} }),
            Seg(Seg::ScreenZoom {
                ScreenZoom { 1.5, ScreenZoomFocusPoint(ScreenZoomFocusPoint::Position { 0.1, 0.9 }) } }),
        };
        for (auto const& kind : kinds)
            expect_round_trip<PersistedSceneTimelineSegmentKind>(kind);

        for (auto quality :
            { PlaybackQuality::Best, PlaybackQuality::Balanced, PlaybackQuality::Fast, PlaybackQuality::Fastest })
            expect_round_trip<PersistedPlaybackQuality>(quality);
        // Just the store's own encoders are listed, since a name such as FFmpeg would come back as
        // a different one.
        for (auto encoder : { VideoEncoderKind::Hardware, VideoEncoderKind::HardwareLegacy })
            expect_round_trip<PersistedVideoEncoderKind>(encoder);
    }

    // The store lists `Custom` first and the stored form last; an index would
    // pick the wrong layout, so conversions go by name.
    TEST(PersistedForms, LayoutConversionGoesByNameAndDropsGeometry)
    {
        // Fills in geometry that the store's layout has no fields for. The corner, radius and size
        // disappear in the conversion without an error, so a layout taken through the store and
        // written again has null in their place.
        PersistedLayoutKind::ScreenWithCameraCorner stored;
        stored.camera_corner = PersistedLayoutCorner::BottomLeft;
        stored.screen_radius = 8;
        stored.camera_size = PersistedLayoutSize { 1, 2 };
        stored.screen_source = PersistedLayoutSource { PersistedVideoContentKind::Screen, 0 };
        auto layout = from_persisted(PersistedLayoutKind(stored));
        ASSERT_TRUE(layout.is<LayoutKind::ScreenWithCameraCorner>());
        // Only the sources are left to compare. The screen source keeps its kind and layer 0, and
        // the camera source, never set above, arrives as an empty optional.
        EXPECT_TRUE(layout
            == LayoutKind(
                LayoutKind::ScreenWithCameraCorner { LayoutSource { VideoContentKind::Screen, 0 }, std::nullopt }));
        // CameraFullscreen is index 0 in the stored form. Matched by index it would turn into the
        // store's first layout, Custom.
        EXPECT_TRUE(from_persisted(PersistedLayoutKind(PersistedLayoutKind::CameraFullscreen {}))
                        .is<LayoutKind::CameraFullscreen>());
        // The opposite direction: the store's Custom, matched by index 0, would be saved as
        // CameraFullscreen, and its list of sources would be lost.
        EXPECT_TRUE(to_persisted(LayoutKind(LayoutKind::Custom {})).is<PersistedLayoutKind::Custom>());
    }

}
}
