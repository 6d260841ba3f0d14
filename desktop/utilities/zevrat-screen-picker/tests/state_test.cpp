// The texts between the host and its pages, the events' state changes and the
// selection a confirmation computes.

#include <zevrat/screen_picker/state.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zevrat::screen_picker {
namespace {

    // A Region-mode state with no region and no lock. The second monitor begins at x 1920, where
    // the first ends, so a region at x 2000 lies 80 pixels into it: a mix-up of absolute and
    // window-relative positions shows in the numbers.
    ScreenPickerState two_monitors()
    {
        return ScreenPickerState {
            mode::Region {},
            { { 0, "T-1", 0, 0, 1920, 1080 }, { 1, "T-2", 1920, 0, 1920, 1080 } },
            std::nullopt,
            std::nullopt,
        };
    }

    // Compares whole scripts, so key order, number format and escaping are all pinned. Escaping
    // happens twice: a quote inside display_id becomes \" in the JSON, and then both of those
    // characters get a backslash in the script, giving \\\".
    TEST(ScreenPickerState, ScriptCarriesTheStateAsAStringLiteral)
    {
        struct Case {
            char const* name;
            ScreenPickerState state;
            std::string script;
        };
        // The lock is a float, written with just enough digits to read back as the same float: 4/3
        // gives 1.3333334, and 1 keeps its fraction as 1.0. JSON has no NaN, so a non-finite lock
        // comes out as null, the same text as no lock. The Screen case shows that a region is
        // written whatever the mode is.
        Case cases[] = {
            { "no region, no lock",
                { mode::Region {}, {}, std::nullopt, std::nullopt },
                R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Region\"},\"windows\":[],\"current_region\":null,\"region_aspect_ratio_lock\":null}"))" },
            { "lock 1",
                { mode::Screen {}, {}, ScreenPickerStateRegion { 1, -5, 6, 100, 200 }, 1.0f },
                R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Screen\"},\"windows\":[],\"current_region\":{\"window_id\":1,\"x\":-5,\"y\":6,\"width\":100,\"height\":200},\"region_aspect_ratio_lock\":1.0}"))" },
            { "lock 4/3", { mode::Window {}, {}, std::nullopt, 4.0f / 3.0f },
                R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Window\"},\"windows\":[],\"current_region\":null,\"region_aspect_ratio_lock\":1.3333334}"))" },
            { "16:9", { mode::Region {}, {}, std::nullopt, float(16.0 / 9.0) },
                R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Region\"},\"windows\":[],\"current_region\":null,\"region_aspect_ratio_lock\":1.7777778}"))" },
            { "non-finite lock", { mode::Region {}, {}, std::nullopt, std::numeric_limits<float>::quiet_NaN() },
                R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Region\"},\"windows\":[],\"current_region\":null,\"region_aspect_ratio_lock\":null}"))" },
            // The JSON holds the backslash as \\; the literal doubles each again.
            { "backslash and quote in display_id",
                { mode::Region {}, { { 0, "\\\\.\\DISPLAY\"1", -1920, 0, 1920, 1080 } }, std::nullopt, std::nullopt },
                R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Region\"},\"windows\":[{\"id\":0,\"display_id\":\"\\\\\\\\.\\\\DISPLAY\\\"1\",\"x\":-1920,\"y\":0,\"width\":1920,\"height\":1080}],\"current_region\":null,\"region_aspect_ratio_lock\":null}"))" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(update_state_script(c.state), c.script) << c.name;
    }

    TEST(ScreenPickerUIEvent, ReadsEveryVariantAndItsLeniencies)
    {
        struct Case {
            char const* text;
            ScreenPickerUIEvent event;
        };
        // Unknown keys are skipped, at the top level and inside a region. A region may also be an
        // array in field order, so [0,1,2,3,4] is window 0 at (1, 2), 3 wide and 4 high. A lock
        // that is absent and one that is null both read as no lock, and a double from the page is
        // narrowed to float.
        Case cases[] = {
            { R"({"kind":"Cancel"})", ui_event::Cancel {} },
            { R"({"kind":"Confirm","extra":[1,2]})", ui_event::Confirm {} },
            { R"({"kind":"UpdateRegion","region":{"window_id":1,"x":-10,"y":20,"width":300,"height":400,"more":1}})",
                ui_event::UpdateRegion { { 1, -10, 20, 300, 400 } } },
            { R"({"kind":"UpdateRegion","region":[0,1,2,3,4]})", ui_event::UpdateRegion { { 0, 1, 2, 3, 4 } } },
            { R"({"kind":"UpdateRegionAspectRatioLock"})", ui_event::UpdateRegionAspectRatioLock { std::nullopt } },
            { R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":null})",
                ui_event::UpdateRegionAspectRatioLock { std::nullopt } },
            { R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":1.7777777777777777})",
                ui_event::UpdateRegionAspectRatioLock { float(16.0 / 9.0) } },
            { R"({"kind":"Error","error":"TypeError: x is undefined"})", ui_event::Error { "TypeError: x is undefined" } },
        };
        for (auto const& c : cases) {
            auto read = read_ui_event(c.text);
            // Stops at the first text that fails to read, since the next line needs a value to
            // compare.
            ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(read.value(), c.event) << c.text;
        }
    }

    TEST(ScreenPickerUIEvent, RejectsWithTheReadersError)
    {
        struct Case {
            char const* text;
            // Just the start of the message is compared, so a position the reader appends does not
            // matter.
            char const* error_start;
        };
        // Numbers are not bent to fit: 10.5 is refused for an i32 rather than truncated, and -100
        // for a u32 rather than clamped. Unlike the lock, region and error may not be left out.
        // Kinds are case-sensitive, so cancel is as unknown as a misspelling.
        Case cases[] = {
            { R"({"kind":"UpdateRegion","region":{"window_id":0,"x":10.5,"y":0,"width":100,"height":100}})",
                "invalid type: floating point `10.5`, expected i32" },
            { R"({"kind":"UpdateRegion","region":{"window_id":0,"x":1,"y":0,"width":-100,"height":100}})",
                "invalid value: integer `-100`, expected u32" },
            { R"({"kind":"UpdateRegion","region":{"window_id":0,"x":1,"y":0,"height":100}})",
                "missing field `width`" },
            { R"({"kind":"UpdateRegion","region":{"window_id":0,"x":1,"y":0,"width":null,"height":100}})",
                "invalid type: null, expected u32" },
            { R"({"kind":"UpdateRegion"})", "missing field `region`" },
            { R"({"kind":"Error"})", "missing field `error`" },
            { R"({"type":"Cancel"})", "missing field `kind`" },
            { R"({"kind":"cancel"})",
                "unknown variant `cancel`, expected one of `Cancel`, `Confirm`, `UpdateRegion`, "
                "`UpdateRegionAspectRatioLock`, `Error`" },
            { R"({"kind":"Cancle"})", "unknown variant `Cancle`, expected one of `Cancel`," },
            { "hello", "expected value" },
        };
        for (auto const& c : cases) {
            auto read = read_ui_event(c.text);
            ASSERT_FALSE(read) << c.text;
            // rfind with position 0 can match at the very start and nowhere else, which makes this
            // a starts-with test.
            EXPECT_EQ(read.error().to_string().rfind(c.error_start, 0), 0u) << c.text << ": " << read.error().to_string();
        }
    }

    TEST(ScreenPickerSelectionMath, SaturatingConversions)
    {
        struct Case {
            double value;
            std::int32_t i32;
            std::uint32_t u32;
        };
        // Fractions are cut toward zero, so -15.75 gives -15, while the unsigned type stops at 0.
        // 3e9 is above the i32 maximum yet fits a u32, so the two columns part there. NaN gives 0
        // and the infinities give the limits. The lowest i32 is written as a subtraction because
        // 2147483648 does not fit an int.
        Case cases[] = {
            { 416.25, 416, 416 },
            { 416.999, 416, 416 },
            { -15.75, -15, 0 },
            { std::nan(""), 0, 0 },
            { 3e9, 2147483647, 3000000000u },
            { 5e9, 2147483647, 4294967295u },
            { -3e9, -2147483647 - 1, 0 },
            { std::numeric_limits<double>::infinity(), 2147483647, 4294967295u },
            { -std::numeric_limits<double>::infinity(), -2147483647 - 1, 0 },
        };
        for (auto const& c : cases) {
            EXPECT_EQ(saturating_i32(c.value), c.i32) << c.value;
            EXPECT_EQ(saturating_u32(c.value), c.u32) << c.value;
        }
    }

    TEST(ScreenPickerSelectionMath, ScalesAndTruncates)
    {
        ScreenPickerStateWindow second { 1, "T-2", 1920, 0, 1920, 1080 };
        // A page 200 x 100 at (10, 20) on a monitor at 150 %.
        auto selection = region_selection({ 1, 1930, 20, 200, 100 }, second, 1.5);
        // Fields run logical position, logical size, logical absolute position, then the same
        // three scaled. 1930 - 1920 = 10 and 10 x 1.5 = 15, while the absolute x is scaled from
        // the origin of the whole desktop: 1930 x 1.5 = 2895.
        EXPECT_EQ(selection,
            (RegionSelection { "T-2", 10, 20, 200, 100, 1930, 20, 15, 30, 300, 150, 2895, 30 }));

        // 333 x 1.25 = 416.25 is truncated, never rounded.
        auto truncated = region_selection({ 0, 333, 333, 333, 333 }, { 0, "T-1", 0, 0, 1920, 1080 }, 1.25);
        EXPECT_EQ(truncated.physical_x, 416);
        EXPECT_EQ(truncated.physical_width, 416u);
        EXPECT_EQ(truncated.physical_absolute_y, 416);

        // At 100 % the physical values are the logical ones.
        auto plain = region_selection({ 0, 5, 6, 7, 8 }, { 0, "T-1", 0, 0, 1920, 1080 }, 1.0);
        EXPECT_EQ(plain, (RegionSelection { "T-1", 5, 6, 7, 8, 5, 6, 5, 6, 7, 8, 5, 6 }));

        // Far positions wrap in the difference and saturate when scaled.
        auto far = region_selection({ 0, 2147483647, -2147483647 - 1, 4294967295u, 0 },
            { 0, "T-1", -10, 10, 1920, 1080 }, 2.0);
        // 2147483647 - (-10) is 2147483657, which is 2^32 too large for its range and wraps to
        // -2147483639. The y goes the other way: -2147483648 - 10 wraps to 2147483638.
        EXPECT_EQ(far.logical_x, -2147483647 + 8);
        EXPECT_EQ(far.logical_y, 2147483647 - 9);
        // Doubling is done in double, so 8589934590 is reached without overflow and then clamped
        // to the u32 maximum.
        EXPECT_EQ(far.physical_width, 4294967295u);
        EXPECT_EQ(far.physical_absolute_x, 2147483647);
        EXPECT_EQ(far.physical_absolute_y, -2147483647 - 1);
        // A NaN scale makes the product NaN, which converts to 0 instead of reaching an undefined
        // cast.
        EXPECT_EQ(region_selection({ 0, 5, 6, 7, 8 }, { 0, "T-1", 0, 0, 1, 1 }, std::nan("")).physical_x, 0);
    }

    TEST(ScreenPickerEvents, ChangeTheStateOrBecomeLoopEvents)
    {
        auto state = two_monitors();
        // An empty result means the event was fully handled by changing the state, and the loop
        // has nothing to act on.
        EXPECT_FALSE(apply_ui_event(state, ui_event::UpdateRegion { { 1, 2000, 10, 300, 200 } }));
        EXPECT_EQ(state.current_region, (ScreenPickerStateRegion { 1, 2000, 10, 300, 200 }));
        EXPECT_FALSE(apply_ui_event(state, ui_event::UpdateRegionAspectRatioLock { 1.5f }));
        EXPECT_EQ(state.region_aspect_ratio_lock, 1.5f);
        // An update without a ratio clears the lock set just before, rather than leaving it as it
        // was.
        EXPECT_FALSE(apply_ui_event(state, ui_event::UpdateRegionAspectRatioLock { std::nullopt }));
        EXPECT_FALSE(state.region_aspect_ratio_lock);

        // Taken after the updates, so the copy holds a region; the comparison at the end then
        // shows that Cancel, Confirm and Error leave even a drawn region alone.
        auto before = state;
        EXPECT_TRUE(std::holds_alternative<loop_event::Cancel>(*apply_ui_event(state, ui_event::Cancel {})));
        EXPECT_TRUE(std::holds_alternative<loop_event::Confirm>(*apply_ui_event(state, ui_event::Confirm {})));
        auto error = apply_ui_event(state, ui_event::Error { "boom" });
        // Both halves are needed before the text is read: the result must hold an event, and that
        // event must be the Error.
        ASSERT_TRUE(error && std::holds_alternative<loop_event::Error>(*error));
        EXPECT_EQ(std::get<loop_event::Error>(*error).text, "boom");
        EXPECT_EQ(state, before);
    }

    TEST(ScreenPickerEvents, ConfirmDecides)
    {
        // The two windows get different scales, so a scale looked up for the wrong window would
        // change the physical numbers below.
        auto scale = [](std::int32_t id) { return id == 1 ? 2.0 : 1.0; };
        auto state = two_monitors();

        // Neither staying open nor a selection is how a canceled run looks: confirming before
        // anything is drawn ends the picker with no result.
        auto no_region = decide_confirm(state, scale);
        EXPECT_FALSE(no_region.stay_open);
        EXPECT_FALSE(no_region.selection);

        state.current_region = ScreenPickerStateRegion { 1, 2000, 10, 300, 200 };
        auto picked = decide_confirm(state, scale);
        EXPECT_FALSE(picked.stay_open);
        ASSERT_TRUE(picked.selection);
        // 2000 - 1920 = 80 is the place within the second window; at its scale of 2 that becomes
        // 160, and the absolute x becomes 4000.
        EXPECT_EQ(std::get<RegionSelection>(*picked.selection),
            (RegionSelection { "T-2", 80, 10, 300, 200, 2000, 10, 160, 20, 600, 400, 4000, 20 }));

        // No window has id 7, so the decision is to stay open, which differs from a cancel: the
        // user can still draw another region.
        state.current_region->window_id = 7;
        auto unknown = decide_confirm(state, scale);
        EXPECT_TRUE(unknown.stay_open);
        EXPECT_FALSE(unknown.selection);

        // Nothing to pick in the other modes: canceled, even with a region.
        for (ScreenPickerMode mode : { ScreenPickerMode(mode::Window {}), ScreenPickerMode(mode::Screen {}) }) {
            state.mode = mode;
            // Window 0 exists, so the region would be a valid pick in Region mode, and the mode
            // alone is what leaves the selection empty.
            state.current_region->window_id = 0;
            auto other = decide_confirm(state, scale);
            EXPECT_FALSE(other.stay_open);
            EXPECT_FALSE(other.selection);
        }
    }

}
}
