// Converting payloads from and to the JSON values the envelopes carry, with
// the exact error texts the pumps log.

#include "ipc/messages.hpp"
#include "service/kinds.hpp"
#include "service/types/payload.hpp"

#include <gtest/gtest.h>

namespace zevrat::service {

using capture::LayerBoundingBox;
using capture::VideoMetadata;
namespace {

    // "ok" or the conversion's error text.
    template<typename T> std::string read(std::string_view text)
    {
        // Only the syntax is checked here. Whether the value fits `T` is the codec's question, so
        // the two kinds of failure stay apart.
        auto value = json::parse(text);
        // Text that does not parse is a mistake in the table, not a result under test. No expected
        // text starts with this prefix, so such a row fails instead of passing as a conversion
        // error.
        if (value.is_error())
            return "bad test input: " + value.error().to_string();
        // The parsed tree is moved into the codec, so `value` must not be read after this line.
        auto decoded = PayloadCodec<T>::decode(std::move(value).value());
        // The decoded message itself is dropped. An "ok" row proves that the input is accepted,
        // not that the fields hold the right contents; `ValuesThatReadBack` looks at contents.
        return decoded ? "ok" : decoded.error().to_string();
    }

    using Reader = std::string (*)(std::string_view);

    // A message is a bare variant name or an object with one member named after the variant. The
    // member count is checked before the body: an object holding both `RequestOpenProject` and
    // `RequestOpenDeepLink` fails for its two keys, although the first body also lacks
    // `project_path`. Unit variants take the bare name or null as body, but not `{}`. Struct
    // variants refuse an array body, so `{"Seek":[3]}` fails, while plain structures such as
    // `PlaybackArgs` can be read from an array by position.
    TEST(IpcPayload, ConversionErrors)
    {
        // The views point at string literals, which live as long as the program. A row built from
        // a temporary string would dangle by the time the loop reads it.
        struct Case {
            // Every instantiation of `read` has the same signature, so a plain function pointer
            // lets rows for different message types share one table.
            Reader reader;
            // Has to be valid JSON, even in rows that expect an error.
            std::string_view input;
            // The complete text, compared from first to last character, including the backquotes
            // around names and values.
            std::string_view expected;
        };
        // `auto` makes this a function pointer to one instantiation, the same type as
        // `Case::reader`.
        auto external = read<ipc::IpcExternalMessage>;
        // Arrays of the wrong length give two different texts. Too few elements name the target
        // and its size: five for `SourceMetadata` give "invalid length 5, expected struct
        // SourceMetadata with 6 elements". Too many give the actual length and "expected fewer
        // elements in array", as the three in `StartRecording` do. An empty `StartRecording` array
        // is reported as a unit value instead. Unknown members are ignored and optional ones may
        // be absent or null, like `source` in `ErrorPacket`, but `error` there is required.
        Case const cases[] = {
            { external, R"({"RequestOpenProject":{"project_path":"/p","other":1}})", "ok" },
            { external, R"({"RequestOpenProject":{"project_path":"/a","project_path":"/b"}})", "ok" },
            { external, R"({"RequestOpenProject":{}})", "missing field `project_path`" },
            { external, R"({"RequestOpenProject":{"project_path":5}})",
                "invalid type: integer `5`, expected a string" },
            { external, R"("RequestOpenProject")", "invalid type: unit variant, expected struct variant" },
            { external, R"({"RequestOpenProject":["/p"]})", "invalid type: sequence, expected struct variant" },
            { external, R"({"RequestOpenProject":{},"RequestOpenDeepLink":{}})",
                "invalid value: map, expected map with a single key" },
            { external, R"({})", "invalid value: map, expected map with a single key" },
            { external, R"(7)", "invalid type: integer `7`, expected string or map" },
            { external, R"({"Foo":{}})",
                "unknown variant `Foo`, expected `RequestOpenProject` or `RequestOpenDeepLink`" },
            { external, R"({"requestOpenProject":{}})",
                "unknown variant `requestOpenProject`, expected `RequestOpenProject` or `RequestOpenDeepLink`" },

            { read<SourceDetectMainMessage>, R"({"Anything":1})", "unknown variant `Anything`, there are no variants" },
            { read<SourceDetectMainMessage>, R"("Play")", "unknown variant `Play`, there are no variants" },
            { read<SourceDetectMainMessage>, R"([1])", "invalid type: sequence, expected string or map" },
            { read<SourceDetectMainMessage>, "null", "invalid type: unit value, expected string or map" },
            { read<SourceDetectArgs>, R"({})", "ok" },
            { read<SourceDetectArgs>, R"({"any":1})", "ok" },
            { read<SourceDetectArgs>, R"([])", "ok" },
            { read<SourceDetectArgs>, R"(null)", "invalid type: unit value, expected struct SourceDetectArgs" },
            { read<SourceDetectArgs>, R"([1])", "invalid length 1, expected fewer elements in array" },
            { read<SourceDetectServiceMessage>, R"({"SourcesUpdated":[]})", "ok" },
            { read<SourceDetectServiceMessage>, R"("SourcesUpdated")",
                "invalid type: unit variant, expected newtype variant" },
            { read<SourceDetectServiceMessage>, R"({"SourcesUpdated":{}})", "invalid type: map, expected a sequence" },
            { read<SourceMetadata>,
                R"({"id":"s","name":"n","kind":"Camera","status":"Connected","supported_configurations":[]})",
                "missing field `authorized`" },
            { read<SourceMetadata>,
                R"({"id":"s","name":"n","kind":{"Screen":{}},"status":"Connected","authorized":true,"supported_configurations":[]})",
                "missing field `is_window`" },
            { read<SourceMetadata>,
                R"(["s","n","Microphone","Disconnected",true,[{"Camera":{"resolution":[1280,720],"framerate":30}}]])",
                "ok" },
            { read<SourceMetadata>, R"(["s","n","Microphone","Disconnected",true])",
                "invalid length 5, expected struct SourceMetadata with 6 elements" },

            { read<LocalCaptureMainMessage>, R"("StopRecording")", "ok" },
            { read<LocalCaptureMainMessage>, R"({"StopRecording":null})", "ok" },
            { read<LocalCaptureMainMessage>, R"({"StopRecording":{}})", "invalid type: map, expected unit" },
            { read<LocalCaptureMainMessage>, R"({"StopRecordingAt":{"requested_at":812.25}})", "ok" },
            { read<LocalCaptureMainMessage>, R"({"StopRecordingAt":[812.25]})", "invalid type: sequence, expected struct variant" },
            { read<LocalCaptureMainMessage>, R"({"StopRecordingAt":{}})", "missing field `requested_at`" },
            { read<LocalCaptureMainMessage>, R"("StopRecordingAt")", "invalid type: unit variant, expected struct variant" },
            { read<LocalCaptureMainMessage>, R"({"StartRecording":[]})",
                "invalid type: unit value, expected tuple variant LocalCaptureMainMessage::StartRecording" },
            { read<LocalCaptureMainMessage>, R"({"StartRecording":[["s"]]})",
                "invalid length 1, expected tuple variant LocalCaptureMainMessage::StartRecording with 2 elements" },
            { read<LocalCaptureMainMessage>,
                R"({"StartRecording":[[],[["p","s","t"],{},{},{},{"kind":"Hardware"}],3]})",
                "invalid length 3, expected fewer elements in array" },
            { read<LocalCaptureMainMessage>,
                R"({"StartRecording":[["s"],[["p","s","t"],{},{"m":"/a.mp4"},{},{"kind":"HardwareLegacy"}]]})", "ok" },
            { read<LocalCaptureMainMessage>, R"("StartRecording")",
                "invalid type: unit variant, expected tuple variant" },
            { read<LocalCaptureServiceMessage>, R"({"ErrorPacket":{"error":"SourceNotFound"}})", "ok" },
            { read<LocalCaptureServiceMessage>, R"({"ErrorPacket":{"source":null,"error":{"Other":"x"}}})", "ok" },
            { read<LocalCaptureServiceMessage>, R"({"ErrorPacket":{"source":"s"}})", "missing field `error`" },

            { read<TaskWorkerMainMessage>, R"({"CancelTask":7})", "ok" },
            { read<TaskWorkerMainMessage>, R"({"CancelTask":-1})", "invalid value: integer `-1`, expected u64" },
            { read<TaskWorkerMainMessage>, R"({"CancelTask":1.5})",
                "invalid type: floating point `1.5`, expected u64" },
            { read<TaskWorkerMainMessage>, R"("CancelTask")", "invalid type: unit variant, expected newtype variant" },
            { read<TaskWorkerArgs>, R"({"anything":1})", "ok" },
            { read<TaskWorkerArgs>, R"([1])", "invalid length 1, expected fewer elements in array" },

            { read<PlaybackMainMessage>, R"({"Play":null})", "ok" },
            { read<PlaybackMainMessage>, R"({"Play":{}})", "invalid type: map, expected unit" },
            { read<PlaybackMainMessage>, R"({"Seek":{"time":3}})", "ok" },
            { read<PlaybackMainMessage>, R"({"Seek":[3]})", "invalid type: sequence, expected struct variant" },
            { read<PlaybackMainMessage>, R"("Seek")", "invalid type: unit variant, expected struct variant" },
            { read<PlaybackMainMessage>, R"({"Seek":{"time":null}})", "invalid type: unit value, expected f64" },
            { read<PlaybackMainMessage>, R"({"Seek":{"time":1.0},"Play":null})",
                "invalid value: map, expected map with a single key" },
            { read<PlaybackMainMessage>, R"(42)", "invalid type: integer `42`, expected string or map" },
            { read<PlaybackServiceMessage>,
                R"({"UpdatePlayback":{"duration":10.0,"status":{"kind":"End"},"time":10.0}})", "ok" },
            { read<PlaybackServiceMessage>,
                R"({"UpdatePlayback":{"duration":10.0,"metadata":null,"status":{"kind":"End"},"time":10.0}})", "ok" },
            { read<PlaybackArgs>, R"(["p1",[1280,720],{"kind":"Fast"}])", "ok" },
            { read<PlaybackArgs>, R"({"project_id":"p1","resolution":[1920,1080]})", "missing field `quality`" },
            { read<PlaybackArgs>, R"({"project_id":"p1","resolution":[1920,1080],"quality":{}})",
                "missing field `kind`" },
            { read<PlaybackArgs>, R"({"project_id":"p1","resolution":[1920],"quality":{"kind":"Best"}})",
                "invalid length 1, expected a tuple of size 2" },
            { read<PlayerArgs>, R"({"medias":[]})", "ok" },
            { read<PlayerArgs>, R"({})", "missing field `medias`" },
        };
        // The expectation below does not stop the test, so one run reports all the rows that
        // differ.
        for (auto const& c : cases) {
            // All rows fail at the same source line; the trace adds the input that tells them
            // apart.
            SCOPED_TRACE(c.input);
            EXPECT_EQ(c.reader(c.input), c.expected);
        }
    }

    // Lists, pairs and small structures in their array forms: each element is
    // checked against its own type, and a pair or structure takes exactly its
    // number of elements.
    TEST(IpcPayload, ArrayFormsOfListsPairsAndSmallStructures)
    {
        // Same shape as the table type in `ConversionErrors`, and the same rule: the views must
        // refer to literals.
        struct Case {
            Reader reader;
            std::string_view input;
            std::string_view expected;
        };
        // Read from its array form: a list of bytes, then a number. 255 is the largest byte
        // accepted. 256 is an integer out of range, hence "invalid value", while 1.0 is refused as
        // "invalid type" although it is a whole number.
        auto plane = read<sample::VideoSamplePacketOwnedDataPlane>;
        // The samples are f32, and integers are accepted for them: 1 and -2 pass next to 0.5. The
        // reverse does not hold, as the byte list above shows.
        auto audio = read<sample::AudioSamplePacketData>;
        // The resolution must have exactly two elements. With one, the error names the tuple and
        // its size; with three, it asks for fewer elements.
        auto camera = read<LocalCaptureSourceConfiguration>;
        // The second member is optional only in the object form. `{"source":"s"}` is accepted, but
        // `["s"]` is one element short; by position the missing value has to be written out as
        // null.
        auto request = read<LocalCaptureSourceSpecRequest>;
        // An error deep inside a value comes out with the inner reader's text and no path to the
        // place. The 5 in a `SourcesUpdated` list is reported just as a lone 5 read as
        // `SourceMetadata` would be, so the input must contain only the one mistake meant to be
        // seen.
        Case const cases[] = {
            { plane, R"([[0,255],4])", "ok" },
            { plane, R"([[0,256],4])", "invalid value: integer `256`, expected u8" },
            { plane, R"([[1.0],4])", "invalid type: floating point `1.0`, expected u8" },
            { audio, R"({"Owned":[1,-2,0.5]})", "ok" },
            { audio, R"({"Owned":[1,"x"]})", "invalid type: string \"x\", expected f32" },
            { camera, R"({"Camera":{"resolution":[1280,720],"framerate":30}})", "ok" },
            { camera, R"({"Camera":{"resolution":[1280,720,1],"framerate":30}})",
                "invalid length 3, expected fewer elements in array" },
            { camera, R"({"Camera":{"resolution":[1280],"framerate":30}})",
                "invalid length 1, expected a tuple of size 2" },
            { request, R"(["s",null])", "ok" },
            { request, R"(["s"])", "invalid length 1, expected struct LocalCaptureSourceSpecRequest with 2 elements" },
            { request, R"(["s",null,null])", "invalid length 3, expected fewer elements in array" },
            { request, R"([null,null])", "invalid type: unit value, expected a string" },
            { request, R"({"source":"s"})", "ok" },
            // Element 1 is the externally tagged configuration: one member, the
            // variant's name, holding the variant's fields.
            { request, R"(["s",{"Camera":{"resolution":[-1280,720],"framerate":30}}])", "ok" },
            { request, R"(["s",{"Screen":{"region":[0,0,640,480]}}])", "ok" },
            { request, R"(["s","Screen"])", "invalid type: unit variant, expected struct variant" },
            { request, R"(["s",5])", "invalid type: integer `5`, expected string or map" },
            { request, "5", "invalid type: integer `5`, expected struct LocalCaptureSourceSpecRequest" },
            // The playback resolution is a pair of u32, the camera's of i32.
            { read<PlaybackArgs>, R"(["p1",[-1,720],{"kind":"Fast"}])", "invalid value: integer `-1`, expected u32" },
            // Each element of a list is read by its own type; the first failing one fails the list.
            { read<SourceDetectServiceMessage>, R"({"SourcesUpdated":[["s","n","Microphone","Connected",true,[]],5]})",
                "invalid type: integer `5`, expected struct SourceMetadata" },
            { read<SourceMetadata>,
                R"(["s","n","Camera","Connected",true,[{"Camera":{"resolution":[640,480],"framerate":30}},"Camera"]])",
                "invalid type: unit variant, expected struct variant" },
            { read<SourceDetectArgs>, R"([])", "ok" },
            { read<TaskWorkerArgs>, R"([])", "ok" },
            { read<SourceDetectArgs>, R"([1])", "invalid length 1, expected fewer elements in array" },
            { read<TaskWorkerArgs>, R"([1])", "invalid length 1, expected fewer elements in array" },
            // Neither an object nor an array: each structure names itself.
            { read<TaskWorkerArgs>, "null", "invalid type: unit value, expected struct TaskWorkerArgs" },
            { read<PlaybackArgs>, R"("p1")", R"(invalid type: string "p1", expected struct PlaybackArgs)" },
            { read<PlayerArgs>, "true", "invalid type: boolean `true`, expected struct PlayerArgs" },
        };
        // As in the first table, a mismatch does not end the loop.
        for (auto const& c : cases) {
            // Needed to find the row, since several inputs share an expected text.
            SCOPED_TRACE(c.input);
            // Compares the whole text, so a change of wording in a reader shows up here.
            EXPECT_EQ(c.reader(c.input), c.expected);
        }
    }

    // Looks at the decoded fields and the written bytes, which the tables above leave out.
    TEST(IpcPayload, ValuesThatReadBack)
    {
        // A repeated member is not an error and the later one wins: `time` is 1, then 2, and the
        // message ends up with 2.0.
        auto seek = PayloadCodec<PlaybackMainMessage>::decode(json::parse(R"({"Seek":{"time":1,"time":2}})").value());
        // `std::get` throws if decoding chose another variant, so this line also checks the
        // alternative.
        EXPECT_EQ(std::get<playback_main::Seek>(seek.value()).time, 2.0);

        // A variant without fields is written as its bare name, though the reader takes
        // `{"Pause":null}`-style objects for such variants too.
        auto pause = PayloadCodec<PlaybackMainMessage>::encode(playback_main::Pause {});
        EXPECT_EQ(json::to_text(pause.value()), R"("Pause")");
        // The fields are set by position: status, time, duration. The last two are both numbers,
        // so swapping them would still compile.
        auto player = PayloadCodec<PlayerServiceMessage>::encode(
            player_service::UpdatePlayer { store::PlayerStatus::Playing, 1.25, 30.0 });
        // The keys come out in alphabetical order, not in the order of the initializer, and 30.0
        // keeps its fraction so that it stays a floating point number in the text.
        EXPECT_EQ(json::to_text(player.value()),
            R"({"UpdatePlayer":{"duration":30.0,"status":{"kind":"Playing"},"time":1.25}})");
        // A NaN time is written as null, which no reader accepts.
        auto nan = PayloadCodec<PlaybackMainMessage>::encode(playback_main::Seek { std::nan("") });
        // Encoding reports no error for NaN. The failure appears only at the receiving end, as
        // "invalid type: unit value, expected f64".
        EXPECT_EQ(json::to_text(nan.value()), R"({"Seek":{"time":null}})");
        // A structure without fields is still an object. Writing null would not do, because its
        // reader refuses a unit value.
        EXPECT_EQ(json::to_text(PayloadCodec<TaskWorkerArgs>::encode({}).value()), "{}");

        // The order is id, name, kind, status, authorized, configurations, the same as in the
        // array form of `SourceMetadata` used in the tables.
        SourceMetadata camera { "c1", "Camera", capture::source_kind::Camera {}, capture::source_status::Connected {}, true,
            { capture::supported_configuration::Camera { { 1280, 720 }, 30.0f } } };
        // The outer braces build the message, the next ones its list of sources, here with a
        // single element.
        auto written = json::to_text(PayloadCodec<SourceDetectServiceMessage>::encode(
            source_detect_message::SourcesUpdated {
                { camera } }).value());
        // The two raw strings join into one text. Keys are sorted at each level, so `framerate`
        // precedes `resolution`. The kind is the bare name `Camera` because it has no fields,
        // while the configuration of the same name carries its fields in an object.
        EXPECT_EQ(written,
            R"({"SourcesUpdated":[{"authorized":true,"id":"c1","kind":"Camera","name":"Camera","status":"Connected",)"
            R"("supported_configurations":[{"Camera":{"framerate":30.0,"resolution":[1280,720]}}]}]})");
        // Reads the text just written, not the tree it came from, so parsing takes part in the
        // round trip.
        auto back = PayloadCodec<SourceDetectServiceMessage>::decode(json::parse(written).value());
        // The bytes are pinned above and the value here; a round trip alone would miss a writer
        // and a reader that are wrong in the same way.
        EXPECT_EQ(std::get<source_detect_message::SourcesUpdated>(back.value()).sources.front(), camera);
    }

    // The playback service reports its own layer boxes (key "layer", unsigned
    // sizes), not the store's layer metadata.
    TEST(IpcPayload, PlaybackLayerMetadata)
    {
        // An empty list is written out, not left away.
        EXPECT_EQ(json::to_text(VideoMetadata {}), R"({"layers":[]})");
        // Held through a shared pointer to const, the form in which `UpdatePlayback` carries its
        // metadata.
        auto metadata = std::make_shared<VideoMetadata const>(
            VideoMetadata { { LayerBoundingBox { "camera", -12, 5, 320, 180, 16, true } } });
        // Written straight from the type, the keys follow the order of the fields. Going through
        // `PayloadCodec` the same box has sorted keys, starting with `border_radius`, so the two
        // texts are not interchangeable.
        EXPECT_EQ(json::to_text(*metadata),
            R"({"layers":[{"layer":"camera","x":-12,"y":5,"width":320,"height":180,"border_radius":16,)"
            R"("hide_on_cursor_overlap":true}]})");
        // Positions may be negative, like the -12 above, but sizes are unsigned, so a width of -1
        // is out of range.
        auto negative = json::from_text<LayerBoundingBox>(
            R"({"layer":"a","x":0,"y":0,"width":-1,"height":0,"border_radius":0,"hide_on_cursor_overlap":false})");
        // Stops the test here if the box was accepted, because the next lines read the error.
        ASSERT_FALSE(negative);
        // Compares only the beginning, so anything `from_text` adds after the message does not
        // matter.
        EXPECT_TRUE(negative.error().to_string().starts_with("invalid value: integer `-1`, expected u32"))
            << negative.error().to_string();
    }

    // A path that is not UTF-8 crosses the wire as text and arrives with
    // its own bytes.
    TEST(IpcPayload, PathThatIsNotTextKeepsItsBytes)
    {
        // The byte 0xff never occurs in UTF-8. The space after it also ends the hex escape; a
        // following letter from a to f would be taken as part of the number.
        player_main::MediaUpdate update { "m1", std::filesystem::path("/tmp/bad\xff name.mp4"), 0, 1 };
        // The path is converted to text in this step, so a byte that cannot be written would
        // surface as an error here.
        auto encoded = PayloadCodec<PlayerMainMessage>::encode(update);
        ASSERT_TRUE(encoded) << encoded.error().to_string();
        auto written = json::to_text(encoded.value());
        // The byte 0xff travels as the three bytes ef 9f bf, the UTF-8 form of the private use
        // character U+F7FF, so the frame remains valid text.
        EXPECT_NE(written.find("/tmp/bad\xef\x9f\xbf name.mp4"), std::string::npos) << written;
        // The reader has to undo that mapping; otherwise the path would name a different file.
        auto back = PayloadCodec<PlayerMainMessage>::decode(json::parse(written).value());
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(std::get<player_main::MediaUpdate>(back.value()).location.native(), "/tmp/bad\xff name.mp4");
    }

}
}
