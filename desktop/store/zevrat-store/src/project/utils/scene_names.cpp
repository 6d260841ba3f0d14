/*
 * Proposes the name for a new scene by putting a number after a base name. split_base_name cuts
 * the base into a prefix and its own number, and next_scene_name then looks through the existing
 * names that start with that prefix for the largest number at their end. The result is one above
 * the larger of the two numbers. Names are walked by code point, so numeric characters of other
 * scripts are recognised, although only the digits 0 to 9 yield a value.
 */
#include <zevrat/store/project/utils/scene_names.hpp>

#include <zevrat/rich_text/unicode.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

namespace zevrat::store::project::utils {

namespace unicode = rich_text::unicode;

namespace {

    struct CodePointRange {
        char32_t first;
        char32_t last;
    };

    // The characters of the general categories Nd, Nl and No (Unicode 14.0), as
    // sorted inclusive ranges.
    // clang-format off
    constexpr CodePointRange numeric_ranges[] = {
        { 0x30, 0x39 }, { 0xB2, 0xB3 }, { 0xB9, 0xB9 }, { 0xBC, 0xBE }, { 0x660, 0x669 }, { 0x6F0, 0x6F9 },
        { 0x7C0, 0x7C9 }, { 0x966, 0x96F }, { 0x9E6, 0x9EF }, { 0x9F4, 0x9F9 }, { 0xA66, 0xA6F }, { 0xAE6, 0xAEF },
        { 0xB66, 0xB6F }, { 0xB72, 0xB77 }, { 0xBE6, 0xBF2 }, { 0xC66, 0xC6F }, { 0xC78, 0xC7E }, { 0xCE6, 0xCEF },
        { 0xD58, 0xD5E }, { 0xD66, 0xD78 }, { 0xDE6, 0xDEF }, { 0xE50, 0xE59 }, { 0xED0, 0xED9 }, { 0xF20, 0xF33 },
        { 0x1040, 0x1049 }, { 0x1090, 0x1099 }, { 0x1369, 0x137C }, { 0x16EE, 0x16F0 }, { 0x17E0, 0x17E9 },
        { 0x17F0, 0x17F9 }, { 0x1810, 0x1819 }, { 0x1946, 0x194F }, { 0x19D0, 0x19DA }, { 0x1A80, 0x1A89 },
        { 0x1A90, 0x1A99 }, { 0x1B50, 0x1B59 }, { 0x1BB0, 0x1BB9 }, { 0x1C40, 0x1C49 }, { 0x1C50, 0x1C59 },
        { 0x2070, 0x2070 }, { 0x2074, 0x2079 }, { 0x2080, 0x2089 }, { 0x2150, 0x2182 }, { 0x2185, 0x2189 },
        { 0x2460, 0x249B }, { 0x24EA, 0x24FF }, { 0x2776, 0x2793 }, { 0x2CFD, 0x2CFD }, { 0x3007, 0x3007 },
        { 0x3021, 0x3029 }, { 0x3038, 0x303A }, { 0x3192, 0x3195 }, { 0x3220, 0x3229 }, { 0x3248, 0x324F },
        { 0x3251, 0x325F }, { 0x3280, 0x3289 }, { 0x32B1, 0x32BF }, { 0xA620, 0xA629 }, { 0xA6E6, 0xA6EF },
        { 0xA830, 0xA835 }, { 0xA8D0, 0xA8D9 }, { 0xA900, 0xA909 }, { 0xA9D0, 0xA9D9 }, { 0xA9F0, 0xA9F9 },
        { 0xAA50, 0xAA59 }, { 0xABF0, 0xABF9 }, { 0xFF10, 0xFF19 }, { 0x10107, 0x10133 }, { 0x10140, 0x10178 },
        { 0x1018A, 0x1018B }, { 0x102E1, 0x102FB }, { 0x10320, 0x10323 }, { 0x10341, 0x10341 }, { 0x1034A, 0x1034A },
        { 0x103D1, 0x103D5 }, { 0x104A0, 0x104A9 }, { 0x10858, 0x1085F }, { 0x10879, 0x1087F }, { 0x108A7, 0x108AF },
        { 0x108FB, 0x108FF }, { 0x10916, 0x1091B }, { 0x109BC, 0x109BD }, { 0x109C0, 0x109CF }, { 0x109D2, 0x109FF },
        { 0x10A40, 0x10A48 }, { 0x10A7D, 0x10A7E }, { 0x10A9D, 0x10A9F }, { 0x10AEB, 0x10AEF }, { 0x10B58, 0x10B5F },
        { 0x10B78, 0x10B7F }, { 0x10BA9, 0x10BAF }, { 0x10CFA, 0x10CFF }, { 0x10D30, 0x10D39 }, { 0x10E60, 0x10E7E },
        { 0x10F1D, 0x10F26 }, { 0x10F51, 0x10F54 }, { 0x10FC5, 0x10FCB }, { 0x11052, 0x1106F }, { 0x110F0, 0x110F9 },
        { 0x11136, 0x1113F }, { 0x111D0, 0x111D9 }, { 0x111E1, 0x111F4 }, { 0x112F0, 0x112F9 }, { 0x11450, 0x11459 },
        { 0x114D0, 0x114D9 }, { 0x11650, 0x11659 }, { 0x116C0, 0x116C9 }, { 0x11730, 0x1173B }, { 0x118E0, 0x118F2 },
        { 0x11950, 0x11959 }, { 0x11C50, 0x11C6C }, { 0x11D50, 0x11D59 }, { 0x11DA0, 0x11DA9 }, { 0x11FC0, 0x11FD4 },
        { 0x12400, 0x1246E }, { 0x16A60, 0x16A69 }, { 0x16AC0, 0x16AC9 }, { 0x16B50, 0x16B59 }, { 0x16B5B, 0x16B61 },
        { 0x16E80, 0x16E96 }, { 0x1D2E0, 0x1D2F3 }, { 0x1D360, 0x1D378 }, { 0x1D7CE, 0x1D7FF }, { 0x1E140, 0x1E149 },
        { 0x1E2F0, 0x1E2F9 }, { 0x1E8C7, 0x1E8CF }, { 0x1E950, 0x1E959 }, { 0x1EC71, 0x1ECAB }, { 0x1ECAD, 0x1ECAF },
        { 0x1ECB1, 0x1ECB4 }, { 0x1ED01, 0x1ED2D }, { 0x1ED2F, 0x1ED3D }, { 0x1F100, 0x1F10C }, { 0x1FBF0, 0x1FBF9 },
    };
    // clang-format on

    bool is_numeric(char32_t ch)
    {
        // Finds the first range that starts after `ch`; the range before it is the only one that
        // can hold `ch`. For 0x40 that is 0x30 to 0x39, whose end is too low, so the answer is no.
        // This relies on the table staying sorted and free of overlaps.
        auto after = std::upper_bound(std::begin(numeric_ranges), std::end(numeric_ranges), ch,
            [](char32_t value, CodePointRange const& range) { return value < range.first; });
        // A character below the first range has no range before it, so this test must come ahead
        // of std::prev.
        return after != std::begin(numeric_ranges) && ch <= std::prev(after)->last;
    }

    // A signed 32-bit decimal with an optional sign; nothing else may follow.
    std::optional<std::int32_t> parse_number(std::string_view text)
    {
        // std::from_chars does not accept a plus sign, so one is removed by hand. The check below
        // refuses a second one.
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        if (text.empty() || text.front() == '+')
            return std::nullopt;
        std::int32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Refuses numbers beyond 32 bits, such as 2147483648, and text with anything left after
        // the digits, such as "12a".
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    struct BaseName {
        std::string prefix;
        std::int32_t own_number = 1;
    };

    // Text after the last number is dropped: "Take 12 b" gives the prefix "Take " and the number
    // 12.
    BaseName split_base_name(std::string_view name)
    {
        std::string_view trimmed = unicode::trim(name);
        // Find the last numeric character, then the run of numeric characters
        // that ends with it.
        std::size_t run_end = trimmed.size();
        std::size_t run_start = 0;
        bool found = false;
        while (run_end > 0) {
            std::size_t begin;
            // `begin` receives the start of the character that ends at `run_end`, so the loop
            // steps back over whole characters and never splits one.
            if (is_numeric(unicode::decode_before(trimmed, run_end, begin))) {
                found = true;
                break;
            }
            run_end = begin;
        }
        // The added space keeps the coming number a word of its own: "Intro" leads to "Intro 2",
        // which trailing_number can read again later.
        if (!found)
            return { std::string(trimmed) + " ", 1 };
        run_start = run_end;
        while (run_start > 0) {
            std::size_t begin;
            if (!is_numeric(unicode::decode_before(trimmed, run_start, begin)))
                break;
            run_start = begin;
        }
        // Only the digits 0 to 9 make an own number; a run holding other numeric
        // characters, or above the 32-bit range, counts as 1.
        std::string_view run = trimmed.substr(run_start, run_end - run_start);
        std::int32_t own = 1;
        // Looking at single bytes is enough, because in UTF-8 the bytes of a character outside
        // ASCII are never in the range of the digits.
        bool ascii_digits = std::all_of(run.begin(), run.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (ascii_digits) {
            if (auto value = parse_number(run))
                own = *value;
        }
        return { std::string(trimmed.substr(0, run_start)), own };
    }

    // The number an existing name carries in its last white-space-separated word.
    std::optional<std::int32_t> trailing_number(std::string_view name)
    {
        // The number has to be a whole word: "Scene 12" gives 12, while "Scene12" and "Scene 2
        // copy" give nothing.
        auto words = unicode::split_white_space(name);
        if (words.empty())
            return std::nullopt;
        return parse_number(words.back());
    }

}

// With no base name, "Scene 1" and "Scene 4" lead to "Scene 5". The base "Take 7" next to an
// existing "Take 3" gives "Take 8", since the base's own number counts as well.
std::string next_scene_name(std::optional<std::string_view> base_name, std::vector<std::string> const& existing_names)
{
    BaseName base = base_name ? split_base_name(*base_name) : BaseName { "Scene", 1 };

    // Trimmed so that "Intro " also matches a scene called just "Intro". This compares leading
    // text and not words, so "Introduction 9" counts too, and the empty prefix of a base like "7"
    // matches any name.
    std::string_view start = unicode::trim(base.prefix);
    std::optional<std::int32_t> largest;
    for (auto const& name : existing_names) {
        if (!std::string_view(name).starts_with(start))
            continue;
        if (auto number = trailing_number(name))
            largest = std::max(largest.value_or(*number), *number);
    }
    // With no numbered scene the count starts from 1, so the first proposal is number 2.
    std::int32_t in_use = largest.value_or(1);

    // Unsigned arithmetic, so one above the largest 32-bit number wraps to the
    // smallest instead of overflowing.
    auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::max(in_use, base.own_number)) + 1u);
    // The default prefix "Scene" has no space at its end, unlike the one split_base_name adds, so
    // the space is written here.
    if (!base_name)
        return "Scene " + std::to_string(next);
    return base.prefix + std::to_string(next);
}

}
