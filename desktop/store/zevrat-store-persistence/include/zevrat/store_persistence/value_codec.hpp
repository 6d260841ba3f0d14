#pragma once

// How a key-value store writes and reads one value as JSON text. A codec
// writes compact JSON and reads one whole text: white space may stand around
// the value, anything else after it is an error, and so is a value of another
// JSON type. Codecs for the persisted value forms plug in by specialising
// `ValueCodec` for their type.

#include <zevrat/base/result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zevrat::store_persistence {

template<typename T> struct ValueCodec;

template<> struct ValueCodec<bool> {
    static void write(std::string& out, bool value);
    static Result<bool> read(std::string_view text);
};

template<> struct ValueCodec<std::string> {
    // Standard JSON escapes; characters outside ASCII are written as UTF-8.
    static void write(std::string& out, std::string_view value);
    static Result<std::string> read(std::string_view text);
};

template<> struct ValueCodec<double> {
    // The shortest form that reads back to the same value, with ".0" on an
    // integral value; a value that is not finite is written as null.
    static void write(std::string& out, double value);
    // Accepts any JSON number.
    static Result<double> read(std::string_view text);
};

namespace detail {

    // True when `text` holds the JSON literal null and nothing but white space.
    bool is_json_null(std::string_view text);

}

// An optional value is written as null when absent and reads null as absent.
template<typename T> struct ValueCodec<std::optional<T>> {
    static void write(std::string& out, std::optional<T> const& value)
    {
        if (value)
            ValueCodec<T>::write(out, *value);
        else
            out += "null";
    }
    static Result<std::optional<T>> read(std::string_view text)
    {
        if (detail::is_json_null(text))
            return std::optional<T> {};
        ZV_TRY(auto value, ValueCodec<T>::read(text));
        return std::optional<T> { std::move(value) };
    }
};

template<typename T> std::string write_json(T const& value)
{
    std::string out;
    ValueCodec<T>::write(out, value);
    return out;
}

}
