/*
 * Gives each scalar type a stateless codec with three operations: `read` from a source, `write` to
 * a sink, and `debug` into log text. `read` and `write` are templates over the source and sink, so
 * one codec serves JSON text and value trees alike. The source holds the cursor and the first
 * error; a codec passes it the limits and the expected-type text, and a false return means the
 * caller must stop reading. `debug` uses no sink and appends straight to `d.out`.
 */
#pragma once

// The codecs of the scalar field types: the fixed-width integers, `Usize`,
// bool, float, double, strings, file paths and `Value` (any JSON).

#include <zevrat/base/text.hpp>
#include <zevrat/json/describe.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/json/source.hpp>
#include <zevrat/json/texts.hpp>
#include <zevrat/json/value.hpp>
#include <zevrat/json/writers.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace zevrat::json {

namespace detail {

    // The narrowing cast in `read` loses nothing only because the source gets the maximum of `T`
    // as its limit, 255 for `std::uint8_t`. The number goes through a 64-bit local, so a failed
    // read leaves `out` as it was.
    template<typename T, std::string_view const& Expected> struct UnsignedCodec {
        template<typename Src> static bool read(Src& s, T& out)
        {
            std::uint64_t v = 0;
            if (!s.read_u64(v, std::numeric_limits<T>::max(), Expected))
                return false;
            out = static_cast<T>(v);
            return true;
        }
        template<typename Sink> static void write(Sink& k, T const& v) { k.u64(static_cast<std::uint64_t>(v)); }
        static void debug(DebugWriter& d, T const& v) { write_u64(d.out, static_cast<std::uint64_t>(v)); }
    };

    // As the unsigned codec, but both ends of the range go to the source: -128 and 127 for
    // `std::int8_t`.
    template<typename T, std::string_view const& Expected> struct SignedCodec {
        template<typename Src> static bool read(Src& s, T& out)
        {
            std::int64_t v = 0;
            if (!s.read_i64(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), Expected))
                return false;
            out = static_cast<T>(v);
            return true;
        }
        template<typename Sink> static void write(Sink& k, T const& v) { k.i64(static_cast<std::int64_t>(v)); }
        static void debug(DebugWriter& d, T const& v) { write_i64(d.out, static_cast<std::int64_t>(v)); }
    };

}

// The type argument sets the limits, the text constant only the wording of errors. Specializations
// match exact types: where `std::size_t` is distinct from `std::uint64_t`, it matches none of
// these.
template<> struct Codec<std::uint8_t> : detail::UnsignedCodec<std::uint8_t, texts::e_u8> {
};
template<> struct Codec<std::uint16_t> : detail::UnsignedCodec<std::uint16_t, texts::e_u16> {
};
template<> struct Codec<std::uint32_t> : detail::UnsignedCodec<std::uint32_t, texts::e_u32> {
};
template<> struct Codec<std::uint64_t> : detail::UnsignedCodec<std::uint64_t, texts::e_u64> {
};
template<> struct Codec<std::int8_t> : detail::SignedCodec<std::int8_t, texts::e_i8> {
};
template<> struct Codec<std::int16_t> : detail::SignedCodec<std::int16_t, texts::e_i16> {
};
template<> struct Codec<std::int32_t> : detail::SignedCodec<std::int32_t, texts::e_i32> {
};
template<> struct Codec<std::int64_t> : detail::SignedCodec<std::int64_t, texts::e_i64> {
};

template<> struct Codec<Usize> {
    template<typename Src> static bool read(Src& s, Usize& out)
    {
        // The limit is the full 64-bit range on every platform, whatever the width of
        // `std::size_t`.
        return s.read_u64(out.value, std::numeric_limits<std::uint64_t>::max(), texts::e_usize);
    }
    template<typename Sink> static void write(Sink& k, Usize const& v) { k.u64(v.value); }
    static void debug(DebugWriter& d, Usize const& v) { write_u64(d.out, v.value); }
};

template<> struct Codec<bool> {
    template<typename Src> static bool read(Src& s, bool& out) { return s.read_bool(out, texts::e_bool); }
    template<typename Sink> static void write(Sink& k, bool v) { k.boolean(v); }
    static void debug(DebugWriter& d, bool v) { d.out.append(v ? "true" : "false"); }
};

template<> struct Codec<double> {
    template<typename Src> static bool read(Src& s, double& out)
    {
        if (s.options.null_f64_as_nan) {
            // 1 means the null is already consumed, so falling through to `read_f64` would read
            // past this value; -1 is an error and must return false. Only 0 leaves a value for the
            // normal read.
            int null = s.take_null();
            if (null != 0) {
                out = std::numeric_limits<double>::quiet_NaN();
                return null > 0;
            }
        }
        return s.read_f64(out, texts::e_f64);
    }
    template<typename Sink> static void write(Sink& k, double v) { k.f64(v); }
    static void debug(DebugWriter& d, double v) { debug_f64(d.out, v); }
};

template<> struct Codec<float> {
    template<typename Src> static bool read(Src& s, float& out)
    {
        double v = 0;
        if (!s.read_f64(v, texts::e_f32))
            return false;
        out = static_cast<float>(v);
        return true;
    }
    // Kept apart from `f64` because shortest digits depend on the width: 0.1f is 0.1 as a float,
    // but 0.10000000149011612 once widened to double.
    template<typename Sink> static void write(Sink& k, float v) { k.f32(v); }
    static void debug(DebugWriter& d, float v) { debug_f32(d.out, v); }
};

template<> struct Codec<std::string> {
    template<typename Src> static bool read(Src& s, std::string& out) { return s.read_string(out, texts::e_string); }
    template<typename Sink> static void write(Sink& k, std::string const& v) { k.string(v); }
    static void debug(DebugWriter& d, std::string const& v) { debug_string(d.out, v); }
};

// A file path is written as text: its UTF-8 as it is, a byte that is not
// UTF-8 as a private-use code point (`path_bytes_to_text`), read back to the
// same bytes.
template<> struct Codec<std::filesystem::path> {
    template<typename Src> static bool read(Src& s, std::filesystem::path& out)
    {
        // This view is valid only until the next read, so it is converted to an owning path before
        // the source is used again.
        std::string_view text;
        if (!s.read_string_view(text, texts::e_path))
            return false;
        out = std::filesystem::path(path_text_to_bytes(text));
        return true;
    }
    template<typename Sink> static void write(Sink& k, std::filesystem::path const& v)
    {
        k.string(path_bytes_to_text(v.native()));
    }
    // Prints the native bytes, without the private-use mapping that `write` applies.
    static void debug(DebugWriter& d, std::filesystem::path const& v) { debug_string(d.out, v.native()); }
};

// Any JSON value, kept as it comes (a payload for a later reader).
template<> struct Codec<Value> {
    // Takes the parsed form, with unique keys in byte order, so text order and repeated keys do
    // not survive.
    template<typename Src> static bool read(Src& s, Value& out) { return s.read_parsed_value(out); }
    template<typename Sink> static void write(Sink& k, Value const& v) { k.json(v); }
    static void debug(DebugWriter& d, Value const& v) { d.out.append(to_text(v)); }
};

}
