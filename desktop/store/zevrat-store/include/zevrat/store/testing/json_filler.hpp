/*
 * Turns one seeded random stream into values by walking a type at compile time. The entry point
 * picks a branch from the type: scalars and strings are drawn directly, containers, boxes and
 * shared pointers recurse into their contents, and what remains is taken apart through its JSON
 * description, down to single fields. All draws come from the one generator, so their order is
 * part of the result. A depth counter shared by the recursive calls makes optionals and lists come
 * out empty once the limit is reached, which is what bounds types that contain themselves through
 * them.
 */
#pragma once

// For tests only: a random filler of any type with a JSON description (store
// values, commands, service messages, sample packets), for the round-trip
// property tests of the store and of the message types.

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/commands.hpp>
#include <zevrat/store/generated/json.hpp>
#include <zevrat/store_core/box.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zevrat::store::testing {

template<typename T> struct IsVector : std::false_type {
};
template<typename T> struct IsVector<std::vector<T>> : std::true_type {
};
// Takes the same branch as a vector because that branch needs just `clear` and an `emplace_back`
// that returns a reference to the new element.
template<typename T> struct IsVector<ChunkedList<T>> : std::true_type {
};
template<typename T> struct IsMap : std::false_type {
};
template<typename T> struct IsMap<json::IdMap<T>> : std::true_type {
};
template<typename T> struct IsPair : std::false_type {
};
template<typename A, typename B> struct IsPair<std::pair<A, B>> : std::true_type {
};
template<typename T> struct IsBox : std::false_type {
};
template<typename T> struct IsBox<zevrat::store_core::Box<T>> : std::true_type {
};
template<typename T> struct IsShared : std::false_type {
};
// Matches pointers to const values alone; a `shared_ptr` to a mutable type falls through to the
// later branches.
template<typename T> struct IsShared<std::shared_ptr<T const>> : std::true_type {
};

class Filler;

// A field type with a codec of its own instead of a description (a task value
// read through a registry) is filled by a specialization of this, beside the
// test that needs it: `static void fill(Filler&, T&)`.
template<typename T> struct FillWith;

// Fills a value at random from its type's JSON description: every field,
// every variant and every nesting down to a fixed depth. Raw JSON values are
// left null.
class Filler {
public:
    // The same seed followed by the same sequence of fills repeats the same values; a second fill
    // on one object continues the stream and so differs from the first.
    explicit Filler(std::uint64_t seed)
        : m_rng(seed)
    {
    }

    // The order of the branches matters: `bool` is also an integral type, so it must be tested
    // first, and commands and `FillWith` types must be caught before the description branch, which
    // would not compile for a type without one. A `FillWith` specialization has to be visible
    // before its type is first filled.
    template<typename T> void fill(T& v)
    {
        if constexpr (std::is_same_v<T, bool>) {
            v = coin();
        } else if constexpr (std::is_enum_v<T>) {
            // Casts an index to the enum, so the enumerators must count up from 0 without gaps, in
            // step with the table of names.
            v = static_cast<T>(below(json::store_json::UnitEnum<T>::names.size()));
        } else if constexpr (std::is_integral_v<T>) {
            // Keeps the low bits that fit `T`, so negative and extreme values of the type can
            // occur.
            v = static_cast<T>(m_rng());
        } else if constexpr (std::is_same_v<T, json::Usize>) {
            v = json::Usize(m_rng());
        } else if constexpr (std::is_floating_point_v<T>) {
            v = static_cast<T>(number());
        } else if constexpr (std::is_same_v<T, std::string>) {
            v = text();
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            v = text();
        } else if constexpr (json::IsOptional<T>::value) {
            // At the depth limit the coin is not even drawn, and the optional is emptied.
            if (m_depth < max_depth && coin()) {
                v.emplace();
                nested(*v);
            } else {
                v.reset();
            }
        } else if constexpr (IsVector<T>::value) {
            v.clear();
            for (std::size_t n = room(); n > 0; --n)
                nested(v.emplace_back());
        } else if constexpr (IsMap<T>::value) {
            v.clear();
            // Keys are not checked for repeats, so the number drawn is an upper limit on the
            // entries.
            for (std::size_t n = room(); n > 0; --n)
                nested(v[text()]);
        } else if constexpr (IsPair<T>::value) {
            fill(v.first);
            fill(v.second);
        } else if constexpr (IsBox<T>::value) {
            nested(*v);
        } else if constexpr (IsShared<T>::value) {
            // The pointee is const once shared, so it is filled as a mutable local first and then
            // moved in; the pointer never stays null.
            std::remove_const_t<typename T::element_type> inner {};
            nested(inner);
            v = std::make_shared<typename T::element_type>(std::move(inner));
        } else if constexpr (std::is_same_v<T, json::Value>) {
            v = json::Value();
        } else if constexpr (std::is_same_v<T, GenericCommand>) {
            fill_command(v);
        } else if constexpr (requires(Filler& f) { FillWith<T>::fill(f, v); }) {
            FillWith<T>::fill(*this, v);
        } else {
            fill_described(v);
        }
    }

private:
    static constexpr int max_depth = 5;

    // Goes one level down for the duration of a fill. An optional met at depth 4 fills its content
    // at depth 5, where lists get no elements. Record fields and pair halves use plain `fill` and
    // stay at their owner's depth.
    template<typename T> void nested(T& v)
    {
        ++m_depth;
        fill(v);
        --m_depth;
    }

    template<typename T> void fill_described(T& v)
    {
        constexpr auto const& def = json::Describe<T>::def;
        if constexpr (requires { json::Describe<T>::def.fields; }) {
            std::apply([&](auto const&... f) { (fill(v.*(f.member)), ...); }, def.fields);
        } else if constexpr (requires { json::Describe<T>::def.variants; }) {
            constexpr std::size_t n = std::tuple_size_v<decltype(def.variants)>;
            std::size_t pick = below(n);
            // A variant's index must be a compile-time constant, so the runtime pick is compared
            // with each index in turn. With three variants and a pick of 1, only `fill_variant<T,
            // 1>` runs.
            [&]<std::size_t... K>(std::index_sequence<K...>)
            {
                ((K == pick ? (fill_variant<T, K>(v), 0) : 0), ...);
            }
            (std::make_index_sequence<n>());
        } else {
            fill(v.*(def.member));
        }
    }

    // Commands have no description of their own (their kinds are read by a
    // generated switch): a kind without fields, one with a plain field, and
    // those that nest store values, menus and notifications among them.
    void fill_command(GenericCommand& v)
    {
        using K = CommandKind;
        // Draws 0 to 8, with 8 landing in `default`; a new case needs a larger bound to be
        // reached.
        switch (below(9)) {
        case 0:
            v.kind = K::NotificationClose {};
            break;
        case 1:
            set_kind<K::ProjectNameUpdate>(v, [&](auto& k) { fill(k.name); });
            break;
        case 2:
            set_kind<K::RequestContextMenuShow>(v, [&](auto& k) { nested(k.menu); });
            break;
        case 3:
            set_kind<K::NotificationCreate>(v, [&](auto& k) { nested(k.notification); });
            break;
        case 4:
            set_kind<K::NotificationUpdate>(v, [&](auto& k) { nested(k.update); });
            break;
        case 5:
            set_kind<K::PlayerUpdate>(v, [&](auto& k) {
                fill(k.time);
                fill(k.duration);
                fill(k.status);
            });
            break;
        case 6:
            set_kind<K::TeleprompterFontSizeUpdate>(v, [&](auto& k) { fill(k.font_size); });
            break;
        case 7:
            set_kind<K::WindowsTeleprompterWindowUpdate>(v, [&](auto& k) { fill(k.window); });
            break;
        default:
            set_kind<K::ProjectTimelineCutRange>(v, [&](auto& k) {
                fill(k.range);
                fill(k.selection);
                fill(k.collapse);
            });
            break;
        }
        fill(v.scope);
        fill(v.transaction);
        fill(v.interaction);
        fill(v.source_window);
    }

    // Builds the kind as a local of its concrete type, then moves it into the command. The local
    // is default-initialized, so `fill_fields` must set every field that has no initializer of its
    // own.
    template<typename Kind, typename F> static void set_kind(GenericCommand& v, F&& fill_fields)
    {
        Kind kind;
        fill_fields(kind);
        v.kind = std::move(kind);
    }

    template<typename T, std::size_t K> void fill_variant(T& v)
    {
        using json::detail::as_variant;
        constexpr auto const& variant = std::get<K>(json::Describe<T>::def.variants);
        // Emplacing comes first because it replaces whatever alternative was held; the reference
        // then points at the fresh one. An alternative with no fields, member or description stays
        // as emplaced.
        auto& alt = zevrat::store_core::unbox(as_variant(v).template emplace<K>());
        if constexpr (requires { std::get<K>(json::Describe<T>::def.variants).fields; })
            std::apply([&](auto const&... f) { (fill(alt.*(f.member)), ...); }, variant.fields);
        else if constexpr (requires { std::get<K>(json::Describe<T>::def.variants).member; })
            fill(alt.*(variant.member));
        else if constexpr (json::Described<std::remove_cvref_t<decltype(alt)>>)
            fill_described(alt);
    }

    bool coin() { return m_rng() & 1; }
    // Gives 0 to n - 1; `n` must not be 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(m_rng() % n); }
    std::size_t room() { return m_depth < max_depth ? below(3) : 0; }

    // Every result is finite, since JSON has no form for NaN or infinity. The shifted draws have
    // 53 bits, which a double holds exactly, and the largest magnitude stays below 2^53 * 2^59 =
    // 2^112, so narrowing to `float` does not overflow either.
    double number()
    {
        switch (below(5)) {
        case 0:
            return 0.0;
        case 1:
            return static_cast<double>(static_cast<std::int32_t>(m_rng()));
        case 2:
            return std::ldexp(static_cast<double>(m_rng() >> 11), -static_cast<int>(below(80)));
        case 3:
            return -std::ldexp(static_cast<double>(m_rng() >> 11), static_cast<int>(below(60)));
        default:
            return 1.0 / static_cast<double>(1 + below(1000));
        }
    }

    std::string text()
    {
        // Each piece is whole UTF-8, so any joining of them is valid too. The NUL piece needs its
        // explicit length, as a plain literal would end at the NUL and be empty.
        static constexpr std::string_view pieces[]
            = { "a", "id", "\"", "\\", "\n", "\t", std::string_view("\0", 1), "\x7f", "é", "語", "😀", "/", " " };
        std::string out;
        for (std::size_t n = below(5); n > 0; --n)
            out += pieces[below(std::size(pieces))];
        return out;
    }

    std::mt19937_64 m_rng;
    int m_depth = 0;
};

}
