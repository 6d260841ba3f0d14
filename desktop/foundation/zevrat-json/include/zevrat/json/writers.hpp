#pragma once

// The writers the codecs write into: compact text, a value tree, and the
// debug text for logs.

#include <zevrat/json/format.hpp>
#include <zevrat/json/value.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrat::json {

// A value that cannot be written (a path that is not UTF-8): the first such
// error is kept and the sink's output must not be used.
class SinkErrors {
public:
    void fail(std::string_view message)
    {
        if (m_error.empty())
            m_error = std::string(message);
    }
    std::string const& error() const { return m_error; }

private:
    std::string m_error;
};

// How a text sink orders the members of an object.
enum class KeyOrder : std::uint8_t {
    // As the codecs write them: declaration order, maps in key order.
    Written,
    // Ascending byte order of the keys at every depth: described records
    // write their members sorted and the sink checks every key it is given
    // against the one before it in the same object.
    Sorted,
};

// Compact text, tokens as the writers hand them over.
class TextSink : public SinkErrors {
public:
    explicit TextSink(std::string& out, KeyOrder order = KeyOrder::Written)
        : m_out(out)
        , m_sorted(order == KeyOrder::Sorted)
    {
    }

    // Whether the codecs are asked for sorted members.
    bool sorts_keys() const { return m_sorted; }
    // With `KeyOrder::Sorted`: false once some object of the text was given
    // its keys out of order (a hand-written codec, a value tree that is not
    // sorted); the text is complete but needs its keys sorted afterwards.
    bool keys_in_order() const { return m_in_order; }

    void begin_object()
    {
        open('{');
        if (m_sorted)
            enter();
    }
    void end_object()
    {
        close('}');
        if (m_sorted)
            --m_depth;
    }
    void begin_array()
    {
        open('[');
        if (m_sorted)
            enter();
    }
    void end_array()
    {
        close(']');
        if (m_sorted)
            --m_depth;
    }
    void key(std::string_view k)
    {
        if (m_sorted)
            check_order(k);
        separate();
        write_string(m_out, k);
        m_out.push_back(':');
        m_comma = false;
    }
    void null()
    {
        value([&] { m_out.append("null"); });
    }
    void boolean(bool b)
    {
        value([&] { m_out.append(b ? "true" : "false"); });
    }
    void u64(std::uint64_t u)
    {
        value([&] { write_u64(m_out, u); });
    }
    void i64(std::int64_t i)
    {
        value([&] { write_i64(m_out, i); });
    }
    void f64(double f)
    {
        value([&] { write_f64(m_out, f); });
    }
    void f32(float f)
    {
        value([&] { write_f32(m_out, f); });
    }
    void string(std::string_view s)
    {
        value([&] { write_string(m_out, s); });
    }
    void json(Value const& v)
    {
        if (m_sorted && m_in_order && !is_sorted(v))
            m_in_order = false;
        value([&] { write(m_out, v); });
    }

private:
    // The last key of each open container; empty until its first key (the
    // empty key sorts first and can only come first).
    struct Level {
        std::string last;
        bool any = false;
    };
    void enter()
    {
        if (m_levels.size() <= m_depth)
            m_levels.emplace_back();
        auto& level = m_levels[m_depth++];
        level.any = false;
    }
    void check_order(std::string_view k)
    {
        if (m_depth == 0)
            return;
        auto& level = m_levels[m_depth - 1];
        if (level.any && !(std::string_view(level.last) < k))
            m_in_order = false;
        level.last.assign(k);
        level.any = true;
    }
    // Whether every object of the tree holds its keys in ascending order.
    static bool is_sorted(Value const& v)
    {
        if (v.kind() == Kind::Array) {
            for (auto const& element : v.as_array()) {
                if (!is_sorted(element))
                    return false;
            }
        } else if (v.kind() == Kind::Object) {
            std::string_view last;
            bool first = true;
            for (auto const& member : v.as_object()) {
                if (!first && !(last < std::string_view(member.key)))
                    return false;
                first = false;
                last = member.key;
                if (!is_sorted(member.value))
                    return false;
            }
        }
        return true;
    }

    void separate()
    {
        if (m_comma)
            m_out.push_back(',');
    }
    template<typename F> void value(F&& f)
    {
        separate();
        f();
        m_comma = true;
    }
    void open(char c)
    {
        separate();
        m_out.push_back(c);
        m_comma = false;
    }
    void close(char c)
    {
        m_out.push_back(c);
        m_comma = true;
    }

    std::string& m_out;
    bool m_comma = false;
    bool m_sorted;
    bool m_in_order = true;
    std::size_t m_depth = 0;
    std::vector<Level> m_levels;
};

// Builds a value tree. With `sorted`, objects hold their keys in byte order
// (a parsed value); otherwise in the order written.
class ValueSink : public SinkErrors {
public:
    explicit ValueSink(bool sorted)
        : m_sorted(sorted)
    {
    }

    Value take() { return std::move(m_root); }

    void begin_object() { m_stack.push_back(Frame { Value(Object {}), {} }); }
    void end_object()
    {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        if (m_sorted)
            make_parsed_shallow(frame.container);
        put(std::move(frame.container));
    }
    void begin_array() { m_stack.push_back(Frame { Value(Array {}), {} }); }
    void end_array()
    {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        put(std::move(frame.container));
    }
    void key(std::string_view k) { m_stack.back().key = std::string(k); }
    void null() { put(Value()); }
    void boolean(bool b) { put(Value(b)); }
    void u64(std::uint64_t u) { put(Value(u)); }
    void i64(std::int64_t i) { put(Value(i)); }
    void f64(double f) { put(std::isfinite(f) ? Value(f) : Value()); }
    void f32(float f) { put(std::isfinite(f) ? Value(static_cast<double>(f)) : Value()); }
    void string(std::string_view s) { put(Value(std::string(s))); }
    void json(Value const& v) { put(v); }

private:
    struct Frame {
        Value container;
        std::string key;
    };
    // Children are already in order; this sorts the one object.
    static void make_parsed_shallow(Value& object) { make_parsed(object); }
    void put(Value v)
    {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return;
        }
        auto& top = m_stack.back();
        if (top.container.kind() == Kind::Array)
            top.container.as_array().push_back(std::move(v));
        else
            top.container.as_object().push_back(Member { std::move(top.key), std::move(v) });
    }

    bool m_sorted;
    Value m_root;
    std::vector<Frame> m_stack;
};

// Debug text: `Name { a: v }`, `Some(v)`, `None`, `[a, b]`, `{"k": v}`; the
// alternate form puts every field, element and entry on its own line, four
// blanks deeper than its parent, each followed by a comma.
class DebugWriter {
public:
    DebugWriter(std::string& out, bool alternate)
        : out(out)
        , alternate(alternate)
    {
    }

    std::string& out;
    bool alternate;
    int depth = 0;

    void newline()
    {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(depth) * 4, ' ');
    }

    // Opens a group ("Name {", "[", "Name(") whose items follow.
    void open(std::string_view opening_one_line, std::string_view opening_alternate)
    {
        out.append(alternate ? opening_alternate : opening_one_line);
        ++depth;
        m_first.push_back(true);
    }
    void item()
    {
        if (alternate) {
            newline();
        } else if (!m_first.back()) {
            out.append(", ");
        }
        m_first.back() = false;
    }
    void end_item()
    {
        if (alternate)
            out.push_back(',');
    }
    void close(std::string_view closing_one_line, std::string_view closing_alternate)
    {
        --depth;
        m_first.pop_back();
        if (alternate) {
            newline();
            out.append(closing_alternate);
        } else {
            out.append(closing_one_line);
        }
    }

private:
    std::vector<bool> m_first;
};

}
