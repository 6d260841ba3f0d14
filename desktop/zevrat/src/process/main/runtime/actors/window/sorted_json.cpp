/*
 * Sorts the members of each JSON object in a compact text by key, in one forward pass and without
 * building a tree of values. Sorter::run jumps from one structural character to the next and keeps
 * a stack of open containers beside a stack of their member keys. An object found out of order is
 * rearranged when its closing bracket is reached, so inner objects are settled before those around
 * them. The text must be well-formed, since neither quotes nor brackets are checked.
 */
#include "process/main/runtime/actors/window/sorted_json.hpp"

#include <zevrat/json/value.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace zevrat::process::main::runtime::actors::window::detail {

namespace {

    // Places are offsets into the text. In {"b":1,"a":2} the two members are (2, 3, 1) and (8, 9,
    // 7).
    struct Member {
        std::size_t key_begin; // the key's first byte after its opening quote
        std::size_t key_end; // its closing quote
        std::size_t begin; // its opening quote
    };

    // `first_member` is where this container's keys begin in the shared member stack; `sorted`
    // falls at the first key that is smaller than the one before it.
    struct Container {
        bool object;
        std::size_t first_member;
        bool sorted;
    };

    // One member's text from its opening quote up to, but without, its comma. The key is a view
    // into the text being sorted, so it holds only until that text is rewritten.
    struct Range {
        std::string_view key;
        std::size_t begin;
        std::size_t end;
    };

    // The key as text: the escaped bytes as they stand, unless an escape
    // could change the order.
    std::string decoded(std::string_view escaped)
    {
        std::string quoted;
        quoted.reserve(escaped.size() + 2);
        quoted += '"';
        quoted += escaped;
        quoted += '"';
        auto value = json::parse(quoted);
        return value && value->kind() == json::Kind::String ? std::string(value->as_string()) : std::string(escaped);
    }

    // Without a backslash the raw bytes are the key itself. With one they can mislead: an A
    // written as a hex escape starts with the byte 0x5C and would sort after B (0x42).
    bool key_less(std::string_view a, std::string_view b)
    {
        if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos)
            return a < b;
        return decoded(a) < decoded(b);
    }

    // The colon is left out on purpose: reading a key clears `expect_key`, so the string after the
    // colon already counts as a value.
    constexpr auto structural = [] {
        std::array<bool, 256> table {};
        for (unsigned char c : std::string_view("\"{}[],"))
            table[c] = true;
        return table;
    }();

    // The working lists of one thread's sorts, kept from call to call: page
    // events are mostly small, and allocating them anew would cost more than
    // the sort.
    struct Buffers {
        std::vector<Container> containers;
        std::vector<Member> members;
        std::vector<Range> ranges;
        std::string scratch;
    };

    class Sorter {
    public:
        Sorter(std::string& text, Buffers& buffers)
            : m_text(text)
            , m_containers(buffers.containers)
            , m_members(buffers.members)
            , m_ranges(buffers.ranges)
            , m_scratch(buffers.scratch)
        {
            m_containers.clear();
            m_members.clear();
        }

        void run()
        {
            std::size_t size = m_text.size();
            bool expect_key = false;
            for (std::size_t i = 0; i < size;) {
                // Numbers and literals: nothing to note.
                while (i < size && !structural[static_cast<unsigned char>(m_text[i])])
                    ++i;
                if (i == size)
                    break;
                char c = m_text[i];
                if (c == '"') {
                    std::size_t end = string_end(i);
                    if (expect_key)
                        add_member(i, end);
                    expect_key = false;
                    i = end + 1;
                } else if (c == '{' || c == '[') {
                    m_containers.push_back(Container { c == '{', m_members.size(), true });
                    expect_key = c == '{';
                    ++i;
                } else if (c == '}' || c == ']') {
                    close(i);
                    expect_key = false;
                    ++i;
                } else {
                    // ','
                    expect_key = !m_containers.empty() && m_containers.back().object;
                    ++i;
                }
            }
        }

    private:
        std::size_t string_end(std::size_t quote) const
        {
            std::size_t i = quote + 1;
            for (;;) {
                char c = m_text[i];
                if (c == '"')
                    return i;
                // A backslash takes the next byte with it, so an escaped quote does not end the
                // string.
                i += c == '\\' ? 2 : 1;
            }
        }

        std::string_view key(Member const& member) const
        {
            return std::string_view(m_text).substr(member.key_begin, member.key_end - member.key_begin);
        }

        void add_member(std::size_t quote, std::size_t end)
        {
            auto& container = m_containers.back();
            Member member { quote + 1, end, quote };
            // Keys of nested containers have left the stack by now, so its top is the previous key
            // of this same object. Comparing neighbours is enough to tell whether the object is in
            // order.
            if (m_members.size() > container.first_member && key_less(key(member), key(m_members.back())))
                container.sorted = false;
            m_members.push_back(member);
        }

        // `close` is the offset of the container's closing bracket.
        void close(std::size_t close)
        {
            Container container = m_containers.back();
            m_containers.pop_back();
            if (container.object && !container.sorted)
                rearrange(container, close);
            m_members.resize(container.first_member);
        }

        void rearrange(Container const& object, std::size_t close)
        {
            std::size_t count = m_members.size() - object.first_member;
            // For {"b":1,"a":2} the body starts at 1 and the object closes at 12: the ranges are 1
            // to 6 and 7 to 12, and the joined text "a":2,"b":1 fills the same 11 bytes.
            std::size_t body = m_members[object.first_member].begin;
            m_ranges.clear();
            for (std::size_t i = 0; i < count; ++i) {
                auto const& member = m_members[object.first_member + i];
                // Each member ends where the next one's comma stands.
                std::size_t end = i + 1 < count ? m_members[object.first_member + i + 1].begin - 1 : close;
                m_ranges.push_back(Range { key(member), member.begin, end });
            }
            // Keys are unique: any sort will do. Objects are mostly small, and
            // an insertion sort allocates nothing.
            auto less = [](Range const& a, Range const& b) { return key_less(a.key, b.key); };
            if (count > 16) {
                std::sort(m_ranges.begin(), m_ranges.end(), less);
            } else {
                for (std::size_t i = 1; i < count; ++i)
                    for (std::size_t j = i; j > 0 && less(m_ranges[j], m_ranges[j - 1]); --j)
                        std::swap(m_ranges[j], m_ranges[j - 1]);
            }
            m_scratch.clear();
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0)
                    m_scratch.push_back(',');
                m_scratch.append(m_text, m_ranges[i].begin, m_ranges[i].end - m_ranges[i].begin);
            }
            // The members and the commas between them add up to the length replaced, so offsets
            // outside the object still hold. The keys in `m_ranges` are stale from here on.
            m_text.replace(body, m_scratch.size(), m_scratch);
        }

        std::string& m_text;
        std::vector<Container>& m_containers;
        std::vector<Member>& m_members;
        std::vector<Range>& m_ranges;
        std::string& m_scratch;
    };

}

void sort_object_keys(std::string& text)
{
    thread_local Buffers buffers;
    Sorter(text, buffers).run();
    // A snapshot's scratch text can be large: do not keep it.
    if (buffers.scratch.capacity() > 1 << 16)
        std::string().swap(buffers.scratch);
}

}
