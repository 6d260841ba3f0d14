#pragma once

// The two sources the typed readers walk: `TextReader`, which reads JSON text
// in one pass, and `ValueSource`, which consumes a value tree. Both offer the
// same operations, so one template per type serves every reading road; where
// the roads differ (the surplus-element message, variants by index, positions
// in error texts) the source decides.
//
// A source records the first error and every later operation fails; the typed
// readers return false up the stack as soon as an operation fails.

#include <zevrat/json/value.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::json {

namespace detail {

    // Equality of two short byte runs of length `n` (names and keys): word
    // compares inline beat a call to memcmp. From 8 bytes up, words at 0, 8,
    // ... and a last, overlapping word cover every byte; from 4 to 7, two
    // overlapping 4-byte words do.
    inline bool same_bytes(char const* p, char const* q, std::size_t n)
    {
        auto word8 = [](char const* at) {
            std::uint64_t w;
            std::memcpy(&w, at, 8);
            return w;
        };
        auto word4 = [](char const* at) {
            std::uint32_t w;
            std::memcpy(&w, at, 4);
            return w;
        };
        if (n >= 8) {
            for (std::size_t i = 0; i + 8 < n; i += 8) {
                if (word8(p + i) != word8(q + i))
                    return false;
            }
            return word8(p + n - 8) == word8(q + n - 8);
        }
        if (n >= 4)
            return word4(p) == word4(q) && word4(p + n - 4) == word4(q + n - 4);
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] != q[i])
                return false;
        }
        return true;
    }

}

// The reading roads: a parsed value (unique sorted keys, tags by name only,
// surplus elements "fewer elements in array"), a buffered value (members in
// text order with repeats, tags by name or index, surplus "N elements in
// sequence") and JSON text (one pass, tags by name only, surplus "trailing
// characters", every error with its line and column).
enum class Road : std::uint8_t {
    Parsed,
    Buffered,
    Text,
};

// What a reader accepts beyond the rules of its road, for stored forms that
// need it. Nested readers (a tagged value's rest) inherit it.
struct ReadOptions {
    // A null where an f64 is required reads as NaN: stored texts write a
    // number that is not finite as null, and one such number must not make
    // the whole text unreadable.
    bool null_f64_as_nan = false;
    // A null met where something else is required is described as "unit
    // value", not "null": the wording peers expect of an IPC payload.
    bool null_as_unit = false;
};

// What the next value is, as far as the structural readers need to know.
enum class Shape : std::uint8_t {
    Null,
    Object,
    Array,
    String,
    Other,
};

struct ReadError {
    std::string message;
    std::size_t line = 0; // 0 when the road gives no position
    std::size_t column = 0;

    // The message, followed by " at line L column C" when positioned.
    std::string to_string() const;
};

class TextReader {
public:
    // `input` must outlive the reader. Strings are checked to be UTF-8.
    explicit TextReader(std::string_view input);

    static constexpr Road road = Road::Text;
    static constexpr int depth_budget = 128;

    ReadOptions options;

    bool failed() const { return m_failed; }
    ReadError error() const;

    // After the whole value: only whitespace may follow ("trailing characters").
    bool finish();

    // Structural access.
    Shape shape();
    int take_null(); // 1: a null was consumed; 0: not null; -1: error
    bool enter_object();
    int next_key(std::string_view& key); // 1: key read; 0: object closed; -1: error
    // next_key for a reader that knows which key most likely comes next: 2
    // when the key is written exactly as `expected` (it is then not scanned
    // as a string), else as next_key.
    int next_key_as(std::string_view expected, std::string_view& key);
    bool enter_member_value();
    bool skip_value();
    bool enter_array();
    int next_element(); // 1: at an element; 0: array closed; -1: error
    bool finish_array(std::size_t fields);
    std::size_t size_hint() const { return 0; }

    // Scalars; each fails with the invalid-type error naming `expected` when
    // the value is of another kind.
    bool read_bool(bool& out, std::string_view expected);
    bool read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    bool read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    bool read_f64(double& out, std::string_view expected);
    bool read_string(std::string& out, std::string_view expected);
    bool read_string_view(std::string_view& out, std::string_view expected); // valid until the next read
    // Any value: a buffered value (members in text order), or a parsed value
    // (unique keys in byte order).
    bool read_value(Value& out);
    bool read_parsed_value(Value& out);

    // The pieces of an externally tagged value read in one pass: '{' with its
    // nesting level, then after the one member its '}'.
    bool enter_object_raw();
    bool close_single_member_object();
    bool fail_expected_value();

    // Errors at the reader's position. Each returns false.
    bool fail(std::string message);
    bool fail_invalid_type(std::string_view expected);
    bool fail_syntax(std::string_view message); // position of the last consumed byte
    bool fail_peek_syntax(std::string_view message); // position including the next byte

    // Takes a level of the nesting budget ("recursion limit exceeded") and gives it back.
    bool take_depth();
    void give_depth() { ++m_depth; }
    int depth() const { return depth_budget - m_depth; }

    // Tree parsing shared with `parse`.
    bool parse_any(Value* out, bool sorted);
    // A whole document: the tree may keep views into a copy of the input.
    bool read_document(Value& out, bool sorted);

    // A point to come back to: a typed reader that tries a shortcut reads the
    // same bytes again the long way when the shortcut fails. `rewind` also
    // forgets the error recorded since the mark.
    struct Mark {
        std::size_t index;
        int depth;
        std::size_t open;
        std::size_t values;
        std::size_t members;
    };
    Mark mark() const { return { m_index, m_depth, m_first.size(), m_values.size(), m_members.size() }; }

    ~TextReader();
    TextReader(TextReader const&) = delete;
    TextReader& operator=(TextReader const&) = delete;
    void rewind(Mark const&);

    // While above zero, the typed readers refuse what a buffered value would
    // refuse (a struct variant's fields by position, an empty tuple variant):
    // a tagged value's rest read straight from the text must not accept more
    // than the buffered remainder it stands in for.
    int buffered_rules = 0;

    // The next value is `[]` (blanks allowed inside); consumes nothing.
    bool at_empty_array();

private:
    int peek_ws()
    {
        while (m_index < m_input.size()) {
            unsigned char c = static_cast<unsigned char>(m_input[m_index]);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++m_index;
                continue;
            }
            return c;
        }
        return -1;
    }
    int peek() const { return m_index < m_input.size() ? static_cast<unsigned char>(m_input[m_index]) : -1; }

    struct Number {
        Kind kind;
        std::uint64_t u;
        std::int64_t i;
        double f;
    };
    bool parse_number(Number&);
    int next_in_container(char close, std::string_view expected_comma_or_end, std::string_view eof_inside);
    int to_next_key();
    bool parse_string(std::string_view& out);
    bool parse_escape();
    bool decode_hex(std::uint32_t& out);
    bool parse_ident(char const* rest);
    bool describe_next(std::string& unexpected);

    std::string_view m_input;
    std::size_t m_index = 0;
    int m_depth = depth_budget;
    bool m_failed = false;
    std::size_t m_error_index = 0;
    std::string m_error_message;
    std::string m_scratch;
    std::vector<std::uint8_t> m_first; // per open container: no member read yet
    // Children of the containers being built, as raw arena-form values (they
    // hold no count and are copied bytewise into the arena when their
    // container closes).
    struct alignas(Value) ValueSlot {
        unsigned char bytes[sizeof(Value)];
    };
    struct alignas(Member) MemberSlot {
        unsigned char bytes[sizeof(Member)];
    };
    std::vector<ValueSlot> m_values;
    std::vector<MemberSlot> m_members;
    detail::Arena* m_arena = nullptr; // holds one count while set
    bool build(Value* out, bool sorted);
    void ensure_arena(std::size_t first_block);
    char const* arena_bytes(std::string_view s);
    char const* m_input_copy = nullptr; // the input's bytes in the arena, once copied
    std::vector<std::uint32_t> m_order; // sorting room for parsed objects
};

class ValueSource {
public:
    // Reads from `root`, which must outlive the source and is left unchanged.
    // `depth` counts the levels already open above `root` (a remainder read
    // inside an outer value), so the limit holds across nested sources.
    ValueSource(Value const& root, Road road, int depth = 0);

    Road road;
    ReadOptions options;

    bool failed() const { return m_failed; }
    ReadError error() const { return ReadError { m_error_message }; }

    Shape shape() const;
    int take_null();
    bool enter_object();
    int next_key(std::string_view& key);
    // A value's keys are already split out: nothing to gain from knowing the
    // next one.
    int next_key_as(std::string_view, std::string_view& key) { return next_key(key); }
    bool enter_member_value() { return true; }
    bool skip_value() { return true; }
    bool enter_array();
    int next_element();
    bool finish_array(std::size_t fields);
    std::size_t size_hint() const;

    bool read_bool(bool& out, std::string_view expected);
    bool read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    bool read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    bool read_f64(double& out, std::string_view expected);
    bool read_string(std::string& out, std::string_view expected);
    bool read_string_view(std::string_view& out, std::string_view expected);
    bool read_value(Value& out);
    bool read_parsed_value(Value& out);

    int depth() const { return m_base_depth + static_cast<int>(m_frames.size()); }

    // The value under the cursor, for readers that inspect it (tag splitting).
    // Inspect only: the tree may live in shared arena storage.
    Value const& current() const { return *m_current; }

    bool fail(std::string message);
    bool fail_invalid_type(std::string_view expected);

private:
    struct Frame {
        Value const* container;
        std::size_t index;
    };
    Value const* m_current;
    int m_base_depth = 0;
    std::vector<Frame> m_frames;
    bool m_failed = false;
    std::string m_error_message;
};

// U for a value of the tree.
std::string describe(Value const&);

}
