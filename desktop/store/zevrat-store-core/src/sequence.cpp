#include <zevrat/store_core/sequence.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/random.hpp>

#include <array>

namespace zevrat::store_core {

namespace {

    constexpr std::string_view log_target = "zevrat_store_core::sequence";
    constexpr unsigned char lowest_bound_char = sequence::lowest_key_char;
    constexpr unsigned char highest_bound_char = sequence::absent_upper_char;
    constexpr unsigned char middle_char = 'O';
    constexpr std::uint32_t tail_alphabet_size = sequence::highest_key_char - sequence::lowest_key_char + 1;

    // Bounds normally hold only characters a key may hold, but a stored file may
    // have been edited by hand. Both bounds are first brought to the nearest
    // alphabet strings that keep the order: every key above the new lower bound
    // is above the old one, every key below the new upper bound is below the old
    // one. So the middle part stays printable ASCII (and valid UTF-8) and in order.
    std::string normalise_lower(std::string_view bound)
    {
        for (std::size_t i = 0; i < bound.size(); ++i) {
            auto ch = static_cast<unsigned char>(bound[i]);
            if (ch < sequence::lowest_key_char)
                return std::string(bound.substr(0, i)) + static_cast<char>(sequence::lowest_key_char);
            if (ch > sequence::highest_key_char) {
                // Nothing with this prefix lies above the bound: carry into the
                // last byte of the prefix that can still grow.
                for (std::size_t j = i; j-- > 0;) {
                    auto prefix_ch = static_cast<unsigned char>(bound[j]);
                    if (prefix_ch < sequence::highest_key_char)
                        return std::string(bound.substr(0, j)) + static_cast<char>(prefix_ch + 1);
                }
                // No key of the alphabet sorts above this bound; the highest
                // prefix of it is the closest we can come.
                return std::string(i + 1, static_cast<char>(sequence::highest_key_char));
            }
        }
        return std::string(bound);
    }

    std::string normalise_upper(std::string_view bound)
    {
        std::string normalised;
        for (char ch : bound) {
            auto byte = static_cast<unsigned char>(ch);
            if (byte < lowest_bound_char)
                break;
            normalised += static_cast<char>(std::min(byte, highest_bound_char));
        }
        return normalised;
    }


    std::string debug_id(std::optional<std::string_view> id)
    {
        if (!id)
            return "None";
        std::string quoted = "Some(\"";
        for (char ch : *id) {
            if (ch == '"' || ch == '\\')
                quoted += '\\';
            quoted += ch;
        }
        quoted += "\")";
        return quoted;
    }

}

namespace sequence {

    std::string midpoint(std::optional<std::string_view> lower_bound, std::optional<std::string_view> upper_bound)
    {
        std::string lower = lower_bound ? normalise_lower(*lower_bound) : std::string(1, lowest_bound_char);
        std::string upper = upper_bound ? normalise_upper(*upper_bound) : std::string(1, highest_bound_char);
        // An upper bound at or below the lower one leaves no room between
        // them: every position copies the lower bound, which then takes the
        // middle character, so the key lands just above the lower bound.
        std::size_t const length = std::max(lower.size(), upper.size());
        std::string a = lower;
        a.resize(length, static_cast<char>(lowest_bound_char));
        std::string b = upper;
        b.resize(length, static_cast<char>(highest_bound_char));

        std::string middle;
        middle.reserve(length + 1);
        for (std::size_t i = 0; i < length; ++i) {
            auto low = static_cast<unsigned char>(a[i]);
            auto high = static_cast<unsigned char>(b[i]);
            if (high <= low) {
                middle += static_cast<char>(low);
                continue;
            }
            middle += static_cast<char>(low + (high - low) / 2);
            if (high - low != 1)
                break;
        }
        if (middle == a)
            middle += static_cast<char>(middle_char);
        return middle;
    }

    std::string random_tail()
    {
        // One draw for the whole tail: the system's source is a system call away.
        std::array<std::uint32_t, tail_length> values;
        platform::random_source().fill_below(values, tail_alphabet_size);
        std::string tail;
        for (auto value : values)
            tail += static_cast<char>(sequence::lowest_key_char + value);
        return tail;
    }

    namespace detail {

        Error placement_error(std::optional<std::string_view> after, std::optional<std::string_view> before,
            std::vector<std::string_view> const& ordered_ids)
        {
            ZV_WARN(log_target, "Unable to generate lseq for sequence, dumping items information:");
            ZV_WARN(log_target, " Previous ID: {}", debug_id(after));
            ZV_WARN(log_target, " Following ID: {}", debug_id(before));
            ZV_WARN(log_target, " Items:");
            for (std::size_t i = 0; i < ordered_ids.size(); ++i)
                ZV_WARN(log_target, "  - {}: {}", i, ordered_ids[i]);
            return Error("Unable to generate lseq for sequence");
        }

    }

}

LSeq between(LSeq const* lower, LSeq const* upper)
{
    std::string tail = sequence::random_tail();
    std::string key = sequence::midpoint(lower ? std::optional<std::string_view>(lower->value) : std::nullopt,
        upper ? std::optional<std::string_view>(upper->value) : std::nullopt);
    key += tail;
    return LSeq { std::move(key) };
}

LSeq between(std::optional<LSeq> const& lower, std::optional<LSeq> const& upper)
{
    return between(lower ? &*lower : nullptr, upper ? &*upper : nullptr);
}

LSeq first_key()
{
    return between(nullptr, nullptr);
}

LSeq next_key(LSeq& cursor)
{
    LSeq key = between(&cursor, nullptr);
    cursor = key;
    return key;
}

}
