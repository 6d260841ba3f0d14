#pragma once

// The codecs of the container field types: std::optional, `Nullable`,
// std::vector (and lists that read like it), `IdMap`, std::pair and shared
// boxes (the scalar codecs come with them: std::vector<bool> reads its
// elements as bools). The element's codec is looked up when a container is
// instantiated, so it may be any codec.

#include <zevrat/json/describe.hpp>
#include <zevrat/json/scalar_codecs.hpp>
#include <zevrat/json/source.hpp>
#include <zevrat/json/texts.hpp>
#include <zevrat/json/value.hpp>
#include <zevrat/json/writers.hpp>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::json {

// Room reserved ahead from an announced length: at most 1 MiB of elements.
template<typename T> constexpr std::size_t reserve_cap(std::size_t announced)
{
    constexpr std::size_t cap = std::max<std::size_t>(1, (1u << 20) / sizeof(T));
    return std::min(announced, cap);
}

template<typename T> struct Codec<std::optional<T>> {
    template<typename Src> static bool read(Src& s, std::optional<T>& out)
    {
        int null = s.take_null();
        if (null < 0)
            return false;
        if (null > 0) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::read(s, *out);
    }
    template<typename Sink> static void write(Sink& k, std::optional<T> const& v)
    {
        if (v)
            Codec<T>::write(k, *v);
        else
            k.null();
    }
    static void debug(DebugWriter& d, std::optional<T> const& v)
    {
        if (!v) {
            d.out.append("None");
            return;
        }
        d.open("Some(", "Some(");
        d.item();
        Codec<T>::debug(d, *v);
        d.end_item();
        d.close(")", ")");
    }
};

// The codec of a list: std::vector, and any list type that reads like it
// (`value_type`, `clear`, `reserve`, `emplace_back`, iteration).
template<typename List> struct ListCodec {
    using T = typename List::value_type;

    template<typename Src> static bool read(Src& s, List& out)
    {
        if (s.shape() != Shape::Array)
            return s.fail_invalid_type(texts::e_sequence);
        if (!s.enter_array())
            return false;
        out.clear();
        out.reserve(reserve_cap<T>(s.size_hint()));
        for (;;) {
            int more = s.next_element();
            if (more <= 0)
                return more == 0;
            if constexpr (std::is_same_v<T, bool>) {
                bool element = false;
                if (!Codec<bool>::read(s, element))
                    return false;
                out.push_back(element);
            } else if (!Codec<T>::read(s, out.emplace_back())) {
                // Read in place; on failure the whole read fails (`out` is
                // cleared again before any second attempt).
                return false;
            }
        }
    }
    template<typename Sink> static void write(Sink& k, List const& v)
    {
        k.begin_array();
        for (auto const& element : v)
            Codec<T>::write(k, element);
        k.end_array();
    }
    static void debug(DebugWriter& d, List const& v)
    {
        if (v.empty()) {
            d.out.append("[]");
            return;
        }
        d.open("[", "[");
        for (auto const& element : v) {
            d.item();
            Codec<T>::debug(d, element);
            d.end_item();
        }
        d.close("]", "]");
    }
};

template<typename T> struct Codec<std::vector<T>> : ListCodec<std::vector<T>> {
};

template<typename T> struct Codec<IdMap<T>> {
    template<typename Src> static bool read(Src& s, IdMap<T>& out)
    {
        if (s.shape() != Shape::Object)
            return s.fail_invalid_type(texts::e_map);
        if (!s.enter_object())
            return false;
        out.clear();
        for (;;) {
            std::string_view key;
            int more = s.next_key(key);
            if (more <= 0)
                return more == 0;
            // Read in place; a repeated id keeps its later value.
            auto [entry, inserted] = out.try_emplace(std::string(key));
            if (!inserted)
                entry->second = T {};
            if (!s.enter_member_value() || !Codec<T>::read(s, entry->second))
                return false;
        }
    }
    template<typename Sink> static void write(Sink& k, IdMap<T> const& v)
    {
        k.begin_object();
        for (auto const& [id, value] : v) {
            k.key(id);
            Codec<T>::write(k, value);
        }
        k.end_object();
    }
    static void debug(DebugWriter& d, IdMap<T> const& v)
    {
        if (v.empty()) {
            d.out.append("{}");
            return;
        }
        d.open("{", "{");
        for (auto const& [id, value] : v) {
            d.item();
            debug_string(d.out, id);
            d.out.append(": ");
            Codec<T>::debug(d, value);
            d.end_item();
        }
        d.close("}", "}");
    }
};

template<typename A, typename B> struct Codec<std::pair<A, B>> {
    template<typename Src> static bool read(Src& s, std::pair<A, B>& out)
    {
        if (s.shape() != Shape::Array)
            return s.fail_invalid_type(texts::e_pair);
        if (!s.enter_array())
            return false;
        int more = s.next_element();
        if (more <= 0)
            return more == 0 && s.fail(texts::invalid_length_message(0, texts::e_pair));
        if (!Codec<A>::read(s, out.first))
            return false;
        more = s.next_element();
        if (more <= 0)
            return more == 0 && s.fail(texts::invalid_length_message(1, texts::e_pair));
        if (!Codec<B>::read(s, out.second))
            return false;
        return s.finish_array(2);
    }
    template<typename Sink> static void write(Sink& k, std::pair<A, B> const& v)
    {
        k.begin_array();
        Codec<A>::write(k, v.first);
        Codec<B>::write(k, v.second);
        k.end_array();
    }
    static void debug(DebugWriter& d, std::pair<A, B> const& v)
    {
        d.open("(", "(");
        d.item();
        Codec<A>::debug(d, v.first);
        d.end_item();
        d.item();
        Codec<B>::debug(d, v.second);
        d.end_item();
        d.close(")", ")");
    }
};

template<typename T> struct Codec<Nullable<T>> {
    template<typename Src> static bool read(Src& s, Nullable<T>& out)
    {
        out.present = true;
        return Codec<std::optional<T>>::read(s, out.value);
    }
    template<typename Sink> static void write(Sink& k, Nullable<T> const& v)
    {
        Codec<std::optional<T>>::write(k, v.value);
    }
    static void debug(DebugWriter& d, Nullable<T> const& v)
    {
        if (!v.present)
            d.out.append("Unchanged");
        else
            Codec<std::optional<T>>::debug(d, v.value);
    }
};

// A shared box: the value is read first, then boxed with one owner.
template<typename T> struct Codec<std::shared_ptr<T const>> {
    template<typename Src> static bool read(Src& s, std::shared_ptr<T const>& out)
    {
        // Read straight into the box: a boxed value can be large (a patch
        // holds the largest of its kinds), and moving it costs as much as
        // reading a small one.
        auto boxed = std::make_shared<T>();
        if (!Codec<T>::read(s, *boxed))
            return false;
        out = std::move(boxed);
        return true;
    }
    template<typename Sink> static void write(Sink& k, std::shared_ptr<T const> const& v)
    {
        if (v)
            Codec<T>::write(k, *v);
        else
            k.null();
    }
    static void debug(DebugWriter& d, std::shared_ptr<T const> const& v)
    {
        if (v)
            Codec<T>::debug(d, *v);
        else
            d.out.append("None");
    }
};

}
