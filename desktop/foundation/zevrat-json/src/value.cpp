/*
 * Builds, compares and prints JSON value trees, and reads a finished tree back as if it were
 * input. Arena carves memory out of malloc blocks, which are freed together when the last
 * reference is released. The writers recurse into containers and append to one string. ValueSource
 * keeps a cursor, m_current, and a stack of frames: entering a container pushes a frame, next_key
 * or next_element moves the cursor to a child, and the frame is popped by the call that returns 0
 * or by finish_array.
 */
#include <zevrat/json/format.hpp>
#include <zevrat/json/source.hpp>
#include <zevrat/json/texts.hpp>
#include <zevrat/json/value.hpp>

#include "arena.hpp"

#include <zevrat/base/check.hpp>

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace zevrat::json {

namespace detail {

    namespace {
        constexpr std::size_t block_header = 16; // keeps block data 16-aligned
        // Blocks stay below the size the C allocator maps and unmaps on every
        // use, so a tree parsed again reuses warm memory.
        constexpr std::size_t largest_block = std::size_t(8) << 20;
    }

    Arena* Arena::create(std::size_t first_block)
    {
        auto* arena = new Arena();
        // A first_block of 0 becomes 256 and anything above 8 MiB becomes 8 MiB. No block is
        // requested here; allocate_slow does that.
        arena->m_next_size = std::clamp(first_block, std::size_t(256), largest_block);
        return arena;
    }

    Arena::~Arena()
    {
        for (Block* b = m_blocks; b;) {
            // The link is read before the free, because b's memory is gone afterwards.
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }

    // The returned block's next pointer is uninitialised, so the caller must set it when linking
    // the block.
    Arena::Block* Arena::new_block(std::size_t bytes)
    {
        void* memory = std::malloc(block_header + bytes);
        if (!memory)
            throw std::bad_alloc();
        return static_cast<Block*>(memory);
    }

    // With m_next_size at 1000, a request of 300 exceeds the quarter (250) and gets its own block.
    // A request of 200 opens a block of 1000, leaves 800 free in it and raises m_next_size to
    // 2000.
    void* Arena::allocate_slow(std::size_t bytes)
    {
        if (bytes > m_next_size / 4) {
            // A large run gets a block of its own behind the current one, so
            // the room left in the current block stays usable.
            Block* b = new_block(bytes);
            if (m_blocks) {
                b->next = m_blocks->next;
                m_blocks->next = b;
            } else {
                // m_next and m_end are left alone here, so later small requests do not land in
                // this block; it is only linked for the destructor to free.
                b->next = nullptr;
                m_blocks = b;
            }
            return reinterpret_cast<char*>(b) + block_header;
        }
        // Bytes is at most a quarter of m_next_size here, so it is certain to fit. Room left in
        // the previous block is given up, as m_next and m_end move to the new one.
        Block* b = new_block(m_next_size);
        b->next = m_blocks;
        m_blocks = b;
        m_next = reinterpret_cast<char*>(b) + block_header;
        m_end = m_next + m_next_size;
        m_next_size = std::min(m_next_size * 2, largest_block);
        void* p = m_next;
        // Advances by exactly bytes, without rounding, so the alignment of the next allocation
        // depends on the size passed in.
        m_next += bytes;
        return p;
    }

    void retain(Arena* arena) noexcept
    {
        // Relaxed order is enough because the caller must already hold a reference: the count
        // cannot fall to zero meanwhile.
        arena->m_refs.fetch_add(1, std::memory_order_relaxed);
    }

    void release(Arena* arena) noexcept
    {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last
        // reference. The acquire-release order makes other threads' use of the arena happen before
        // the delete.
        if (arena->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete arena;
    }

    void too_many_elements()
    {
        fatal("json: more than 4294967294 elements in one array or object");
    }

}

std::ostream& operator<<(std::ostream& out, Text const& text)
{
    return out << text.view();
}

// Scans linearly and returns the first match, or null for a missing key or a value that is no
// object. In a buffered object with b given as 1 and later as 3, this finds 1. The pointer leads
// into the tree and must not outlive it.
Value const* Value::find(std::string_view key) const
{
    if (kind() != Kind::Object)
        return nullptr;
    for (auto const& member : as_object()) {
        if (member.key == key)
            return &member.value;
    }
    return nullptr;
}

// Kinds must match before contents are compared, so the integer 1 and the float 1.0 are unequal.
// Floats follow the usual rule that NaN differs from itself.
bool Value::operator==(Value const& other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Null:
        return true;
    case Kind::Bool:
        return m_bool == other.m_bool;
    case Kind::U64:
        return m_u64 == other.m_u64;
    case Kind::I64:
        return m_i64 == other.m_i64;
    case Kind::F64:
        return m_f64 == other.m_f64;
    case Kind::String:
        return m_text == other.m_text;
    case Kind::Array:
        return m_array == other.m_array;
    case Kind::Object:
        return m_object == other.m_object;
    }
    return false;
}

// Appends compact JSON without clearing out first. Members come in stored order, repeated keys
// included, and each nesting level costs one level of recursion.
void write(std::string& out, Value const& value)
{
    switch (value.kind()) {
    case Kind::Null:
        out.append("null");
        break;
    case Kind::Bool:
        out.append(value.as_bool() ? "true" : "false");
        break;
    case Kind::U64:
        write_u64(out, value.as_u64());
        break;
    case Kind::I64:
        write_i64(out, value.as_i64());
        break;
    case Kind::F64:
        write_f64(out, value.as_f64());
        break;
    case Kind::String:
        write_string(out, value.as_string());
        break;
    case Kind::Array: {
        out.push_back('[');
        bool first = true;
        for (auto const& element : value.as_array()) {
            if (!first)
                out.push_back(',');
            first = false;
            write(out, element);
        }
        out.push_back(']');
        break;
    }
    case Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (auto const& member : value.as_object()) {
            if (!first)
                out.push_back(',');
            first = false;
            write_string(out, member.key);
            out.push_back(':');
            write(out, member.value);
        }
        out.push_back('}');
        break;
    }
    }
}

std::string to_text(Value const& value)
{
    std::string out;
    out.reserve(128);
    write(out, value);
    return out;
}

// indent counts nesting levels, two spaces each. The opening bracket goes where the text already
// stands, so the caller places the first line. Empty containers fall through to write and stay on
// one line as [] or {}.
static void write_pretty(std::string& out, Value const& value, std::size_t indent)
{
    auto newline = [&](std::size_t level) {
        out.push_back('\n');
        out.append(level * 2, ' ');
    };
    if (value.kind() == Kind::Array && !value.as_array().empty()) {
        out.push_back('[');
        bool first = true;
        for (auto const& element : value.as_array()) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(indent + 1);
            write_pretty(out, element, indent + 1);
        }
        newline(indent);
        out.push_back(']');
    } else if (value.kind() == Kind::Object && !value.as_object().empty()) {
        out.push_back('{');
        bool first = true;
        for (auto const& member : value.as_object()) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(indent + 1);
            write_string(out, member.key);
            out.append(": ");
            write_pretty(out, member.value, indent + 1);
        }
        newline(indent);
        out.push_back('}');
    } else {
        write(out, value);
    }
}

std::string to_pretty_text(Value const& value)
{
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

std::string describe(Value const& value)
{
    switch (value.kind()) {
    case Kind::Null:
        return std::string(texts::u_null);
    case Kind::Bool:
        return texts::describe_bool(value.as_bool());
    case Kind::U64:
        return texts::describe_u64(value.as_u64());
    case Kind::I64:
        return texts::describe_i64(value.as_i64());
    case Kind::F64:
        return texts::describe_f64(value.as_f64());
    case Kind::String:
        return texts::describe_string(value.as_string());
    case Kind::Array:
        return std::string(texts::u_sequence);
    case Kind::Object:
        return std::string(texts::u_map);
    }
    return {};
}

// Only the address of root is kept, so the tree must outlive this source.
ValueSource::ValueSource(Value const& root, Road road_, int depth)
    : road(road_)
    , m_current(&root)
    , m_base_depth(depth)
{
}

// Keeps the first message, so failures reported while the readers unwind cannot replace the cause.
// The constant false lets callers return the call directly.
bool ValueSource::fail(std::string message)
{
    if (!m_failed) {
        m_failed = true;
        m_error_message = std::move(message);
    }
    return false;
}

// With null_as_unit set, a null is named by the unit text instead of the one describe gives.
bool ValueSource::fail_invalid_type(std::string_view expected)
{
    if (options.null_as_unit && m_current->kind() == Kind::Null)
        return fail(texts::invalid_type_message(texts::u_unit, expected));
    return fail(texts::invalid_type_message(describe(*m_current), expected));
}

Shape ValueSource::shape() const
{
    switch (m_current->kind()) {
    case Kind::Null:
        return Shape::Null;
    case Kind::Object:
        return Shape::Object;
    case Kind::Array:
        return Shape::Array;
    case Kind::String:
        return Shape::String;
    default:
        return Shape::Other;
    }
}

int ValueSource::take_null()
{
    return m_current->is_null() ? 1 : 0;
}

// The nesting limit holds on this road too: a tree built by code, not by the
// text reader, must not drive the readers' recursion past it either.
bool ValueSource::enter_object()
{
    // Checked before the push, so a refused container leaves m_frames unchanged. The kind of
    // m_current is not checked; the caller must know it.
    if (depth() + 1 >= TextReader::depth_budget)
        return fail(std::string(texts::recursion_limit));
    m_frames.push_back(Frame { m_current, 0 });
    return true;
}

bool ValueSource::enter_array()
{
    // A frame holds just a container and an index, so arrays and objects can share it.
    return enter_object();
}

// Gives the container's full size, not what remains, and needs an open frame.
std::size_t ValueSource::size_hint() const
{
    auto const& frame = m_frames.back();
    if (frame.container->kind() == Kind::Object)
        return frame.container->as_object().size();
    return frame.container->as_array().size();
}

// Returns 1 with key and cursor on the next member, or 0 at the end. The index lives in the frame,
// so a value may be left unread and the next call still moves on.
int ValueSource::next_key(std::string_view& key)
{
    auto& frame = m_frames.back();
    auto& members = frame.container->as_object();
    if (frame.index >= members.size()) {
        // The container is taken from the frame before the pop, since frame refers to the element
        // being removed.
        m_current = frame.container;
        m_frames.pop_back();
        return 0;
    }
    auto& member = members[frame.index++];
    key = member.key;
    m_current = &member.value;
    return 1;
}

int ValueSource::next_element()
{
    auto& frame = m_frames.back();
    auto& elements = frame.container->as_array();
    if (frame.index >= elements.size()) {
        m_current = frame.container;
        m_frames.pop_back();
        return 0;
    }
    m_current = &elements[frame.index++];
    return 1;
}

// Closes an array whose reader stopped after a fixed number of elements. After two reads from
// [1,2,3] the index is 2 and the length 3, so it fails. It must not follow a next_element that
// returned 0, as that call has already popped the frame.
bool ValueSource::finish_array(std::size_t fields)
{
    auto frame = m_frames.back();
    m_frames.pop_back();
    m_current = frame.container;
    auto length = frame.container->as_array().size();
    if (frame.index >= length)
        return true;
    if (road == Road::Parsed)
        return fail(texts::invalid_length_message(length, texts::e_fewer_in_array));
    return fail(texts::invalid_length_message(length, texts::in_sequence_expectation(fields)));
}

bool ValueSource::read_bool(bool& out, std::string_view expected)
{
    if (m_current->kind() != Kind::Bool)
        return fail_invalid_type(expected);
    out = m_current->as_bool();
    return true;
}

// A number out of range is an invalid value, while another kind is an invalid type: with max 255,
// 300 gives the first and 2.0 the second. An I64 is refused whatever it holds.
bool ValueSource::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected)
{
    switch (m_current->kind()) {
    case Kind::U64:
        if (m_current->as_u64() > max)
            return fail(texts::invalid_value_message(describe(*m_current), expected));
        out = m_current->as_u64();
        return true;
    case Kind::I64:
        return fail(texts::invalid_value_message(describe(*m_current), expected));
    default:
        return fail_invalid_type(expected);
    }
}

// The U64 branch compares with max alone, so it relies on min being at most zero and max not
// negative.
bool ValueSource::read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected)
{
    switch (m_current->kind()) {
    case Kind::U64:
        if (m_current->as_u64() > static_cast<std::uint64_t>(max))
            return fail(texts::invalid_value_message(describe(*m_current), expected));
        out = static_cast<std::int64_t>(m_current->as_u64());
        return true;
    case Kind::I64:
        if (m_current->as_i64() < min || m_current->as_i64() > max)
            return fail(texts::invalid_value_message(describe(*m_current), expected));
        out = m_current->as_i64();
        return true;
    default:
        return fail_invalid_type(expected);
    }
}

// Integers are accepted too, but above 2^53 they may round: 9007199254740993 becomes
// 9007199254740992.
bool ValueSource::read_f64(double& out, std::string_view expected)
{
    switch (m_current->kind()) {
    case Kind::U64:
        out = static_cast<double>(m_current->as_u64());
        return true;
    case Kind::I64:
        out = static_cast<double>(m_current->as_i64());
        return true;
    case Kind::F64:
        out = m_current->as_f64();
        return true;
    default:
        return fail_invalid_type(expected);
    }
}

bool ValueSource::read_string(std::string& out, std::string_view expected)
{
    if (m_current->kind() != Kind::String)
        return fail_invalid_type(expected);
    out.assign(m_current->as_string());
    return true;
}

// Hands out a view into the tree instead of a copy, so it must not outlive the tree's storage.
bool ValueSource::read_string_view(std::string_view& out, std::string_view expected)
{
    if (m_current->kind() != Kind::String)
        return fail_invalid_type(expected);
    out = m_current->as_string();
    return true;
}

// A copy shares what the tree borrows from its arena; nothing is deep-copied.
bool ValueSource::read_value(Value& out)
{
    out = *m_current;
    return true;
}

// A buffered tree can still hold repeated keys in text order, so its copy goes through
// make_parsed; on another road the copy is taken as it is.
bool ValueSource::read_parsed_value(Value& out)
{
    read_value(out);
    if (road == Road::Buffered)
        make_parsed(out);
    return true;
}

}
