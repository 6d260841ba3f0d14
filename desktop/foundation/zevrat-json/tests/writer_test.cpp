// The compact writer's bytes, the pretty writer and the debug printer.

#include "test_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace zevrat::json;
using namespace test_types;

// Each value goes through the JSON writer and the debug printer side by side, because the two
// share most forms but not all: they leave positional notation at different small magnitudes, and
// only the debug text can name a value that is not finite.
TEST(Writer, FloatForms)
{
    struct Case {
        double value;
        std::string_view json;
        std::string_view debug;
    };
    // The rows sit on both sides of each change of notation. JSON still writes 0.00001 in full and
    // turns to an exponent at 1e-6, while debug text already does so at 1e-5 and keeps 0.0001.
    // Upwards both write 1e15 with all its digits and switch at 1e16. A whole number keeps its
    // ".0", so it stays recognisable as a float, and negative zero keeps its sign.
    Case const cases[] = {
        { 1.0, "1.0", "1.0" },
        { 0.5, "0.5", "0.5" },
        { 0.0, "0.0", "0.0" },
        { -0.0, "-0.0", "-0.0" },
        { 0.00001, "0.00001", "1e-5" },
        { 0.0001, "0.0001", "0.0001" },
        { 0.000001, "1e-6", "1e-6" },
        { 0.00000015, "1.5e-7", "1.5e-7" },
        { 9999999999999998.0, "9999999999999998.0", "9999999999999998.0" },
        { 1e15, "1000000000000000.0", "1000000000000000.0" },
        { 1e16, "1e16", "1e16" },
        { 1.5e300, "1.5e300", "1.5e300" },
        { 0.1, "0.1", "0.1" },
        { -2.5, "-2.5", "-2.5" },
        { 123456.789, "123456.789", "123456.789" },
        { 5e-324, "5e-324", "5e-324" },
        { std::numeric_limits<double>::infinity(), "null", "inf" },
        { -std::numeric_limits<double>::infinity(), "null", "-inf" },
        { std::nan(""), "null", "NaN" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        std::string json;
        write_f64(json, c.value);
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(debug_text(c.value), c.debug);
    }
    std::string f32;
    // The digits must be the shortest for a float, not for a double: 0.1f widened to double would
    // need 0.10000000149011612 to be told from its neighbours.
    write_f32(f32, 0.1f);
    EXPECT_EQ(f32, "0.1");
}

TEST(Writer, IntegersAndStrings)
{
    // Bytes have to come out as numbers, not as characters. The values stand at each change in
    // digit count: 9 to 10 and 99 to 100.
    EXPECT_EQ(to_text(std::vector<std::uint8_t> { 0, 9, 10, 99, 100, 255 }), "[0,9,10,99,100,255]");
    // INT64_MIN has no positive counterpart in 64 signed bits, so a writer that merely negates the
    // value before taking its digits would overflow here.
    EXPECT_EQ(to_text(std::vector<std::int64_t> { INT64_MIN, -1, 0, INT64_MAX }),
        "[-9223372036854775808,-1,0,9223372036854775807]");
    EXPECT_EQ(to_text(std::vector<std::uint64_t> { UINT64_MAX }), "[18446744073709551615]");
    EXPECT_EQ(to_text(std::vector<std::string> {}), "[]");
    EXPECT_EQ(to_text(std::vector<std::string> { "a", "b" }), R"(["a","b"])");
    // Only quotes, backslashes and control bytes are escaped; the slash, 0x7F
    // and non-ASCII stay as they are.
    EXPECT_EQ(to_text(std::string("\t\"é\x01/\x7f\\\b\f\n\r\x1f")), "\"\\t\\\"é\\u0001/\x7f\\\\\\b\\f\\n\\r\\u001f\"");
}

TEST(Writer, RecordsInDeclarationOrderValuesSorted)
{
    Clip clip { "c1", "m1", 1.0, std::nullopt };
    EXPECT_EQ(to_text(clip), R"({"id":"c1","media":"m1","start_offset":1.0,"duration":null})");
    // Going through a value tree loses the declaration order: "duration" moves from last to first,
    // since the tree made by `to_value` has its keys in byte order.
    EXPECT_EQ(to_text(to_value(clip)), R"({"duration":null,"id":"c1","media":"m1","start_offset":1.0})");

    // The tag is written ahead of the fields in direct text, yet "error" sorts before "kind", so
    // the tree puts it behind. The tag's text is "Error" although the C++ type is `Failed`.
    MediaStatus failed = Failed { "x" };
    EXPECT_EQ(to_text(failed), R"({"kind":"Error","error":"x"})");
    EXPECT_EQ(to_text(to_value(failed)), R"({"error":"x","kind":"Error"})");
    // A float that is not finite is written as null and does not read back.
    MediaStatus broken = Recovering { std::nan("") };
    EXPECT_EQ(to_text(broken), R"({"kind":"Recovering","progress":null})");
    auto back = from_text<MediaStatus>(to_text(broken));
    ASSERT_FALSE(back.has_value());
    // The null fills columns 33 to 36 of the 37-character text, so the reported column 37 is the
    // closing brace just after the refused value.
    EXPECT_EQ(back.error().to_string(), "invalid type: null, expected f64 at line 1 column 37");
}

// Maps keyed by id are written in key order, so equal maps give equal bytes.
TEST(Writer, IdMapsInKeyOrder)
{
    Holder holder;
    // "b" goes in before "a", so the expected order cannot come from insertion.
    holder.clips["b"] = Clip { "b", "m", 0, 2.0 };
    holder.clips["a"] = Clip { "a", "m", 0, {} };
    holder.resolution = { 1920, 1080 };
    EXPECT_EQ(to_text(holder),
        R"({"sources":[],"clips":{"a":{"id":"a","media":"m","start_offset":0.0,"duration":null},)"
        R"("b":{"id":"b","media":"m","start_offset":0.0,"duration":2.0}},"resolution":[1920,1080],"time":null})");
}

// Asked for sorted keys, the codecs write every object's members in byte
// order: the text that parsing (which sorts) and writing again gives, with
// every key handed to the sink in order. Nothing else changes.
template<typename T> void expect_sorted_by_codecs(std::string_view name, T const& value)
{
    SCOPED_TRACE(name);
    std::string out;
    TextSink sink(out, KeyOrder::Sorted);
    Codec<T>::write(sink, value);
    EXPECT_TRUE(sink.keys_in_order());
    // The expectation is built from the unsorted writer: its text is parsed, which sorts the
    // members at every depth, and written again. Any difference in a number, an escape or a null
    // would therefore show up too, not just a misplaced key.
    EXPECT_EQ(out, to_text(parse(to_text(value)).value()));
}

TEST(Writer, SortedKeysFromTheCodecs)
{
    expect_sorted_by_codecs("record", Clip { "c1", "m1", 1.0, std::nullopt });
    expect_sorted_by_codecs("internal tag among the fields", MediaStatus { Failed { "x" } });
    expect_sorted_by_codecs("internal tag after the fields", Scope { ClipScope { "c", "p" } });
    expect_sorted_by_codecs("internal tag alone", MediaStatus { Ready {} });
    expect_sorted_by_codecs("external struct variant", SourceConfiguration { Camera { 1, 2, 3 } });
    expect_sorted_by_codecs("external newtype", ServiceMessage { Register { 7 } });
    Holder holder;
    holder.clips["b"] = Clip { "b", "m", 0, 2.0 };
    holder.clips["a"] = Clip { "a", "m", 0, {} };
    holder.time = Time { 5, 1000 };
    expect_sorted_by_codecs("maps, pairs and options", holder);
    TakePatch patch;
    patch.ended_at.present = true;
    patch.clips_linsert = { { 1, Clip { "c", "m", 1, {} } } };
    expect_sorted_by_codecs("unchanged nullable key left out", patch);
    // The payload comes from `parse`, whose tree is already sorted. A tree from `parse_buffered`
    // keeps the written order and would fail the `keys_in_order` check.
    expect_sorted_by_codecs("sorted value tree", ServiceMessage { Payload { parse(R"({"b":{"d":1,"c":[{"f":0,"e":1}]},"a":[]})").value() } });
    expect_sorted_by_codecs("nested tagged values", Tree { Branch { { Tree { Leaf {} }, Tree { Branch {} } } } });
}

// Keys that reach the sink out of order (a hand-written codec, a value tree
// in written order) are noticed: the caller sorts that text afterwards.
TEST(Writer, SortedSinkNoticesKeysOutOfOrder)
{
    // Runs a sequence of sink calls on a fresh sorted sink and returns only its verdict; the text
    // itself is dropped.
    auto in_order = [](auto const& write) {
        std::string out;
        TextSink sink(out, KeyOrder::Sorted);
        write(sink);
        return sink.keys_in_order();
    };
    // Order is judged within one object at a time. The inner "z" does not make the following "b"
    // late, and the two objects in the array start afresh, so "y" in the first may be followed by
    // "x" in the second.
    EXPECT_TRUE(in_order([](TextSink& k) {
        k.begin_object();
        k.key("a");
        k.begin_object();
        k.key("z");
        k.null();
        k.end_object();
        k.key("b");
        k.begin_array();
        k.begin_object();
        k.key("y");
        k.null();
        k.end_object();
        k.begin_object();
        k.key("x");
        k.null();
        k.end_object();
        k.end_array();
        k.end_object();
    }));
    // Closing the inner object has to bring back the outer object's last key. If "b" were
    // forgotten there, the late "a" would pass unnoticed.
    EXPECT_FALSE(in_order([](TextSink& k) {
        k.begin_object();
        k.key("b");
        k.begin_object();
        k.end_object();
        k.key("a");
        k.null();
        k.end_object();
    }));
    // A repeated key counts as out of order, so keys must strictly increase. Parsing keeps just
    // the last of equal keys, which means such text still needs the later sorting pass.
    EXPECT_FALSE(in_order([](TextSink& k) {
        k.begin_object();
        k.key("a");
        k.null();
        k.key("a");
        k.null();
        k.end_object();
    }));
    // The offending pair, "c" before "b", lies inside an object within an object within an array,
    // so the check has to reach through the whole tree. The same text read by `parse` passes,
    // because its members were sorted on reading.
    EXPECT_FALSE(in_order([](TextSink& k) { k.json(parse_buffered(R"([{"a":{"c":1,"b":2}}])").value()); }));
    EXPECT_TRUE(in_order([](TextSink& k) { k.json(parse(R"([{"a":{"c":1,"b":2}}])").value()); }));
    // The plain sink is never asked.
    std::string out;
    TextSink plain(out);
    Codec<Clip>::write(plain, Clip { "c1", "m1", 1.0, std::nullopt });
    EXPECT_EQ(out, R"({"id":"c1","media":"m1","start_offset":1.0,"duration":null})");
}

TEST(Writer, ExternallyTagged)
{
    EXPECT_EQ(
        to_text(IpcExternalMessage { RequestOpenDeepLink { "" } }), R"({"RequestOpenDeepLink":{"deep_link":""}})");
    // The variant's shape decides its JSON: without fields it is a bare string, with one field an
    // object holding that field directly, with two an object holding an array of them.
    EXPECT_EQ(to_text(ServiceMessage { ReadyMessage {} }), R"("Ready")");
    EXPECT_EQ(to_text(ServiceMessage { Register { 7 } }), R"({"Register":7})");
    EXPECT_EQ(to_text(ServiceMessage { StartRecording { { "a" }, 2 } }), R"({"StartRecording":[["a"],2]})");
    // The array here is the single field itself, a list of floats; a wrapped field list would read
    // [[0.5,1.0]].
    EXPECT_EQ(to_text(AudioData { Owned { { 0.5f, 1.0f } } }), R"({"Owned":[0.5,1.0]})");
}

TEST(Writer, PrettyText)
{
    auto value = parse_buffered(R"({"a":[1,{"b":null}],"c":{},"d":[]})");
    ASSERT_TRUE(value.has_value());
    // Empty objects and arrays stay closed on one line, and no newline follows the last brace.
    EXPECT_EQ(to_pretty_text(*value),
        "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(Writer, DebugText)
{
    EXPECT_EQ(debug_text(RootScope {}), "RootScope");
    // A `Scope` alternative shows both the variant name and the type it holds, whereas the
    // `MediaStatus` alternatives below show the variant name with their fields directly behind it.
    EXPECT_EQ(debug_text(Scope { RootScope {} }), "Root(RootScope)");
    EXPECT_EQ(debug_text(Scope { ClipScope { "c", "p" } }), R"(Clip(ClipScope { clip_id: "c", project_id: "p" }))");
    EXPECT_EQ(debug_text(MediaStatus { Ready {} }), "Ready");
    EXPECT_EQ(debug_text(MediaStatus { Recovering { 0.5 } }), "Recovering { progress: 0.5 }");
    EXPECT_EQ(debug_text(Clip { "a\"\\\n\t\r", "m", 1, 2 }),
        R"(Clip { id: "a\"\\\n\t\r", media: "m", start_offset: 1.0, duration: Some(2.0) })");
    // The bytes CC 81 encode U+0301, a combining accent that would attach to the character before
    // it, so debug text escapes it by code point. The JSON writer leaves non-ASCII and 0x7F alone.
    EXPECT_EQ(debug_text(std::string("\x01\xcc\x81\x7f")), R"("\u{1}\u{301}\u{7f}")");
    Holder holder;
    EXPECT_EQ(debug_text(holder), "Holder { sources: [], clips: {}, resolution: (0, 0), time: None }");
    holder.sources = { "s" };
    holder.clips["k"] = Clip { "k", "m", 0, {} };
    // The alternate form indents by four spaces and puts a comma after every member, the last one
    // included; the pair is spread over lines as well. The outermost brace has no comma.
    EXPECT_EQ(debug_text_alternate(holder),
        "Holder {\n"
        "    sources: [\n"
        "        \"s\",\n"
        "    ],\n"
        "    clips: {\n"
        "        \"k\": Clip {\n"
        "            id: \"k\",\n"
        "            media: \"m\",\n"
        "            start_offset: 0.0,\n"
        "            duration: None,\n"
        "        },\n"
        "    },\n"
        "    resolution: (\n"
        "        0,\n"
        "        0,\n"
        "    ),\n"
        "    time: None,\n"
        "}");
    EXPECT_EQ(debug_text(ServiceMessage { StartRecording { { "a" }, 2 } }), R"(StartRecording(["a"], 2))");
    EXPECT_EQ(debug_text(ServiceMessage { Register { 7 } }), "Register(7)");
}

// Canonical text reads and writes back byte for byte.
TEST(Writer, RoundTripsAreByteIdentical)
{
    std::string_view const values[] = {
        R"({"b":[1,-2,3.5,1e16,1.5e-7,true,false,null,"x\"\\\n\u0001é/"],"a":{}})",
        R"([[],{},"",0,18446744073709551615,-9223372036854775808])",
    };
    for (auto text : values) {
        // The buffered parse is needed because "b" stands before "a" in the first text, and
        // `parse` would swap them. The second text holds the largest unsigned and the smallest
        // signed 64-bit integers, which a detour through double would round.
        auto value = parse_buffered(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(to_text(*value), text);
    }
    // Typed text survives only if its keys already stand in declaration order and its map keys are
    // sorted, since the writer takes the order from the type, not from what was read.
    std::string_view const typed[] = {
        R"({"sources":["a","b"],"clips":{"x":{"id":"x","media":"m","start_offset":0.25,"duration":3.0}},"resolution":[1,2],"time":{"value":-5,"timescale":1000}})",
    };
    for (auto text : typed) {
        auto holder = from_text<Holder>(text);
        ASSERT_TRUE(holder.has_value()) << holder.error().to_string();
        EXPECT_EQ(to_text(*holder), text);
    }
}

// A path is written as text whatever its bytes and read back to the same
// bytes; a UTF-8 path is written as it is.
TEST(Writer, PathsKeepTheirBytes)
{
    std::vector<std::filesystem::path> paths { "/tmp/\xc3\xa9", "/tmp/\xff" };
    auto text = try_to_text(paths);
    ASSERT_TRUE(text.has_value()) << text.error().to_string();
    // The lone byte FF is not valid UTF-8 and becomes EF 9F BF, which is U+F7FF, a private use
    // character whose low eight bits are the original byte. A replacement character would have
    // lost it, and the comparison after reading back would fail.
    EXPECT_EQ(*text, "[\"/tmp/\xc3\xa9\",\"/tmp/\xef\x9f\xbf\"]");
    auto back = from_text<std::vector<std::filesystem::path>>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, paths);
}

// Names from outside are shown as text: each broken sequence, as far as a
// decoder gets into it, becomes one U+FFFD.
TEST(Writer, LossyUtf8)
{
    struct Case {
        std::string_view name, bytes, expected;
    };
    // How many marks appear depends on where a sequence first becomes impossible. F0 9F 98 is a
    // valid beginning, so all three bytes give one mark. E0 must be followed by A0 to BF, ED by 80
    // to 9F and F4 by 80 to 8F, so in those rows the lead byte fails alone and each remaining
    // continuation byte gets its own mark. Literals are split before "b" because a hex escape
    // would swallow it as another digit.
    constexpr Case cases[] = {
        { "well-formed unchanged", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80" },
        { "stray byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b" },
        { "truncated four-byte sequence is one unit", "\xF0\x9F\x98" "x", "\xEF\xBF\xBD" "x" },
        { "lone continuation bytes", "\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "overlong form byte by byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "surrogate byte by byte", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "above U+10FFFF byte by byte", "\xF4\x90\x80\x80",
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "cut at the end", "ok\xE2\x82", "ok\xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lossy_utf8(c.bytes), c.expected);
    }
}
