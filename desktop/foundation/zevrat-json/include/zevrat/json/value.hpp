#pragma once

// The JSON value tree. One type serves both trees the readers distinguish:
//
// - a buffered value keeps every object member in the order of the text,
//   repeated keys included (what `parse_buffered` gives);
// - a parsed value holds each key once, members in ascending byte order of
//   their keys, the later of repeated keys winning (what `parse` gives, and
//   what `make_parsed` turns a buffered value into).
//
// Numbers keep the form the text gave them: a non-negative integer that fits
// 64 bits is U64, an integer written with a minus sign that fits is I64, every
// other number (a fraction, an exponent, or too many digits) is F64.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::json {

enum class Kind : std::uint8_t {
    Null,
    Bool,
    U64,
    I64,
    F64,
    String,
    Array,
    Object,
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
public:
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(std::uint64_t u);
    Value(std::int64_t i); // a non-negative value is held as U64
    Value(int i);
    Value(unsigned u);
    Value(double f);
    Value(std::string s);
    Value(std::string_view s);
    Value(char const* s);
    Value(Array a);
    Value(Object o);

    // Defined below, once `Member` is complete.
    Value(Value const&);
    Value(Value&&) noexcept;
    Value& operator=(Value const&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_number() const { return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64; }

    bool as_bool() const { return std::get<bool>(m_data); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(m_data); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(m_data); }
    double as_f64() const { return std::get<double>(m_data); }
    std::string& as_string() { return std::get<std::string>(m_data); }
    std::string const& as_string() const { return std::get<std::string>(m_data); }
    Array& as_array();
    Array const& as_array() const;
    Object& as_object();
    Object const& as_object() const;

    // The first member named `key` of an object, or null when there is none
    // or this is not an object.
    Value const* find(std::string_view key) const;

    bool operator==(Value const&) const;

private:
    friend class TextReader; // builds values in place while parsing
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> m_data;
};

struct Member {
    std::string key;
    Value value;

    bool operator==(Member const&) const = default;
};

inline Value::Value() { }
inline Value::Value(std::nullptr_t) { }
inline Value::Value(bool b)
    : m_data(b)
{
}
inline Value::Value(std::uint64_t u)
    : m_data(u)
{
}
inline Value::Value(std::int64_t i)
{
    if (i >= 0)
        m_data = static_cast<std::uint64_t>(i);
    else
        m_data = i;
}
inline Value::Value(int i)
    : Value(static_cast<std::int64_t>(i))
{
}
inline Value::Value(unsigned u)
    : Value(static_cast<std::uint64_t>(u))
{
}
inline Value::Value(double f)
    : m_data(f)
{
}
inline Value::Value(std::string s)
    : m_data(std::move(s))
{
}
inline Value::Value(std::string_view s)
    : m_data(std::string(s))
{
}
inline Value::Value(char const* s)
    : m_data(std::string(s))
{
}
inline Value::Value(Array a)
    : m_data(std::move(a))
{
}
inline Value::Value(Object o)
    : m_data(std::move(o))
{
}
inline Value::Value(Value const&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(Value const&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;
inline Array& Value::as_array()
{
    return std::get<Array>(m_data);
}
inline Array const& Value::as_array() const
{
    return std::get<Array>(m_data);
}
inline Object& Value::as_object()
{
    return std::get<Object>(m_data);
}
inline Object const& Value::as_object() const
{
    return std::get<Object>(m_data);
}

// Sorts every object of the tree by key bytes and keeps the last member of a
// repeated key, turning a buffered value into a parsed value.
void make_parsed(Value&);

// Reads one JSON text into a parsed value (unique, sorted keys). The text must
// be valid UTF-8 inside its strings; errors carry their line and column:
// "expected value at line 1 column 1". Nesting deeper than 128 levels fails
// with "recursion limit exceeded".
Result<Value> parse(std::string_view text);

// The same, keeping every member in text order with repeated keys.
Result<Value> parse_buffered(std::string_view text);

// Appends the compact text of `value` (object members in the order the value
// holds them; non-finite floats as null).
void write(std::string& out, Value const& value);
std::string to_text(Value const& value);

// Two-space indented text, "key": value, empty containers as [] and {}.
std::string to_pretty_text(Value const& value);

}
