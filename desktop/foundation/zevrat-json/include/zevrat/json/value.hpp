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
//
// Storage. A tree read from text lives in one arena: nodes, members and a copy
// of the text (strings without escapes are views into it) are bump-allocated
// and freed together when the last value referring to them goes. Copying a
// parsed value, or any part of it, shares that storage (a counted reference,
// no deep copy), and a value never depends on the text it was read from.
// Arena storage is never written: the first non-const access to an arena
// array or object copies that one level to the heap, so copies stay
// independent. Values built by code own heap storage.

#include <zevrat/base/result.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <utility>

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
class TextReader;

namespace detail {
    // The block a parsed tree's nodes and strings are bump-allocated from, shared
    // by every value that borrows from it and freed with the last of them.
    class Arena;
    void retain(Arena*) noexcept;
    void release(Arena*) noexcept;
    [[noreturn]] void too_many_elements();
}

// The bytes of a string value or of an object key. They are either owned (on
// the heap) or borrowed from the arena of a parsed tree; borrowed bytes are
// never changed, and copying or moving a `Text` always gives owned bytes, so
// only the value that holds the arena may keep borrowed bytes.
class Text {
public:
    Text() = default;
    explicit Text(std::string_view s) { assign(s); }
    Text(Text const& other) { assign(other.view()); }
    Text(Text&& other) noexcept
    {
        if (other.owned()) {
            m_data = other.m_data;
            m_size = other.m_size;
            other.m_data = nullptr;
            other.m_size = 1; // empty and owned
        } else {
            assign(other.view());
        }
    }
    Text& operator=(Text const& other)
    {
        if (this != &other) {
            Text copy(other);
            swap(copy);
        }
        return *this;
    }
    Text& operator=(Text&& other) noexcept
    {
        Text taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~Text()
    {
        if (owned())
            delete[] m_data;
    }

    std::string_view view() const { return { m_data, size() }; }
    operator std::string_view() const { return view(); }
    char const* data() const { return m_data; }
    std::size_t size() const { return m_size >> 1; }
    bool empty() const { return size() == 0; }
    int compare(std::string_view other) const { return view().compare(other); }

    friend bool operator==(Text const& a, Text const& b) { return a.view() == b.view(); }
    friend bool operator==(Text const& a, std::string_view b) { return a.view() == b; }
    friend bool operator<(Text const& a, Text const& b) { return a.view() < b.view(); }

private:
    friend class Value;
    friend class TextReader;
    bool owned() const { return (m_size & 1) != 0; }
    void swap(Text& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
    }
    void assign(std::string_view s)
    {
        char* bytes = nullptr;
        if (!s.empty()) {
            bytes = new char[s.size()];
            std::memcpy(bytes, s.data(), s.size());
        }
        m_data = bytes;
        m_size = s.size() << 1 | 1;
    }
    // Arena bytes, kept alive by the value that holds the arena.
    static Text borrow(char const* data, std::size_t size) { return Text(data, size); }
    Text(char const* data, std::size_t size)
        : m_data(const_cast<char*>(data))
        , m_size(size << 1)
    {
    }

    char* m_data = nullptr;
    std::size_t m_size = 1; // length << 1 | owned
};

std::ostream& operator<<(std::ostream&, Text const&);

// The elements of an array or the members of an object: a heap buffer, or a
// borrowed run in the arena of a parsed tree. Reading never copies; the first
// change (or non-const access) to a borrowed run first copies it to the heap,
// so a tree shared by several values never changes under any of them.
template<typename T> class Seq {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = T const*;

    Seq() = default;
    Seq(std::initializer_list<T> items)
    {
        reserve(items.size());
        for (auto const& item : items)
            new (m_data + m_size++) T(item);
    }
    Seq(Seq const& other) { copy_from(other.m_data, other.m_size); }
    Seq(Seq&& other) noexcept
        : m_data(other.m_data)
        , m_size(other.m_size)
        , m_capacity(other.m_capacity)
    {
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_capacity = 0;
    }
    Seq& operator=(Seq const& other)
    {
        if (this != &other) {
            Seq copy(other);
            swap(copy);
        }
        return *this;
    }
    Seq& operator=(Seq&& other) noexcept
    {
        Seq taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~Seq() { release(); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T const* data() const { return m_data; }
    T const* begin() const { return m_data; }
    T const* end() const { return m_data + m_size; }
    T const& operator[](std::size_t i) const { return m_data[i]; }
    T const& front() const { return m_data[0]; }
    T const& back() const { return m_data[m_size - 1]; }

    T* data()
    {
        own();
        return m_data;
    }
    T* begin() { return data(); }
    T* end() { return data() + m_size; }
    T& operator[](std::size_t i) { return data()[i]; }
    T& front() { return data()[0]; }
    T& back() { return data()[m_size - 1]; }

    void reserve(std::size_t n)
    {
        if (borrowed() || n > m_capacity)
            grow_to(n > m_size ? n : m_size);
    }
    void push_back(T const& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    template<typename... A> T& emplace_back(A&&... args)
    {
        // Built first: the arguments may refer to this sequence's own elements.
        T item(std::forward<A>(args)...);
        if (borrowed() || m_size == m_capacity)
            grow_to(m_size < 4 ? 4 : m_size * 2);
        new (m_data + m_size) T(std::move(item));
        return m_data[m_size++];
    }
    void pop_back()
    {
        own();
        m_data[--m_size].~T();
    }
    void clear()
    {
        release();
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    friend bool operator==(Seq const& a, Seq const& b)
    {
        if (a.m_size != b.m_size)
            return false;
        for (std::size_t i = 0; i < a.m_size; ++i) {
            if (!(a.m_data[i] == b.m_data[i]))
                return false;
        }
        return true;
    }

private:
    friend class Value;
    friend class TextReader;
    static constexpr std::uint32_t borrowed_mark = UINT32_MAX;

    bool borrowed() const { return m_capacity == borrowed_mark; }
    static Seq borrow(T const* data, std::size_t size)
    {
        Seq s;
        s.m_data = const_cast<T*>(data);
        s.m_size = static_cast<std::uint32_t>(size);
        s.m_capacity = borrowed_mark;
        return s;
    }
    void swap(Seq& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }
    void own()
    {
        if (borrowed())
            grow_to(m_size);
    }
    void copy_from(T const* items, std::size_t count)
    {
        if (count == 0)
            return;
        allocate(count);
        for (std::size_t i = 0; i < count; ++i)
            new (m_data + i) T(items[i]);
        m_size = static_cast<std::uint32_t>(count);
    }
    void allocate(std::size_t n)
    {
        if (n >= borrowed_mark)
            detail::too_many_elements();
        m_data = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
        m_capacity = static_cast<std::uint32_t>(n);
    }
    // Moves heap elements, copies borrowed ones, into a heap buffer of `n`.
    void grow_to(std::size_t n)
    {
        T* old = m_data;
        bool was_borrowed = borrowed();
        std::uint32_t count = m_size;
        m_data = nullptr;
        m_capacity = 0;
        if (n > 0)
            allocate(n);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (was_borrowed) {
                new (m_data + i) T(static_cast<T const&>(old[i]));
            } else {
                new (m_data + i) T(std::move(old[i]));
                old[i].~T();
            }
        }
        if (!was_borrowed && old)
            ::operator delete(old, std::align_val_t(alignof(T)));
    }
    void release()
    {
        if (borrowed() || !m_data)
            return;
        for (std::uint32_t i = 0; i < m_size; ++i)
            m_data[i].~T();
        ::operator delete(m_data, std::align_val_t(alignof(T)));
    }

    T* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;
};

using Array = Seq<Value>;
using Object = Seq<Member>;

class Value {
public:
    Value() { }
    Value(std::nullptr_t) { }
    Value(bool b)
        : m_bool(b)
        , m_kind(Kind::Bool)
    {
    }
    Value(std::uint64_t u)
        : m_u64(u)
        , m_kind(Kind::U64)
    {
    }
    Value(std::int64_t i); // a non-negative value is held as U64
    Value(int i)
        : Value(static_cast<std::int64_t>(i))
    {
    }
    Value(unsigned u)
        : Value(static_cast<std::uint64_t>(u))
    {
    }
    Value(double f)
        : m_f64(f)
        , m_kind(Kind::F64)
    {
    }
    Value(std::string const& s)
        : Value(std::string_view(s))
    {
    }
    Value(std::string_view s)
        : m_text(s)
        , m_kind(Kind::String)
    {
    }
    Value(char const* s)
        : Value(std::string_view(s))
    {
    }
    Value(Array a);
    Value(Object o);

    Value(Value const& other) { copy_from(other); }
    Value(Value&& other) noexcept;
    Value& operator=(Value const& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { destroy(); }

    Kind kind() const { return m_kind; }
    bool is_null() const { return m_kind == Kind::Null; }
    bool is_number() const { return m_kind == Kind::U64 || m_kind == Kind::I64 || m_kind == Kind::F64; }

    // Each requires the matching kind.
    bool as_bool() const { return m_bool; }
    std::uint64_t as_u64() const { return m_u64; }
    std::int64_t as_i64() const { return m_i64; }
    double as_f64() const { return m_f64; }
    std::string_view as_string() const { return m_text.view(); }
    // Non-const access first copies an arena level to the heap (see above),
    // so what is changed or moved out of it never points into the arena.
    Array& as_array()
    {
        m_array.own();
        return m_array;
    }
    Array const& as_array() const { return m_array; }
    Object& as_object()
    {
        m_object.own();
        return m_object;
    }
    Object const& as_object() const { return m_object; }

    // The first member named `key` of an object, or null when there is none
    // or this is not an object.
    Value const* find(std::string_view key) const;

    bool operator==(Value const&) const;

private:
    friend class TextReader; // builds arena trees while parsing

    void copy_from(Value const& other);
    void destroy() noexcept;
    bool borrows() const;

    union {
        bool m_bool;
        std::uint64_t m_u64;
        std::int64_t m_i64;
        double m_f64;
        Text m_text;
        Array m_array;
        Object m_object;
    };
    // The arena the payload borrows from. A value inside an arena's own
    // storage holds no count on it and is never destroyed; any other holds one.
    detail::Arena* m_arena = nullptr;
    Kind m_kind = Kind::Null;
    bool m_in_arena = false;
};

struct Member {
    Text key;
    Value value;

    Member() = default;
    Member(std::string_view k, Value v)
        : key(k)
        , value(std::move(v))
    {
    }

    bool operator==(Member const& other) const { return key == other.key && value == other.value; }
};

inline Value::Value(std::int64_t i)
{
    if (i >= 0) {
        m_u64 = static_cast<std::uint64_t>(i);
        m_kind = Kind::U64;
    } else {
        m_i64 = i;
        m_kind = Kind::I64;
    }
}
inline Value::Value(Array a)
    : m_array(std::move(a))
    , m_kind(Kind::Array)
{
}
inline Value::Value(Object o)
    : m_object(std::move(o))
    , m_kind(Kind::Object)
{
}
inline Value::Value(Value&& other) noexcept
{
    if (other.m_in_arena || other.m_kind < Kind::String) {
        copy_from(other);
        return;
    }
    m_kind = other.m_kind;
    m_arena = other.m_arena;
    switch (m_kind) {
    case Kind::String:
        new (&m_text) Text();
        m_text.swap(other.m_text);
        break;
    case Kind::Array:
        new (&m_array) Array(std::move(other.m_array));
        break;
    default:
        new (&m_object) Object(std::move(other.m_object));
        break;
    }
    other.m_arena = nullptr;
}
inline Value& Value::operator=(Value const& other)
{
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}
inline Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other) {
        Value taken(std::move(other));
        destroy();
        m_kind = Kind::Null;
        m_arena = nullptr;
        m_in_arena = false;
        new (this) Value(std::move(taken));
    }
    return *this;
}
inline bool Value::borrows() const
{
    switch (m_kind) {
    case Kind::String:
        return !m_text.owned();
    case Kind::Array:
        return m_array.borrowed();
    case Kind::Object:
        return m_object.borrowed();
    default:
        return false;
    }
}
inline void Value::copy_from(Value const& other)
{
    m_kind = other.m_kind;
    switch (m_kind) {
    case Kind::Null:
        break;
    case Kind::Bool:
        m_bool = other.m_bool;
        break;
    case Kind::U64:
        m_u64 = other.m_u64;
        break;
    case Kind::I64:
        m_i64 = other.m_i64;
        break;
    case Kind::F64:
        m_f64 = other.m_f64;
        break;
    case Kind::String:
        if (other.borrows())
            new (&m_text) Text(Text::borrow(other.m_text.m_data, other.m_text.size()));
        else
            new (&m_text) Text(other.m_text);
        break;
    case Kind::Array:
        new (&m_array)
            Array(other.borrows() ? Array::borrow(other.m_array.m_data, other.m_array.m_size) : other.m_array);
        break;
    case Kind::Object:
        new (&m_object)
            Object(other.borrows() ? Object::borrow(other.m_object.m_data, other.m_object.m_size) : other.m_object);
        break;
    }
    if (other.borrows()) {
        m_arena = other.m_arena;
        detail::retain(m_arena);
    }
}
inline void Value::destroy() noexcept
{
    if (m_in_arena)
        return;
    switch (m_kind) {
    case Kind::String:
        m_text.~Text();
        break;
    case Kind::Array:
        m_array.~Array();
        break;
    case Kind::Object:
        m_object.~Object();
        break;
    default:
        break;
    }
    if (m_arena)
        detail::release(m_arena);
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
