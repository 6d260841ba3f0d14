#pragma once

// Codecs for the shapes of store values that the JSON runtime's declarations
// do not cover: the store's field-less enumerations (C++ enum classes, tagged
// like every store enumeration: {"kind": "Playing"} or ["Playing"]) and the
// owning `Box` that breaks the tree's self-containing types.

#include "tag_split.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/store_core/box.hpp>

#include <array>
#include <string_view>

namespace zevrat::json {

// Specialized (by the generator) with `name` and the variants' `names`.
template<typename E> struct UnitEnumInfo;

template<typename E>
requires requires
{
    UnitEnumInfo<E>::names;
}
struct Codec<E> {
    using Info = UnitEnumInfo<E>;

    template<typename Src> static bool read(Src& s, E& out)
    {
        static constexpr store::commands::detail::TagNames names { Info::name, "kind", Info::names.data(),
            Info::names.size() };
        std::size_t index = 0;
        Value remainder;
        if (!store::commands::detail::split_tag(s, names, index, remainder))
            return false;
        std::string message;
        if (store::commands::detail::unit_rest_error(remainder, message))
            return s.fail(std::move(message));
        out = static_cast<E>(index);
        return true;
    }
    template<typename Sink> static void write(Sink& k, E v)
    {
        k.begin_object();
        k.key("kind");
        k.string(Info::names[static_cast<std::size_t>(v)]);
        k.end_object();
    }
    static void debug(DebugWriter& d, E v) { d.out.append(Info::names[static_cast<std::size_t>(v)]); }
};

template<typename T> struct Codec<store_core::Box<T>> {
    template<typename Src> static bool read(Src& s, store_core::Box<T>& out)
    {
        T value {};
        if (!Codec<T>::read(s, value))
            return false;
        out = store_core::Box<T>(std::move(value));
        return true;
    }
    template<typename Sink> static void write(Sink& k, store_core::Box<T> const& v) { Codec<T>::write(k, *v); }
    static void debug(DebugWriter& d, store_core::Box<T> const& v) { Codec<T>::debug(d, *v); }
};

}
