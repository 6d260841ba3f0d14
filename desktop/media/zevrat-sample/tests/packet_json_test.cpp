/*
 * Pins the JSON form of the sample and capture types: what is accepted, how it is written back,
 * and the wording of each refusal. Each table of cases goes through check, which reads the input
 * by way of a parsed JSON value and again straight from the text, and compares the outcome with
 * the expected start. Structs are accepted as objects or as arrays in field order but are written
 * as objects, so many accepted cases show a different text from their input.
 */
#include <zevrat/sample/capture.hpp>
#include <zevrat/sample/samples.hpp>

#include <zevrat/json/json.hpp>

#include <gtest/gtest.h>

namespace zevrat::sample {
namespace {

    // Reads `input` as T from a parsed JSON value, the road the service
    // messages take: "ok <compact text>" or the error text. Reading the text
    // itself must agree on success, though its errors follow the text's order.
    template<typename T> std::string read(std::string_view input)
    {
        // Inputs must be well-formed JSON. The cases are about types and fields, and text that
        // does not parse fails the test here.
        auto parsed = json::from_text<json::Value>(input);
        EXPECT_TRUE(parsed) << input;
        if (!parsed)
            return "not JSON";
        // Consumes the parsed value, which is why the second reading below starts again from the
        // input text.
        auto from_value = json::from_value<T>(std::move(*parsed));
        auto answer = from_value ? "ok " + json::to_text(*from_value) : from_value.error().to_string();
        auto from_text = json::from_text<T>(input);
        // Compares success alone. With two faults in one input, the two roads may name different
        // ones, so only the error from the parsed value is returned for matching.
        EXPECT_EQ(from_text.has_value(), from_value.has_value()) << input;
        return answer;
    }

    // Holds bare pointers, so a text built at run time must stay alive until check returns.
    struct Case {
        char const* input;
        char const* expected; // a prefix of the error text, or "ok <text>"
    };

    template<typename T> void check(std::initializer_list<Case> cases)
    {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.input);
            auto got = read<T>(c.input);
            // Matching the start allows an expectation to stop early, as with "invalid length 4".
            // An "ok" text is also only a prefix, so it needs its closing brace to pin the end of
            // the output.
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
        }
    }

    TEST(PacketJson, Time)
    {
        // The large numbers are one past the limits: 9223372036854775807 is the highest i64 and
        // 2147483647 the highest i32. A float is refused for an integer field even when it is
        // whole, as 1.0 is, and an empty object reports the first declared field as missing.
        check<Time>({
            { R"({"value":1500,"timescale":1000})", R"(ok {"value":1500,"timescale":1000})" },
            { "[1500,1000]", R"(ok {"value":1500,"timescale":1000})" },
            { "[-5,1000]", R"(ok {"value":-5,"timescale":1000})" },
            { R"({"timescale":1000})", "missing field `value`" },
            { R"({"value":1})", "missing field `timescale`" },
            { "{}", "missing field `value`" },
            { R"({"value":9223372036854775808,"timescale":1})", "invalid value: integer `9223372036854775808`, expected i64" },
            { R"({"value":1,"timescale":2147483648})", "invalid value: integer `2147483648`, expected i32" },
            { R"({"value":1.0,"timescale":1})", "invalid type: floating point `1.0`, expected i64" },
            { "[1500]", "invalid length 1, expected struct Time with 2 elements" },
        });
    }

    TEST(PacketJson, SharedBufferRefAndPlanes)
    {
        // Pins the field order of the array form: scope, size, index, version. The version is 32
        // bits wide, so 4294967296 is one too many, and a null scope counts as a wrong type, not
        // as an absent field.
        check<SharedBufferRef>({
            { R"(["capture-dev",16,0,7])", R"(ok {"scope":"capture-dev","size":16,"index":0,"version":7})" },
            { R"({"scope":"s","size":-1,"index":0,"version":0})", "invalid value: integer `-1`, expected usize" },
            { R"({"scope":"s","size":1,"index":0,"version":4294967296})",
                "invalid value: integer `4294967296`, expected u32" },
            { R"({"scope":7,"size":1,"index":0,"version":0})", "invalid type: integer `7`, expected a string" },
            { R"({"scope":null,"size":1,"index":0,"version":0})", "invalid type: null, expected a string" },
            { R"(["s",1,0])", "invalid length 3, expected struct SharedBufferRef with 4 elements" },
            { "null", "invalid type: null, expected struct SharedBufferRef" },
        });
        // Pixel bytes are written as a plain array of numbers, each from 0 to 255, so 256 is a
        // range error and 1.5 a type error.
        check<VideoSamplePacketOwnedDataPlane>({
            { R"({"data":[0,255],"bytes_per_row":2})", R"(ok {"data":[0,255],"bytes_per_row":2})" },
            { R"({"data":[256],"bytes_per_row":2})", "invalid value: integer `256`, expected u8" },
            { R"({"data":[1.5],"bytes_per_row":2})", "invalid type: floating point `1.5`, expected u8" },
            { R"({"data":"x","bytes_per_row":2})", "invalid type: string \"x\", expected a sequence" },
            { "null", "invalid type: null, expected struct VideoSamplePacketOwnedDataPlane" },
        });
        // An array with too many elements is refused just like one with too few; the extra element
        // is not ignored.
        check<VideoSamplePacketSharedDataPlane>({
            { "[0,4096,64]", R"(ok {"offset":0,"size":4096,"bytes_per_row":64})" },
            { "[0,4096,64,1]", "invalid length 4" },
            { "5", "invalid type: integer `5`, expected struct VideoSamplePacketSharedDataPlane" },
        });
    }

    TEST(PacketJson, VideoPackets)
    {
        // The first case is a full 1920 by 1080 NV12 frame in array form. The first plane takes
        // 1920 * 1080 = 2073600 bytes, the second half as much, 1036800, and it starts where the
        // first ends; together they fill the 3110400 bytes of the buffer. Nested structs may be
        // arrays too, and all of them come back as objects.
        check<VideoSamplePacket>({
            { R"([1920,1080,[1000,30],{"Shared":{"format":"NV12","shared_ref":["c",3110400,0,1],)"
              R"("planes":[[0,2073600,1920],[2073600,1036800,1920]]}}])",
                R"(ok {"width":1920,"height":1080,"time":{"value":1000,"timescale":30},"data":{"Shared":)"
                R"({"format":"NV12","shared_ref":{"scope":"c","size":3110400,"index":0,"version":1},)"
                R"("planes":[{"offset":0,"size":2073600,"bytes_per_row":1920},)"
                R"({"offset":2073600,"size":1036800,"bytes_per_row":1920}]}}})" },
            { R"("x")", "invalid type: string \"x\", expected struct VideoSamplePacket" },
            { R"([1,1,[0,1],"Shared"])", "invalid type: unit variant, expected struct variant" },
            { R"([1,1,[0,1],{"Owned":[]}])", "invalid type: sequence, expected struct variant" },
            { R"({"width":"x","height":1,"time":[0,1],"data":5})", "invalid type: integer `5`, expected string or map" },
            { R"({"width":-1,"height":1,"time":[0,1],"data":{"Owned":{"format":"BGRA","planes":[]}}})",
                "invalid value: integer `-1`, expected u32" },
            { R"({"width":1920.0,"height":1,"time":[0,1],"data":{"Owned":{"format":"BGRA","planes":[]}}})",
                "invalid type: floating point `1920.0`, expected u32" },
            { R"({"width":1,"height":1,"time":[0,1],"data":{"Owned":{"format":"BGRA","planes":[]},"Shared":{}}})",
                "invalid value: map, expected map with a single key" },
        });
    }

    TEST(PacketJson, AudioPackets)
    {
        // Builds a packet around the three parts that vary, each given as raw JSON, so a string
        // variant has to bring its own quotes.
        auto packet = [](char const* layout, char const* format, char const* data) {
            return std::string(R"({"sample_rate":48000,"channel_layout":)") + layout + R"(,"format":)" + format
                + R"(,"time":[0,48000],"samples":1,"data":)" + data + "}";
        };
        // Kept in named strings because the cases below store only their c_str pointers.
        auto const custom = packet(R"({"Custom":6})", R"({"PackedF32":null})", R"({"Owned":[1,-1,0.5]})");
        auto const bare_custom = packet(R"("Custom")", R"("PackedF32")", R"({"Owned":[]})");
        auto const mono_format = packet(R"("Mono")", R"("Mono")", R"({"Owned":[]})");
        auto const format_content = packet(R"("Mono")", R"({"PackedF32":1})", R"({"Owned":[]})");
        auto const two_keys = packet(R"("Mono")", R"("PackedF32")", R"({"Owned":[1],"Shared":{}})");
        auto const number_data = packet(R"("Mono")", R"("PackedF32")", "5");
        auto const bare_owned = packet(R"("Mono")", R"("PackedF32")", R"("Owned")");
        // A variant without content may be spelt as an object holding null, and it is written back
        // as the bare name: {"PackedF32":null} becomes "PackedF32". Content other than null is
        // refused. Whole numbers are accepted as float samples and written with a decimal point,
        // so 1 comes back as 1.0.
        check<AudioSamplePacket>({
            { custom.c_str(),
                R"(ok {"sample_rate":48000,"channel_layout":{"Custom":6},"format":"PackedF32","time":{"value":0,"timescale":48000},"samples":1,"data":{"Owned":[1.0,-1.0,0.5]}})" },
            { bare_custom.c_str(), "invalid type: unit variant, expected newtype variant" },
            { mono_format.c_str(), "unknown variant `Mono`, expected `PackedF32`" },
            { format_content.c_str(), "invalid type: integer `1`, expected unit" },
            { two_keys.c_str(), "invalid value: map, expected map with a single key" },
            { number_data.c_str(), "invalid type: integer `5`, expected string or map" },
            { bare_owned.c_str(), "invalid type: unit variant, expected newtype variant" },
            { R"({"time":[0,1],"data":{"Owned":[]}})", "missing field `sample_rate`" },
        });
    }

    TEST(PacketJson, CaptureTypes)
    {
        using namespace capture;
        // Camera has no content, so both "Camera" and {"Camera":null} read. Screen has a field, so
        // its bare name is refused and an empty object lacks is_window.
        check<SourceKind>({
            { R"({"Camera":null})", R"(ok "Camera")" },
            { R"({"Camera":null,"Microphone":null})", "invalid value: map, expected map with a single key" },
            { "{}", "invalid value: map, expected map with a single key" },
            { R"("Screen")", "invalid type: unit variant, expected struct variant" },
            { R"({"Screen":{}})", "missing field `is_window`" },
            { R"({"Screen":{"is_window":true}})", R"(ok {"Screen":{"is_window":true}})" },
        });
        // Variant names are matched with their case. With two choices the message joins them by
        // "or", while three are listed after "one of", as the layout cases show.
        check<SourceStatus>({ { R"("connected")", "unknown variant `connected`, expected `Connected` or `Disconnected`" } });
        check<AudioSampleChannelLayout>({
            { R"({"Custom":6})", R"(ok {"Custom":6})" },
            { R"({"Custom":-1})", "invalid value: integer `-1`, expected u32" },
            { R"("mono")", "unknown variant `mono`, expected one of `Mono`, `Stereo`, `Custom`" },
        });
        // The resolution is a fixed pair, and its length errors differ from a struct's and from
        // each other: one element too many and one too few have separate wordings. The framerate
        // case stops after 29.97, so whatever follows those digits is not compared.
        check<SupportedSourceConfiguration>({
            { R"({"Camera":{"resolution":[1280,720],"framerate":29.97}})",
                R"(ok {"Camera":{"resolution":[1280,720],"framerate":29.97)" },
            { R"({"Camera":{"resolution":[1,2,3],"framerate":30}})", "invalid length 3, expected fewer elements in array" },
            { R"({"Camera":{"resolution":[1],"framerate":30}})", "invalid length 1, expected a tuple of size 2" },
        });
        // A frame rate that is not finite is written as null, which does not read back.
        auto infinite = json::to_text(SupportedSourceConfiguration(
            supported_configuration::Camera { { 1, 1 }, std::numeric_limits<float>::infinity() }));
        EXPECT_EQ(infinite, R"({"Camera":{"resolution":[1,1],"framerate":null}})");
        EXPECT_FALSE(json::from_text<SupportedSourceConfiguration>(infinite));
        // The origin may be negative, here x = -1, and the fields are written in declared order.
        EXPECT_EQ(json::to_text(ScreenCaptureRegion { -1, 2, 3, 4 }), R"({"x":-1,"y":2,"width":3,"height":4})");
    }

    // A rendered layer's box matches its keys byte for byte and in any order;
    // a key that names no field is skipped, so a field spelt another way
    // counts as absent.
    TEST(PacketJson, LayerBoxKeys)
    {
        using namespace capture;
        // The first case gives the keys in reverse with an unknown "opacity" among them, and the
        // output is back in declared order without it. The origin may be negative, as -10 shows,
        // but the border radius is unsigned, so -2 is refused.
        check<LayerBoundingBox>({
            { R"({"hide_on_cursor_overlap":true,"opacity":1,"border_radius":12,"height":200,"width":300,"y":20,"x":-10,"layer":"camera"})",
                R"(ok {"layer":"camera","x":-10,"y":20,"width":300,"height":200,"border_radius":12,"hide_on_cursor_overlap":true})" },
            { R"({"layer":"l","x":0,"y":0,"width":1,"height":1,"borderRadius":4,"hide_on_cursor_overlap":false})",
                "missing field `border_radius`" },
            { R"({"layer":"l","x":0,"y":0,"width":1,"height":1,"border_radius":4,"Hide_on_cursor_overlap":true})",
                "missing field `hide_on_cursor_overlap`" },
            { R"(["l",0,0,1,1,-2,false])", "invalid value: integer `-2`, expected u32" },
        });
        // Layers may be arrays inside an object, and the unknown "frame" key is skipped at this
        // level too.
        check<VideoMetadata>({
            { R"({"layers":[["camera",-10,20,300,200,12,true]],"frame":1})",
                R"(ok {"layers":[{"layer":"camera","x":-10,"y":20,"width":300,"height":200,"border_radius":12,"hide_on_cursor_overlap":true}]})" },
            { "null", "invalid type: null, expected struct VideoMetadata" },
        });
    }

}
}
