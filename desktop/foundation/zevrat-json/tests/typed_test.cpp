// The typed readers on their three roads: parsed values, buffered values and
// JSON text, with the exact error texts of each.

#include "test_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace zevrat::json;
using namespace test_types;

namespace {

// "ok: <debug text>" or the error text; the input is parsed for the value roads.
template<typename T> std::string read_on(Road road, std::string_view input)
{
    // Both branches below either assign the result or return, so this placeholder error never
    // reaches a test. It only gives the variable a state to start from.
    zevrat::Result<T> result = zevrat::Error("unset");
    // The text road hands the raw input to the reader, so syntax faults and positions belong to
    // what is tested. The other two roads need a value first and carry no position in their
    // errors.
    if (road == Road::Text) {
        result = from_text<T>(input);
    } else {
        // The two parsers do not give equal values. A buffered value keeps repeated keys and the
        // order of the text, while a parsed one merges repeats and meets keys in byte order, so
        // one input can give two different errors.
        auto value = road == Road::Parsed ? parse(input) : parse_buffered(input);
        // A typing slip in a test's JSON gets its own prefix here, so a parse error cannot be
        // mistaken for an error of the typed reader.
        if (!value)
            return "bad test input: " + value.error().to_string();
        result = road == Road::Parsed ? from_value<T>(std::move(*value)) : from_buffered<T>(std::move(*value));
    }
    if (!result)
        return result.error().to_string();
    return "ok: " + debug_text(*result);
}

// The views own nothing. They point at string literals, which live for the whole program; a row
// built from a temporary string would dangle.
struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
};

// The type read must be named at the call, since no argument carries it. EXPECT rather than ASSERT
// lets the remaining rows run after a mismatch, and the trace tells which row failed.
template<typename T> void check(Road road, std::initializer_list<Case> cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_on<T>(road, c.input), c.expected) << c.input;
    }
}

constexpr auto P = Road::Parsed;
constexpr auto B = Road::Buffered;
// In the templates of this file a parameter named T hides this constant, so code inside them has
// to spell out Road::Text. The short form works only in the test bodies.
constexpr auto T = Road::Text;

}

TEST(ParsedValues, RecordsInBothForms)
{
    // The array form goes by position, value first and timescale second. Elements are read before
    // the length is judged: in [5,"x",7] the string fails as the second element, so the surplus
    // third one is never reported. Keys match by exact case, so "Value" counts as an unknown key
    // and `value` is then missing.
    check<Time>(P,
        {
            { "array form", "[5,1000]", "ok: Time { value: 5, timescale: 1000 }" },
            { "object form ignores unknown keys", R"({"timescale":1000,"value":5,"extra":[1]})",
                "ok: Time { value: 5, timescale: 1000 }" },
            { "empty array", "[]", "invalid length 0, expected struct Time with 2 elements" },
            { "short array", "[5]", "invalid length 1, expected struct Time with 2 elements" },
            { "long array", "[5,1000,7]", "invalid length 3, expected fewer elements in array" },
            { "element error before length", R"([5,"x",7])", R"(invalid type: string "x", expected i32)" },
            { "number", "5", "invalid type: integer `5`, expected struct Time" },
            { "float", "1e20", "invalid type: floating point `1e20`, expected struct Time" },
            { "whole float", "1.0", "invalid type: floating point `1.0`, expected struct Time" },
            { "null", "null", "invalid type: null, expected struct Time" },
            { "escaped string", R"("a\"b\\")", R"(invalid type: string "a\"b\\", expected struct Time)" },
            { "missing field", R"({"value":5})", "missing field `timescale`" },
            { "case differs", R"({"Value":5,"timescale":1})", "missing field `value`" },
        });
    // An optional field may be left out of the object form, but in the array form its place must
    // still be filled. ["c","m",1] fails with length 3 of 4, and the same array with a closing
    // null reads as None.
    check<Clip>(P,
        {
            { "optional element null", R"(["c","m",1,null])",
                R"(ok: Clip { id: "c", media: "m", start_offset: 1.0, duration: None })" },
            { "optional element left out", R"(["c","m",1])", "invalid length 3, expected struct Clip with 4 elements" },
            { "optional member absent", R"({"id":"c","media":"m","start_offset":1})",
                R"(ok: Clip { id: "c", media: "m", start_offset: 1.0, duration: None })" },
            { "optional of the wrong kind", R"({"id":"c","media":"m","start_offset":1,"duration":"x"})",
                R"(invalid type: string "x", expected f64)" },
        });
    // A record without fields still checks the kind of its input: an object passes whatever its
    // keys, an array passes only when empty, and null is refused.
    check<WizardDialog>(P,
        {
            { "empty array", "[]", "ok: WizardDialog" },
            { "any object", R"({"a":[1,2]})", "ok: WizardDialog" },
            { "non-empty array", "[0]", "invalid length 1, expected fewer elements in array" },
            { "null", "null", "invalid type: null, expected struct WizardDialog" },
        });
    // The optional takes the null itself, so it never reaches the record reader, which refuses
    // null in the table for Time above.
    check<std::optional<Time>>(P, { { "optional structure null", "null", "ok: None" } });
}

TEST(ParsedValues, Scalars)
{
    // A number outside the range is an "invalid value", while another kind is an "invalid type".
    // 4294967295 is the largest u32 and one more fails. A float is refused even when whole, so 2.0
    // does not read as 2. Errors of an element come through the list unchanged, with no index
    // added.
    check<std::vector<std::uint32_t>>(P,
        {
            { "u32 range", "[0,4294967295]", "ok: [0, 4294967295]" },
            { "u32 too large", "[4294967296]", "invalid value: integer `4294967296`, expected u32" },
            { "u32 negative", "[-1]", "invalid value: integer `-1`, expected u32" },
            { "u32 whole float", "[2.0]", "invalid type: floating point `2.0`, expected u32" },
            { "u32 string", R"(["1"])", R"(invalid type: string "1", expected u32)" },
        });
    check<std::vector<std::uint8_t>>(P, { { "u8 range", "[256]", "invalid value: integer `256`, expected u8" } });
    check<std::vector<std::int32_t>>(P,
        {
            { "i32 bounds", "[-2147483648,2147483647]", "ok: [-2147483648, 2147483647]" },
            { "i32 too small", "[-2147483649]", "invalid value: integer `-2147483649`, expected i32" },
        });
    // 9223372036854775808 is 2^63, one above the largest i64. The message must show it exactly, so
    // it may not pass through a signed or floating type on the way.
    check<std::vector<std::int64_t>>(P,
        { { "i64 too large", "[9223372036854775808]", "invalid value: integer `9223372036854775808`, expected i64" } });
    check<std::vector<std::uint64_t>>(P, { { "u64 negative", "[-5]", "invalid value: integer `-5`, expected u64" } });
    check<std::vector<Usize>>(P, { { "usize float", "[1.5]", "invalid type: floating point `1.5`, expected usize" } });
    // Conversion goes one way: integers widen to f64, here 3 to 3.0, though the integer readers
    // above refuse floats. A string of digits is no number for either.
    check<std::vector<double>>(P,
        {
            { "f64 from integers", "[3,-3,0.5]", "ok: [3.0, -3.0, 0.5]" },
            { "f64 string", R"(["3"])", R"(invalid type: string "3", expected f64)" },
        });
    check<std::vector<float>>(P, { { "f32 list", "[1,0.5,-2]", "ok: [1.0, 0.5, -2.0]" } });
    check<std::vector<bool>>(P,
        {
            { "boolean from number", "[1]", "invalid type: integer `1`, expected a boolean" },
            { "boolean from null", "[null]", "invalid type: null, expected a boolean" },
        });
    check<std::filesystem::path>(P, { { "path from number", "5", "invalid type: integer `5`, expected path string" } });
    // A newtype leaves no trace in the JSON or in the errors: the inner string is read directly,
    // and a wrong kind is reported as "expected a string" without the name LSeq.
    check<LSeq>(P,
        {
            { "newtype reads its value", R"("a0")", R"(ok: LSeq("a0"))" },
            { "newtype wrong kind", "[]", "invalid type: sequence, expected a string" },
        });
}

TEST(ParsedValues, ListsMapsPairs)
{
    // One bad element fails the whole list, and the caller gets no partial result. An empty object
    // is not taken for an empty list.
    check<std::vector<std::string>>(P,
        {
            { "empty list", "[]", "ok: []" },
            { "list from object", "{}", "invalid type: map, expected a sequence" },
            { "third element wrong", R"(["a","b",3])", "invalid type: integer `3`, expected a string" },
        });
    // Keys are kept as they stand, the empty key included. A null value is handed to the reader of
    // the value type and fails there; it does not mean that the key is absent.
    check<IdMap<std::string>>(P,
        {
            { "map from array", "[]", "invalid type: sequence, expected a map" },
            { "map value null", R"({"a":null})", "invalid type: null, expected a string" },
            { "map keys unchanged", R"({"b":"1","":"2"})", R"(ok: {"": "2", "b": "1"})" },
        });
    // A pair must have exactly two elements. Too few are reported against the "tuple of size 2",
    // while too many give the same text as a record's overlong array.
    check<std::pair<std::uint32_t, std::uint32_t>>(P,
        {
            { "pair", "[1920,1080]", "ok: (1920, 1080)" },
            { "pair short", "[1920]", "invalid length 1, expected a tuple of size 2" },
            { "pair empty", "[]", "invalid length 0, expected a tuple of size 2" },
            { "pair long", "[1920,1080,60]", "invalid length 3, expected fewer elements in array" },
            { "pair from number", "5", "invalid type: integer `5`, expected a tuple of size 2" },
        });
}

namespace {

// A large element type, to see how much room a list reserves ahead.
struct Bulky {
    std::uint32_t id = 0;
    // The padding brings the size to 4 + 4092 = 4096 bytes, which makes 1 MiB hold exactly 256
    // elements. It is left out of the description below, so an array form has one element, the id.
    char padding[4092] {};
};

}

// The specialisation has to stand outside the unnamed namespace, because only a namespace
// enclosing zevrat::json may hold it. It must also come before the first use that would
// instantiate Describe for this type.
template<> struct zevrat::json::Describe<Bulky> {
    static constexpr auto def = record("Bulky", field("id", &Bulky::id));
};

// A list reserves room from the array's length, but never more than 1 MiB of
// elements up front; an array longer than that still reads whole and in order.
TEST(ParsedValues, ListReserveIsCapped)
{
    // With 4096 bytes an element this comes to 1048576 / 4096 = 256 elements.
    constexpr std::size_t cap = (std::size_t(1) << 20) / sizeof(Bulky);

    // 20000 elements would be 80 MiB reserved ahead; the first one fails.
    Array nulls;
    for (int i = 0; i < 20000; ++i)
        nulls.push_back(Value());
    Value long_array(std::move(nulls));
    // The codec is called directly because from_value returns only an error when it fails. Here
    // the vector stays in the test's hands, so its capacity can be looked at after the failed
    // read; the error itself is left in the source.
    ValueSource source(long_array, Road::Parsed);
    std::vector<Bulky> out;
    EXPECT_FALSE(Codec<std::vector<Bulky>>::read(source, out));
    EXPECT_EQ(source.error().message, "invalid type: null, expected struct Bulky");
    // The read stops at the first element, so the capacity seen here comes from the reserve made
    // ahead and not from growth while reading.
    EXPECT_LE(out.capacity(), cap);

    Array ids;
    // This makes 256 + 44 = 300 elements, so the vector has to grow beyond its first reserve. Each
    // one is the array form [i], and the ids run from 0 to 299, which lets the first and last show
    // that order survived the growth.
    for (std::uint32_t i = 0; i < cap + 44; ++i)
        ids.push_back(Value(Array { Value(i) }));
    auto read = from_value<std::vector<Bulky>>(Value(std::move(ids)));
    // These two checks are ASSERTs because the lines after them look into the result and at its
    // ends, which would be undefined for a failed read or an empty list.
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->size(), cap + 44);
    EXPECT_EQ(read->front().id, 0u);
    EXPECT_EQ(read->back().id, cap + 43);
}

// Keys of a parsed value are met in byte order, so the first fault in key
// order wins; a buffered value meets them in text order.
TEST(ParsedValues, KeyOrderDecidesTheFirstFault)
{
    // Both members are wrong. "interaction" sorts before "kind", so the parsed road reports the
    // boolean first, while the buffered road follows the text and reports the 5.
    std::string_view input = R"({"kind":5,"interaction":true})";
    EXPECT_EQ(read_on<Envelope>(P, input), "invalid type: boolean `true`, expected u32");
    EXPECT_EQ(read_on<Envelope>(B, input), "invalid type: integer `5`, expected internally tagged enum MediaStatus");
    // A missing field can be known only when the keys have run out, so it loses to any fault in a
    // key that is present. Here the two other keys read well and the absence is reported; in the
    // next check `kind` is fine and the float decides.
    EXPECT_EQ(read_on<Envelope>(P, R"({"source_window":1,"transaction":null})"), "missing field `kind`");
    EXPECT_EQ(read_on<Envelope>(P, R"({"kind":{"kind":"Ready"},"transaction":1.0})"),
        "invalid type: floating point `1.0`, expected u32");
}

TEST(ExternallyTagged, ParsedValues)
{
    // The single key names the variant and its value holds the content. The number of keys is
    // checked before either is read: with two keys the empty first content would otherwise give a
    // missing `project_path`. On the value roads a struct variant takes only an object as content,
    // while unknown keys inside it are ignored.
    check<IpcExternalMessage>(P,
        {
            { "named fields, other key ignored", R"({"RequestOpenProject":{"project_path":"/p","x":1}})",
                R"(ok: RequestOpenProject { project_path: "/p" })" },
            { "missing field", R"({"RequestOpenProject":{}})", "missing field `project_path`" },
            { "field of wrong kind", R"({"RequestOpenProject":{"project_path":5}})",
                "invalid type: integer `5`, expected a string" },
            { "bare name of struct variant", R"("RequestOpenProject")",
                "invalid type: unit variant, expected struct variant" },
            { "array content", R"({"RequestOpenProject":["/p"]})", "invalid type: sequence, expected struct variant" },
            { "empty object", "{}", "invalid value: map, expected map with a single key" },
            { "two keys", R"({"RequestOpenProject":{},"RequestOpenDeepLink":{}})",
                "invalid value: map, expected map with a single key" },
            { "number", "7", "invalid type: integer `7`, expected string or map" },
            { "case differs", R"({"RequestOpenproject":{}})",
                "unknown variant `RequestOpenproject`, expected `RequestOpenProject` or `RequestOpenDeepLink`" },
        });
    // The shape of a variant decides what may follow its name. A unit variant takes the bare name
    // or a null; the others need content, so their bare name is refused as a "unit variant". An
    // empty tuple array has an error text of its own, unlike a short one. Messages use the name
    // from the description, ServiceIpcMessage, not the C++ type name.
    check<ServiceMessage>(P,
        {
            { "unit by name", R"("Ready")", "ok: Ready" },
            { "unit with null", R"({"Ready":null})", "ok: Ready" },
            { "unit with content", R"({"Ready":1})", "invalid type: integer `1`, expected unit" },
            { "newtype", R"({"Register":7})", "ok: Register(7)" },
            { "newtype bare", R"("Register")", "invalid type: unit variant, expected newtype variant" },
            { "newtype negative", R"({"Register":-1})", "invalid value: integer `-1`, expected u32" },
            { "payload keeps any value", R"({"Payload":{"b":[1],"a":null}})", R"(ok: Payload({"a":null,"b":[1]}))" },
            { "tuple", R"({"StartRecording":[["a"],2]})", R"(ok: StartRecording(["a"], 2))" },
            { "tuple empty", R"({"StartRecording":[]})",
                "invalid type: null, expected tuple variant ServiceIpcMessage::StartRecording" },
            { "tuple short", R"({"StartRecording":[["a"]]})",
                "invalid length 1, expected tuple variant ServiceIpcMessage::StartRecording with 2 elements" },
            { "tuple long", R"({"StartRecording":[["a"],1,2]})", "invalid length 3, expected fewer elements in array" },
            { "tuple from object", R"({"StartRecording":{}})", "invalid type: map, expected tuple variant" },
            { "tuple bare", R"("StartRecording")", "invalid type: unit variant, expected tuple variant" },
            { "unknown", R"("ready")",
                "unknown variant `ready`, expected one of `Register`, `Ready`, `Payload`, `StartRecording`" },
        });
    // The content of a newtype variant goes whole to the reader of the wrapped type. So Shared
    // accepts the array form of its record, and a null fails there as a wrong kind instead of
    // standing for an empty variant.
    check<AudioData>(P,
        {
            { "owned samples", R"({"Owned":[0.5,1]})", "ok: Owned([0.5, 1.0])" },
            { "shared in array form", R"({"Shared":["s",1,2,3]})",
                R"(ok: Shared(SharedBufferRef { scope: "s", size: 1, index: 2, version: 3 }))" },
            { "shared null", R"({"Shared":null})", "invalid type: null, expected struct SharedBufferRef" },
            { "owned from object", R"({"Owned":{}})", "invalid type: map, expected a sequence" },
        });
    // The list of known names has three wordings: "one of" for several, "or" for exactly two, as
    // in the messages above, and this one for an enum with none.
    check<NoVariants>(P,
        {
            { "no variants, name", R"("x")", "unknown variant `x`, there are no variants" },
            { "no variants, key", R"({"k":1})", "unknown variant `k`, there are no variants" },
        });
}

// A tag in a value built by code may hold any bytes; the message shows the
// name as text, each broken sequence as U+FFFD.
TEST(ParsedValues, UnknownVariantNameShownAsText)
{
    // The literal is split because a hex escape takes all hex digits that follow, and "a" and "d"
    // are such digits. The byte FF cannot occur in UTF-8 and is shown as one U+FFFD, which is EF
    // BF BD in the expected text.
    auto internal = from_value<MediaStatus>(Value(Object { Member("kind", Value(std::string_view("Re\xFF" "ady"))) }));
    ASSERT_FALSE(internal);
    EXPECT_EQ(internal.error().to_string(),
        "unknown variant `Re\xEF\xBF\xBD" "ady`, expected one of `Recording`, `Ready`, `Recovering`, `Error`");
    // These are the first three bytes of a four-byte sequence. They count as one broken sequence
    // and give one replacement character, not three.
    auto external = from_value<IpcExternalMessage>(Value(std::string_view("\xF0\x9F\x98")));
    ASSERT_FALSE(external);
    EXPECT_EQ(external.error().to_string(),
        "unknown variant `\xEF\xBF\xBD`, expected `RequestOpenProject` or `RequestOpenDeepLink`");
}

TEST(ExternallyTagged, Text)
{
    check<ServiceMessage>(T,
        {
            { "bare unit", R"("Ready")", "ok: Ready" },
            { "unit with null", R"({"Ready":null})", "ok: Ready" },
            { "escaped name", R"("Re\u0061dy")", "ok: Ready" },
            { "unit misspelt null", R"({"Ready":nul})", "expected ident at line 1 column 13" },
            { "unit with value", R"({"Ready":1})", "invalid type: integer `1`, expected unit at line 1 column 10" },
            { "newtype bare", R"("Register")",
                "invalid type: unit variant, expected newtype variant at line 1 column 10" },
            { "newtype", R"({"Register":7})", "ok: Register(7)" },
            { "newtype negative", R"({"Register":-7})",
                "invalid value: integer `-7`, expected u32 at line 1 column 14" },
            { "second member", R"({"Payload":1,"x":2})", "expected value at line 1 column 12" },
            { "lower case", R"("ready")",
                "unknown variant `ready`, expected one of `Register`, `Ready`, `Payload`, `StartRecording` at line 1 "
                "column 7" },
            { "empty object", "{}", "expected value at line 1 column 2" },
            { "number", "7", "expected value at line 1 column 1" },
            { "number as key", "{7:1}", "invalid type: integer `7`, expected variant identifier at line 1 column 2" },
            { "open object", R"({"Ready":null)", "EOF while parsing an object at line 1 column 13" },
            { "tuple", R"({"StartRecording":[["a"],2]})", R"(ok: StartRecording(["a"], 2))" },
            { "trailing", R"("Ready" 1)", "trailing characters at line 1 column 9" },
        });
    // From text a struct variant may also be given by position, which the value roads refuse with
    // "expected struct variant". A missing field is placed at the brace closing the inner object,
    // column 25 here.
    check<IpcExternalMessage>(T,
        {
            { "fields by position", R"({"RequestOpenProject":["/p"]})",
                R"(ok: RequestOpenProject { project_path: "/p" })" },
            { "missing field", R"({"RequestOpenDeepLink":{}})", "missing field `deep_link` at line 1 column 25" },
        });
}

// An object may hold its tag anywhere; an array must hold it first, and the rest fills the fields
// by position. Lengths in the errors leave the tag out, so ["Recovering",0.5,7] counts 2 elements
// where 1 is expected. Without fields to fill, a unit variant ignores extra keys but still refuses
// extra elements.
TEST(InternallyTagged, BufferedValues)
{
    // On this road a tag may also be the variant's index in the declared order, so 1 is Ready and
    // 7 is outside 0 to 3. A negative number is no index at all and counts as a wrong kind. The
    // tag is judged as soon as it is met: an unknown first tag wins over the repeat after it.
    check<MediaStatus>(B,
        {
            { "unit object", R"({"kind":"Ready"})", "ok: Ready" },
            { "unit array", R"(["Ready"])", "ok: Ready" },
            { "unit ignores other keys", R"({"kind":"Ready","progress":"x","other":[1]})", "ok: Ready" },
            { "unit array with more", R"(["Ready",null])", "invalid length 1, expected 0 elements in sequence" },
            { "tag anywhere", R"({"progress":0.5,"kind":"Recovering"})", "ok: Recovering { progress: 0.5 }" },
            { "struct variant array", R"(["Recovering",0.5])", "ok: Recovering { progress: 0.5 }" },
            { "struct variant array short", R"(["Recovering"])",
                "invalid length 0, expected struct variant MediaStatus::Recovering with 1 element" },
            { "struct variant array long", R"(["Recovering",0.5,7])",
                "invalid length 2, expected 1 element in sequence" },
            { "struct variant missing field", R"({"kind":"Recovering"})", "missing field `progress`" },
            { "struct variant unknown key", R"({"kind":"Error","error":"x","y":1})", R"(ok: Error { error: "x" })" },
            { "field null", R"({"kind":"Recovering","progress":null})", "invalid type: null, expected f64" },
            { "empty object", "{}", "missing field `kind`" },
            { "empty array", "[]", "missing field `kind`" },
            { "tag key case", R"({"Kind":"Ready"})", "missing field `kind`" },
            { "unknown name", R"({"kind":"ready"})",
                "unknown variant `ready`, expected one of `Recording`, `Ready`, `Recovering`, `Error`" },
            { "index", R"({"kind":1})", "ok: Ready" },
            { "index in array", "[1]", "ok: Ready" },
            { "index out of range", R"({"kind":7})", "invalid value: integer `7`, expected variant index 0 <= i < 4" },
            { "negative index", R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier" },
            { "float tag", R"({"kind":6.0})", "invalid type: floating point `6.0`, expected variant identifier" },
            { "null tag", R"({"kind":null})", "invalid type: null, expected variant identifier" },
            { "boolean tag", R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier" },
            { "second tag", R"({"kind":"Ready","kind":"Recording"})", "duplicate field `kind`" },
            { "bad first tag wins", R"({"kind":"nope","kind":"Ready"})",
                "unknown variant `nope`, expected one of `Recording`, `Ready`, `Recovering`, `Error`" },
            { "bare string", R"("Ready")",
                R"(invalid type: string "Ready", expected internally tagged enum MediaStatus)" },
            { "null", "null", "invalid type: null, expected internally tagged enum MediaStatus" },
        });
    // A repeated field is noticed at its key, before the second value is read, so
    // "width":1,"width":"x" is a duplicate and not a wrong type. In the opposite order the bad
    // first value fails before the repeat is seen. When several fields are missing, the first in
    // declared order is named: width, though height is absent too.
    check<SourceConfiguration>(B,
        {
            { "array form", R"(["Camera",1280,720,30])", "ok: Camera { width: 1280, height: 720, framerate: 30.0 }" },
            { "object any order", R"({"framerate":30,"kind":"Camera","height":720,"width":1280})",
                "ok: Camera { width: 1280, height: 720, framerate: 30.0 }" },
            { "short", R"(["Camera",1280,720])",
                "invalid length 2, expected struct variant SourceConfiguration::Camera with 3 elements" },
            { "long", R"(["Camera",1280,720,30,1])", "invalid length 4, expected 3 elements in sequence" },
            { "first missing", R"({"kind":"Camera","framerate":30})", "missing field `width`" },
            { "duplicate", R"({"kind":"Camera","width":1,"width":"x"})", "duplicate field `width`" },
            { "value error before duplicate", R"({"kind":"Camera","width":"x","width":1})",
                R"(invalid type: string "x", expected i32)" },
            { "i32 from float", R"({"kind":"Camera","width":1280.5})",
                "invalid type: floating point `1280.5`, expected i32" },
            { "i32 range", R"({"kind":"Camera","width":3000000000})",
                "invalid value: integer `3000000000`, expected i32" },
            { "key case", R"({"kind":"Camera","Width":1,"height":1,"framerate":1})", "missing field `width`" },
            { "optional absent", R"({"kind":"Screen"})", "ok: Screen { region: None }" },
            { "optional element missing", R"(["Screen"])",
                "invalid length 0, expected struct variant SourceConfiguration::Screen with 1 element" },
            { "optional element null", R"(["Screen",null])", "ok: Screen { region: None }" },
        });
    // A variant wrapping a record reads the rest as that record, so errors name "struct ClipScope"
    // and not a struct variant. The tag is still left out of the count: ["Clip","c"] has length 1.
    check<Scope>(B,
        {
            { "wrapped record, array", R"(["Clip","c","p"])",
                R"(ok: Clip(ClipScope { clip_id: "c", project_id: "p" }))" },
            { "wrapped record without fields", R"({"kind":"Root","x":1})", "ok: Root(RootScope)" },
            { "wrapped missing field", R"({"kind":"Clip","clip_id":"c"})", "missing field `project_id`" },
            { "wrapped short", R"(["Clip","c"])", "invalid length 1, expected struct ClipScope with 2 elements" },
            { "wrapped empty record long", R"(["Root",1])", "invalid length 1, expected 0 elements in sequence" },
        });
}

TEST(InternallyTagged, ParsedValuesAndText)
{
    // Merging happens in the parser, so the later tag has already won when the reader starts and
    // no duplicate is left to report. Indices are refused here. Only the remainder follows the
    // buffered rules, as the wording "expected 1 element in sequence" shows.
    check<MediaStatus>(P,
        {
            { "index refused", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier" },
            { "repeated tag merged", R"({"kind":"Ready","kind":"Recording"})", "ok: Recording" },
            { "remainder read as buffered", R"(["Recovering",0.5,7])",
                "invalid length 2, expected 1 element in sequence" },
        });
    // A wrong field value is placed where the whole tagged object ends: on the second line the
    // string ends at column 14, but the error names the brace at column 15. Syntax errors keep
    // their own place, even inside a key that the variant ignores. A repeated tag is placed at the
    // end of its second key.
    check<MediaStatus>(T,
        {
            { "object", R"({"progress":0.25,"kind":"Recovering"})", "ok: Recovering { progress: 0.25 }" },
            { "index refused", R"({"kind":1})",
                "invalid type: integer `1`, expected variant identifier at line 1 column 9" },
            { "second tag", R"({"kind":"Ready","kind":"Error"})", "duplicate field `kind` at line 1 column 22" },
            { "unknown name", R"({"kind":"ready"})",
                "unknown variant `ready`, expected one of `Recording`, `Ready`, `Recovering`, `Error` at line 1 column "
                "15" },
            { "field error at the end of the value", "{\"kind\":\"Recovering\",\n\"progress\":\"x\"}",
                "invalid type: string \"x\", expected f64 at line 2 column 15" },
            { "syntax error inside the rest", R"({"kind":"Ready","x":[1,]})", "trailing comma at line 1 column 24" },
            { "bare string", R"("Ready")",
                "invalid type: string \"Ready\", expected internally tagged enum MediaStatus at line 1 column 7" },
            { "empty array", "[]", "missing field `kind` at line 1 column 2" },
        });
}

TEST(Text, RecordsAndFaults)
{
    // The text road cannot know an array's length ahead. [5,1000,7] therefore stops at the surplus
    // element, column 9, with "trailing characters", where the value road counts 3. Repeats of a
    // known key are refused, but repeats of an ignored one pass. A float is shown by its value and
    // not its spelling, so 1e3 appears as 1000.0.
    check<Time>(T,
        {
            { "object", R"({"value":5,"timescale":1000})", "ok: Time { value: 5, timescale: 1000 }" },
            { "array", "[5, 1000]\n", "ok: Time { value: 5, timescale: 1000 }" },
            { "empty object", "{}", "missing field `value` at line 1 column 2" },
            { "short array", "[5]", "invalid length 1, expected struct Time with 2 elements at line 1 column 3" },
            { "long array", "[5,1000,7]", "trailing characters at line 1 column 9" },
            { "trailing comma", "[5,1000,]", "trailing comma at line 1 column 9" },
            { "duplicate key", R"({"value":1,"value":2,"timescale":3})",
                "duplicate field `value` at line 1 column 18" },
            { "repeated unknown key", R"({"x":1,"x":2,"value":1,"timescale":3})",
                "ok: Time { value: 1, timescale: 3 }" },
            { "case differs", R"({"Value":1,"timescale":2})", "missing field `value` at line 1 column 25" },
            { "wrong kind", R"("x")", R"(invalid type: string "x", expected struct Time at line 1 column 3)" },
            { "float for integer", R"({"value":1e3})",
                "invalid type: floating point `1000.0`, expected i64 at line 1 column 12" },
            { "i32 range", R"([1,2147483648])",
                "invalid value: integer `2147483648`, expected i32 at line 1 column 13" },
            { "second value", R"([1,2] [])", "trailing characters at line 1 column 7" },
        });
    // An optional decides on the first letter: after an "n" the rest must spell null, so "nil"
    // fails at its second letter, column 52. Bad UTF-8 is reported once the string has been
    // scanned: the byte is at column 8, the error at the closing quote in column 9.
    check<Clip>(T,
        {
            { "optional null", R"({"id":"a","media":"m","start_offset":1,"duration":null})",
                R"(ok: Clip { id: "a", media: "m", start_offset: 1.0, duration: None })" },
            { "optional misspelt null", R"({"id":"a","media":"m","start_offset":1,"duration":nil})",
                "expected ident at line 1 column 52" },
            { "invalid UTF-8", "{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 9" },
        });
    // A wrong kind is found by looking ahead without consuming, so the error stays at the colon,
    // column 11, and not at the brace after it.
    check<Holder>(T,
        {
            { "list of the wrong kind", R"({"sources":{}})",
                "invalid type: map, expected a sequence at line 1 column 11" },
            { "pair long", R"({"resolution":[1,2,3]})", "trailing characters at line 1 column 20" },
        });
}

// Patch records: every key defaulted, any prefix of the array form reads.
TEST(DefaultedFields, PatchRecords)
{
    // The key ended_at has three states: absent is Unchanged, null is None, and a number sets it.
    // The key name has only two, since absent and null both give None. A default covers absence
    // alone, so a null for one of the lists is still a wrong kind.
    check<TakePatch>(B,
        {
            { "empty array", "[]",
                "ok: TakePatch { name: None, ended_at: Unchanged, clips_linsert: [], clips_lremove: [] }" },
            { "empty object", "{}",
                "ok: TakePatch { name: None, ended_at: Unchanged, clips_linsert: [], clips_lremove: [] }" },
            { "prefix", R"(["n"])",
                R"(ok: TakePatch { name: Some("n"), ended_at: Unchanged, clips_linsert: [], clips_lremove: [] })" },
            { "operation null", R"({"clips_linsert":null})", "invalid type: null, expected a sequence" },
            { "insert pair short", R"({"clips_linsert":[[1]]})", "invalid length 1, expected a tuple of size 2" },
            { "insert pair long", R"({"clips_linsert":[[1,["c","m",0,null],2]]})",
                "invalid length 3, expected 2 elements in sequence" },
            { "too long", R"([null,null,[],[],1])", "invalid length 5, expected 4 elements in sequence" },
            { "nullable cleared", R"({"ended_at":null})",
                "ok: TakePatch { name: None, ended_at: None, clips_linsert: [], clips_lremove: [] }" },
            { "nullable set", R"([null,2.5])",
                "ok: TakePatch { name: None, ended_at: Some(2.5), clips_linsert: [], clips_lremove: [] }" },
            { "plain patch key null", R"({"name":null})",
                "ok: TakePatch { name: None, ended_at: Unchanged, clips_linsert: [], clips_lremove: [] }" },
        });
    // Writing leaves an unchanged nullable key out and writes a cleared one as null.
    TakePatch patch;
    EXPECT_EQ(to_text(patch), R"({"name":null,"clips_linsert":[],"clips_lremove":[]})");
    // Clearing is a state of its own, distinct from the one a new patch starts in. Without the
    // difference, a patch that never touched ended_at would wipe it wherever it is applied.
    patch.ended_at = Nullable<double>::clear();
    EXPECT_EQ(to_text(patch), R"({"name":null,"ended_at":null,"clips_linsert":[],"clips_lremove":[]})");

    // A repeated id keeps the later value on every road.
    for (auto road : { P, B, T }) {
        // Maps differ here from records, which refuse a repeated known key on the buffered and
        // text roads. The later 3 replaces the 1, and the map still has two entries.
        EXPECT_EQ(read_on<IdMap<std::uint32_t>>(road, R"({"a":1,"b":2,"a":3})"), R"(ok: {"a": 3, "b": 2})");
    }
}

// The nesting limit holds when a tree built by code is read: a recursive type
// must not follow it down without bound.
TEST(ValueRoad, NestingLimit)
{
    Value deep = Value(Array {});
    // Each round adds two arrays, the record in array form and its list of children, so the tree
    // ends up 601 arrays deep. The limit must stop the read long before the innermost one.
    for (int i = 0; i < 300; ++i)
        deep = Value(Array { Value(Array { std::move(deep) }) });
    auto result = from_value<Node>(std::move(deep));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "recursion limit exceeded");
    Value shallow = Value(Array { Value(Array { Value(Array { Value(Array {}) }) }) });
    // The same shape with only two nodes reads well, which shows that the error above comes from
    // the depth and not from the form of the tree.
    EXPECT_TRUE(from_value<Node>(std::move(shallow)).has_value());

    // Tagged values read their rest from a source of its own; the levels above
    // still count.
    Value tree = Value(Array { Value("Leaf") });
    // Each round wraps the tree as the only child of a Branch in array form: the tag first, then
    // the list. If the inner source started counting afresh at every tag, no single count would
    // grow large and the recursion would go on unchecked.
    for (int i = 0; i < 300; ++i)
        tree = Value(Array { Value("Branch"), Value(Array { std::move(tree) }) });
    auto deep_tree = from_buffered<Tree>(std::move(tree));
    ASSERT_FALSE(deep_tree.has_value());
    EXPECT_EQ(deep_tree.error().to_string(), "recursion limit exceeded");
    EXPECT_EQ(read_on<Tree>(B, R"(["Branch",[["Branch",[["Leaf"]]]]])"),
        "ok: Branch { children: [Branch { children: [Leaf] }] }");
}

namespace {

// A tagged value whose fields hold externally tagged values: its rest must be
// read with the rules of a buffered value, which take no struct variant by
// position and no empty tuple variant.
struct Marks {
    std::uint32_t count = 0;
    bool operator==(Marks const&) const = default;
};
// Deriving gives the variant a type of its own, which Describe can be specialised for. A plain
// alias would share its description with every other variant of the same alternatives. The
// inherited constructors keep it usable like the variant itself.
struct Mark : std::variant<Marks> {
    using variant::variant;
};
struct Forward {
    IpcExternalMessage message;
    std::optional<Mark> mark;
};
struct Routed : std::variant<Forward, Ready> {
    using variant::variant;
};

}

template<> struct zevrat::json::Describe<Mark> {
    // The default makes the case of an empty array tell something. With a required element,
    // "Marks":[] would fail under any rules; with this one, only the buffered rule against empty
    // tuple variants can refuse it.
    static constexpr auto def
        = external("Mark", positional<Marks>("Marks", "", field("0", &Marks::count, Presence::Defaulted)));
};
template<> struct zevrat::json::Describe<Forward> {
    static constexpr auto def = record("Forward", field("message", &Forward::message), field("mark", &Forward::mark));
};
template<> struct zevrat::json::Describe<Routed> {
    // Ready serves as the variant that takes no fields, so one input can put content that would be
    // refused under Forward beside a tag that ignores it.
    static constexpr auto def = tagged("Routed", "kind", wraps<Forward>("Forward"), unit<Ready>("Ready"));
};

namespace {

// The text road reads a tagged object whose tag comes first in one pass, and
// otherwise goes back and reads the rest as a buffered value. The one pass must
// give exactly what the buffered way gives: the same value or the same error at
// the same position.
template<typename T> std::string read_the_buffered_way(std::string_view input)
{
    // Calling the detail function skips the choice that from_text makes, so even input with its
    // tag first goes the buffered way. After a failed read finish is not called, and the first
    // error stays in the reader. The text returned has the same form as that of read_on, so the
    // two can be compared directly.
    TextReader reader(input);
    T out {};
    if (!detail::read_tagged_buffered(reader, out) || !reader.finish())
        return reader.error().to_string();
    return "ok: " + debug_text(out);
}

template<typename T> void check_one_pass(std::initializer_list<std::string_view> inputs)
{
    for (auto input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_EQ(read_on<T>(Road::Text, input), read_the_buffered_way<T>(input));
    }
}

}

TEST(InternallyTagged, OnePassMatchesTheBufferedRest)
{
    // The one pass meets a bad field before the object has ended, while the buffered way places it
    // at the end. For {"kind":"Recovering","progress":"x"} both must name the closing brace at
    // column 36, not the string before it. Repeats, a trailing comma and ignored keys are further
    // points where the two could part.
    check_one_pass<MediaStatus>({
        R"({"kind":"Recovering","progress":0.5})",
        R"({"kind":"Ready","progress":"x","other":[1,{"a":null}]})",
        R"({"kind":"Ready","kind":"Ready"})",
        R"({"kind":"Recovering","kind":"Recovering","progress":1})",
        R"({"kind":"Recovering","progress":1,"progress":2})",
        R"({"kind":"Recovering"})",
        R"({"kind":"Recovering","progress":"x"})",
        R"({"kind":"Recovering","progress":1,})",
        R"({"kind":1})",
        R"({"kind":"Error","error":"x","y":[]})",
        R"( { "kind" : "Error" , "error" : "a\"b" } )",
    });
    check_one_pass<SourceConfiguration>({
        R"({"kind":"Camera","width":1,"height":2,"framerate":30})",
        R"({"kind":"Camera","width":3000000000,"height":2,"framerate":30})",
        R"({"kind":"Screen","region":null})",
        R"({"kind":"Screen","region":7})",
    });
    check_one_pass<Scope>({
        R"({"kind":"Clip","clip_id":"c","project_id":"p"})",
        R"({"kind":"Clip","clip_id":"c"})",
        R"({"kind":"Root","x":1})",
    });
    // The array after RequestOpenProject is the telling case: text alone would accept it by
    // position, but inside a tagged value it must be refused. The same array under Ready belongs
    // to an ignored key and has to be skipped without being judged.
    check_one_pass<Routed>({
        R"({"kind":"Forward","message":{"RequestOpenProject":{"project_path":"/p"}}})",
        R"({"kind":"Forward","message":{"RequestOpenProject":["/p"]}})",
        R"({"kind":"Forward","message":{"RequestOpenDeepLink":{"deep_link":"d"}},"mark":{"Marks":[3]}})",
        R"({"kind":"Forward","message":{"RequestOpenDeepLink":{"deep_link":"d"}},"mark":{"Marks":[ ]}})",
        R"({"kind":"Ready","message":{"RequestOpenProject":[]}})",
    });
    // Comparing the two ways proves only that they agree, so this pins the result itself. Column
    // 58 is the last brace of the input, where faults in the rest of a tagged object are placed.
    EXPECT_EQ(read_on<Routed>(Road::Text, R"({"kind":"Forward","message":{"RequestOpenProject":["/p"]}})"),
        "invalid type: sequence, expected struct variant at line 1 column 58");

    // Each tagged level counts one level more on the buffered way; the one pass
    // must reach the nesting limit at the same depth.
    for (int levels = 1; levels <= 60; ++levels) {
        // One level gives {"kind":"Branch","children":[{"kind":"Leaf"}]}. Every further level adds
        // an object and an array around it, and the comparison at each depth would show a limit
        // reached one level early or late.
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += R"({"kind":"Branch","children":[)";
        text += R"({"kind":"Leaf"})";
        for (int i = 0; i < levels; ++i)
            text += "]}";
        SCOPED_TRACE(levels);
        EXPECT_EQ(read_on<Tree>(Road::Text, text), read_the_buffered_way<Tree>(text));
    }
}

// Stored texts read a null where an f64 is required as NaN, at any depth and
// whichever way a tagged value's rest is read; everything else keeps its text.
TEST(ReadOptions, NullF64AsNan)
{
    ReadOptions const stored { .null_f64_as_nan = true };
    // Both fields are null in the text, but only the required one becomes NaN. The optional
    // duration still reads as None, so the option must not act before the optional has taken its
    // null.
    auto clip = from_text<Clip>(R"({"id":"a","media":"m","start_offset":null,"duration":null})", stored);
    ASSERT_TRUE(clip) << clip.error().to_string();
    // NaN is unequal to itself, so an equality check could never pass here.
    EXPECT_TRUE(std::isnan(clip->start_offset));
    EXPECT_FALSE(clip->duration);

    // The three forms take different ways through the reader: tag first in one pass, tag last by
    // going back to a buffered rest, and the array form. The option has to reach the inner readers
    // on each of them.
    for (auto text : { R"({"kind":"Recovering","progress":null})", R"({"progress":null,"kind":"Recovering"})",
             R"(["Recovering",null])" }) {
        SCOPED_TRACE(text);
        auto status = from_text<MediaStatus>(text, stored);
        ASSERT_TRUE(status) << status.error().to_string();
        auto const* recovering = std::get_if<Recovering>(&*status);
        ASSERT_TRUE(recovering);
        EXPECT_TRUE(std::isnan(recovering->progress));
        // Without the option the same text must still fail. The first 32 characters are exactly
        // the message without its position, which differs among the three inputs.
        EXPECT_EQ(from_text<MediaStatus>(text).error().to_string().substr(0, 32), "invalid type: null, expected f64");
    }

    struct Fault {
        std::string_view input;
        std::string_view expected;
    };
    // The option may soften only a correct null for an f64. A misspelt null, a string, an absent
    // field and a null for a string must fail as before.
    for (auto const& [input, expected] : std::initializer_list<Fault> {
             { R"({"kind":"Recovering","progress":nul})", "expected ident at line 1 column 36" },
             { R"({"kind":"Recovering","progress":"x"})", "invalid type: string \"x\", expected f64" },
             { R"({"kind":"Recovering"})", "missing field `progress`" },
             { R"({"id":"a","media":null,"start_offset":1})", "invalid type: null, expected a string" },
         }) {
        SCOPED_TRACE(input);
        auto error = [&](ReadOptions options) {
            // The opening key tells which type the input is meant for: those starting with the tag
            // are MediaStatus, the others Clip.
            return input.starts_with(R"({"kind")") ? from_text<MediaStatus>(input, options).error().to_string()
                                                   : from_text<Clip>(input, options).error().to_string();
        };
        auto read = error(stored);
        // The whole text is compared between the two settings, position included. The check after
        // it needs only the start, since most rows leave the position out.
        EXPECT_EQ(read, error({}));
        EXPECT_TRUE(read.starts_with(expected)) << read;
    }
}
