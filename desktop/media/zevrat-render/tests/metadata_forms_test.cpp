// The frame boxes the renderer reports, read back from their array forms as
// the main process reads a playback update: exact errors for a short array,
// a surplus element, a negative size and a null flag.

#include <zevrat/json/json.hpp>
#include <zevrat/sample/capture.hpp>

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    // "ok" or the reader's error text, through a parsed value.
    template<typename T> std::string read(std::string_view text)
    {
        // Text that does not parse is a mistake in the table, not a reader's answer. Its prefix
        // matches none of the expected strings, so such a case always fails.
        auto value = json::parse(text);
        if (value.is_error())
            return "bad test input: " + value.error().to_string();
        // The parsed value is moved into the reader, as nothing needs it afterwards. Inside this
        // body the local `read` hides the function template of the same name.
        auto read = json::from_value<T>(std::move(value).value());
        return read ? "ok" : read.error().to_string();
    }

    TEST(MetadataForms, ArrayFormsReadWithExactErrors)
    {
        // `reader` is a plain function pointer, so one table can mix cases for both types.
        struct Case {
            char const* name;
            std::string (*reader)(std::string_view);
            char const* input;
            char const* expected;
        };
        auto const box = &read<capture::LayerBoundingBox>;
        auto const metadata = &read<capture::VideoMetadata>;
        // A box lists its fields by position, and the metadata is itself an array of one element,
        // the list of layers. So `[[]]` is metadata with an empty list and reads, while `[]` lacks
        // that element and fails with length 0. 2147483648 is one more than an i32 can hold.
        Case const cases[] = {
            { "a whole box", box, R"(["camera", -12, 5, 320, 180, 16, true])", "ok" },
            { "boxes in both forms", metadata,
                R"([[["a", 0, 0, 1, 1, 0, false], {"layer":"b","x":1,"y":2,"width":3,"height":4,"border_radius":5,"hide_on_cursor_overlap":true}]])",
                "ok" },
            { "no layers", metadata, "[[]]", "ok" },
            { "width -1", box, R"(["a", 0, 0, -1, 0, 0, false])", "invalid value: integer `-1`, expected u32" },
            { "x above i32", box, R"(["a", 2147483648, 0, 1, 0, 0, false])", "invalid value: integer `2147483648`, expected i32" },
            { "null flag", box, R"(["a", 0, 0, 1, 0, 0, null])", "invalid type: null, expected a boolean" },
            { "six elements", box, R"(["a", 0, 0, 1, 0, 0])", "invalid length 6, expected struct LayerBoundingBox with 7 elements" },
            { "eight elements", box, R"(["a", 0, 0, 1, 0, 0, true, 1])", "invalid length 8, expected fewer elements in array" },
            { "an empty metadata array", metadata, "[]", "invalid length 0, expected struct VideoMetadata with 1 element" },
            { "a fraction", box, R"(["a", 0.5, 0, 1, 0, 0, true])", "invalid type: floating point `0.5`, expected i32" },
            { "layers not a list", metadata, R"([{"a":1}])", "invalid type: map, expected a sequence" },
            { "neither form", box, "7", "invalid type: integer `7`, expected struct LayerBoundingBox" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The left side is a `std::string`, so this compares text and not pointers. A mismatch
            // does not stop the remaining cases.
            EXPECT_EQ(c.reader(c.input), c.expected);
        }
    }

}
}
