// The picker's standard output as the main process reads it back: the
// result envelope and the selection inside it, with the exact error texts
// and their places. A place is that of the last character read: the closing
// bracket after which a field or an element is found missing, the last
// character of a value the reader refuses, the one before an unexpected one.

#include "process/small_command_types.hpp"

#include <zevrat/json/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zevrat::process {
namespace {

    using screen_picker::RegionSelection;
    using screen_picker::ScreenPickerSelection;
    using screen_picker::ScreenSelection;
    using screen_picker::WindowSelection;

    // The thirteen fields without their braces, so that a test can put an unknown field before
    // them or cut one out. The values all differ, so two swapped fields would show, and they reach
    // the ends of the ranges: both i32 limits, 0 and the largest u32.
    std::string const region_fields = R"("display_id":"T-2","logical_x":-5,"logical_y":2,"logical_width":0,)"
                                      R"("logical_height":4294967295,"logical_absolute_x":-2147483648,)"
                                      R"("logical_absolute_y":6,"physical_x":7,"physical_y":8,"physical_width":9,)"
                                      R"("physical_height":10,"physical_absolute_x":11,"physical_absolute_y":2147483647)";
    // The values of `region_fields` in the same order, which is also the order of the array form.
    // The lowest i32 is a subtraction because `-2147483648` would negate 2147483648, a literal too
    // large for a 32-bit int.
    RegionSelection const region { "T-2", -5, 2, 0, 4294967295u, -2147483647 - 1, 6, 7, 8, 9, 10, 11, 2147483647 };

    TEST(ScreenPickerResultText, Reads)
    {
        struct Case {
            std::string text;
            ScreenPickerResult result;
        };
        // Canceled reads from its bare name or from an object holding null. Screen and Window take
        // an empty array or an object, whose fields are skipped, nested ones included. Region
        // reads by name, passing over unknown fields, or by position with all thirteen values.
        // White space may stand at both ends.
        Case const cases[] = {
            { R"("Canceled")", Canceled {} },
            { R"({"Canceled":null})", Canceled {} },
            { " \"Canceled\"\n", Canceled {} },
            { "\"Canceled\" \t\n", Canceled {} },
            { R"({"Error":"No monitor found"})", Failed { "No monitor found" } },
            { R"({"Success":{"Screen":{}}})", Success { ScreenSelection {} } },
            { R"({"Success":{"Screen":[]}})", Success { ScreenSelection {} } },
            { R"({"Success":{"Screen":{"a":[1,{"b":null}],"c":"d"}}})", Success { ScreenSelection {} } },
            { R"({"Success":{"Window":{"id":3}}})", Success { WindowSelection {} } },
            { R"({"Success":{"Window":[]}})", Success { WindowSelection {} } },
            { R"({"Success":{"Region":{)" + region_fields + "}}}\n", Success { region } },
            { R"({"Success":{"Region":{"unknown":[1],)" + region_fields + "}}}", Success { region } },
            { R"({"Success":{"Region":["T-2",-5,2,0,4294967295,-2147483648,6,7,8,9,10,11,2147483647]}})",
                Success { region } },
        };
        for (auto const& c : cases) {
            auto read = json::from_text<ScreenPickerResult>(c.text);
            // Fatal, because value() below needs a result that was read.
            ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(read.value(), c.result) << c.text;
        }
    }

    TEST(ScreenPickerResultText, WrittenRegionReadsBack)
    {
        ScreenPickerResult written = Success { region };
        // The newline is added because the picker ends its output with one.
        auto read = json::from_text<ScreenPickerResult>(json::to_text(written) + "\n");
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(read.value(), written);
        // Of the two spellings the reader accepts, the writer uses the bare string. Failed is
        // written under the key `Error`, so the C++ name and the text differ.
        EXPECT_EQ(json::to_text(ScreenPickerResult(Canceled {})), R"("Canceled")");
        EXPECT_EQ(json::to_text(ScreenPickerResult(Failed { "No monitor found" })), R"({"Error":"No monitor found"})");
    }

    TEST(ScreenPickerResultText, RejectsWithTextAndPlace)
    {
        // One value short, which shows only at the closing bracket: 21 characters of envelope and
        // 51 of array make column 72.
        std::string const twelve = R"(["T-2",-5,2,0,4294967295,-2147483648,6,7,8,9,10,11])";
        // The value 12 is the thirteenth and completes the region, so the reader stops at the
        // first digit of the 13 after it: 21 + 55 = column 76.
        std::string const fourteen = R"(["T-2",-5,2,0,4294967295,-2147483648,6,7,8,9,10,11,12,13])";
        auto without = [&](std::string const& key) {
            std::string fields = region_fields;
            // The quotes make the whole key match, so `physical_y` isn't found inside a longer
            // name. The key has to be one of the thirteen: for an unknown one `at` is npos and
            // erase() throws.
            auto at = fields.find("\"" + key + "\"");
            auto end = fields.find(',', at);
            // Cuts from the key's opening quote through the comma after its value, which works
            // because no value holds a comma. Without `physical_height`, 21 of the 277 characters
            // go and 256 stay, so the region's closing brace is at column 22 + 256 + 1 = 279.
            fields.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
            // The last field has no comma after it, so cutting it leaves the one before it
            // dangling, which would be a different error from the missing field.
            if (!fields.empty() && fields.back() == ',')
                fields.pop_back();
            return R"({"Success":{"Region":{)" + fields + "}}}";
        };
        struct Case {
            std::string text;
            std::string error;
        };
        Case const cases[] = {
            { R"({"Canceled":0})", "invalid type: integer `0`, expected unit at line 1 column 13" },
            { R"("Success")", "invalid type: unit variant, expected newtype variant at line 1 column 9" },
            { R"("Error")", "invalid type: unit variant, expected newtype variant at line 1 column 7" },
            { R"("Cancelled")",
                "unknown variant `Cancelled`, expected one of `Success`, `Error`, `Canceled` at line 1 column 11" },
            { R"({"Success":"Region"})", "invalid type: unit variant, expected struct variant at line 1 column 19" },
            { R"({"Success":{"Area":{}}})",
                "unknown variant `Area`, expected one of `Screen`, `Window`, `Region` at line 1 column 18" },
            { R"({"Success":{"Screen":[1]}})", "trailing characters at line 1 column 23" },
            { R"({"Success":{"Screen":3}})",
                "invalid type: integer `3`, expected struct variant ScreenPickerSelection::Screen at line 1 column 22" },
            { without("physical_height"), "missing field `physical_height` at line 1 column 279" },
            { without("physical_absolute_y"), "missing field `physical_absolute_y` at line 1 column 267" },
            { R"({"Success":{"Region":{"logical_y":1}}})", "missing field `display_id` at line 1 column 36" },
            { R"({"Success":{"Region":)" + twelve + "}}",
                "invalid length 12, expected struct variant ScreenPickerSelection::Region with 13 elements at line 1 "
                "column 72" },
            { R"({"Success":{"Region":)" + fourteen + "}}", "trailing characters at line 1 column 76" },
            { R"({"Success":{"Region":["T-2",2147483648]}})",
                "invalid value: integer `2147483648`, expected i32 at line 1 column 38" },
            { R"({"Success":{"Region":["T-2",1.5]}})", "invalid type: floating point `1.5`, expected i32 at line 1 column 31" },
            { R"({"Success":{"Region":["T-2",1,2,-1]}})", "invalid value: integer `-1`, expected u32 at line 1 column 34" },
            { R"({"Success":{"Region":{"display_id":"a","display_id":"b"}}})",
                "duplicate field `display_id` at line 1 column 51" },
            { R"({"Success":{"Region":5}})",
                "invalid type: integer `5`, expected struct variant ScreenPickerSelection::Region at line 1 column 22" },
            { R"({"Error":"x","Canceled":null})", "expected value at line 1 column 12" },
            { R"({"Success":{"Window":{}},"Screen":{}})", "expected value at line 1 column 24" },
            { R"({"Success":{"Window":{},"Screen":{}}})", "expected value at line 1 column 23" },
            { "\"Canceled\"x", "trailing characters at line 1 column 11" },
            { "\"Canceled\"\n,", "trailing characters at line 2 column 1" },
            { "", "EOF while parsing a value at line 1 column 0" },
            { "  \n", "EOF while parsing a value at line 2 column 0" },
            { R"({"Error":"x")", "EOF while parsing an object at line 1 column 12" },
            { R"({"Error" "x"})", "expected `:` at line 1 column 10" },
            { "[1]", "expected value at line 1 column 1" },
        };
        for (auto const& c : cases) {
            auto read = json::from_text<ScreenPickerResult>(c.text);
            ASSERT_FALSE(read) << c.text;
            // The whole text is compared, so a change in the wording or a shift of one column
            // fails the case.
            EXPECT_EQ(read.error().to_string(), c.error) << c.text;
        }
    }

    TEST(ScreenPickerSelectionText, ReadsOnItsOwn)
    {
        // Screen has no fields, yet its bare name is refused, unlike `"Canceled"`: it is a struct
        // variant and needs an object or an array. Column 8 is the closing quote.
        auto bare = json::from_text<ScreenPickerSelection>(R"("Screen")");
        ASSERT_FALSE(bare);
        EXPECT_EQ(bare.error().to_string(), "invalid type: unit variant, expected struct variant at line 1 column 8");
        auto window = json::from_text<ScreenPickerSelection>(R"({"Window":{"id":3}})");
        ASSERT_TRUE(window) << window.error().to_string();
        EXPECT_EQ(window.value(), ScreenPickerSelection(WindowSelection {}));
        // The region is complete and valid, so only the second key can be what is refused.
        auto second = json::from_text<ScreenPickerSelection>(R"({"Region":{)" + region_fields + R"(},"Screen":{}})");
        ASSERT_FALSE(second);
        // rfind() with position 0 tests for a prefix. The column is left open, since it moves with
        // the length of `region_fields`.
        EXPECT_EQ(second.error().to_string().rfind("expected value at line 1 column ", 0), 0u) << second.error().to_string();
    }

}
}
