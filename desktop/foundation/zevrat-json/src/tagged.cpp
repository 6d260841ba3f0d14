/*
 * Reads the tag that names the variant of a tagged enumeration, either on its own or out of an
 * object or array that holds the tag next to the content. The templates do the work once for both
 * kinds of source, and the four functions at the end are their entry points. Splitting collects
 * what is not the tag into a value for the caller to decode next, since the tag may come after the
 * members it governs.
 */
#include <zevrat/json/codec.hpp>

#include <algorithm>

namespace zevrat::json::detail {

namespace {

    // A result of t.count or more means the name is unknown; read_identifier depends on that.
    std::size_t find_variant(TagTable const& t, std::string_view name)
    {
        if (t.find)
            return t.find(name);
        return find_name(t.names, t.count, name);
    }

    template<typename Src> bool read_identifier(Src& s, TagTable const& t, std::size_t& index)
    {
        // Only a buffered value tree may give the variant as a number, which is then its position
        // and must be below t.count. Text input has to use the name.
        if constexpr (std::is_same_v<Src, ValueSource>) {
            Value const& tag = s.current();
            if (tag.kind() == Kind::U64 && s.road == Road::Buffered) {
                if (tag.as_u64() >= t.count)
                    return s.fail(texts::invalid_value_message(
                        texts::describe_u64(tag.as_u64()), texts::variant_index_expectation(t.count)));
                index = static_cast<std::size_t>(tag.as_u64());
                return true;
            }
        }
        std::string_view name;
        if (s.shape() != Shape::String)
            return s.fail_invalid_type(texts::e_variant_identifier);
        if (!s.read_string_view(name, texts::e_variant_identifier))
            return false;
        index = find_variant(t, name);
        // The index has already been overwritten here, so callers must not use it after a false
        // return.
        if (index >= t.count)
            return s.fail(texts::unknown_variant_message(name, t.names, t.count));
        return true;
    }

    template<typename Src> bool split(Src& s, TagTable const& t, std::size_t& index, Value& remainder)
    {
        Shape shape = s.shape();
        // With the tag "t", {"a":1,"t":"x","b":2} gives the index of x and the remainder
        // {"a":1,"b":2}. Other members keep their order and repeats; only a second tag is an
        // error.
        if (shape == Shape::Object) {
            if (!s.enter_object())
                return false;
            Object rest;
            // The cap bounds what a hint can reserve up front; a larger object still grows as it
            // is read.
            rest.reserve(std::min<std::size_t>(s.size_hint(), 16384));
            bool found = false;
            for (;;) {
                std::string_view key;
                int more = s.next_key(key);
                if (more < 0)
                    return false;
                if (more == 0)
                    break;
                if (key == t.tag) {
                    if (found)
                        return s.fail(texts::duplicate_field_message(t.tag));
                    found = true;
                    if (!s.enter_member_value() || !read_identifier(s, t, index))
                        return false;
                    continue;
                }
                // The key is used before the value is read, because a key with escapes from
                // TextReader is a view into scratch space that the value's strings reuse.
                rest.emplace_back(key, Value());
                if (!s.enter_member_value() || !s.read_value(rest.back().value))
                    return false;
            }
            if (!found)
                return s.fail(texts::missing_field_message(t.tag));
            remainder = Value(std::move(rest));
            return true;
        }
        // In an array the tag is the first element: ["x",1,2] leaves [1,2], ["x"] leaves an empty
        // array, and [] reports the missing tag.
        if (shape == Shape::Array) {
            if (!s.enter_array())
                return false;
            Array rest;
            int more = s.next_element();
            if (more < 0)
                return false;
            if (more == 0)
                return s.fail(texts::missing_field_message(t.tag));
            if (!read_identifier(s, t, index))
                return false;
            rest.reserve(std::min<std::size_t>(s.size_hint(), 32768));
            for (;;) {
                more = s.next_element();
                if (more < 0)
                    return false;
                if (more == 0)
                    break;
                rest.emplace_back();
                if (!s.read_value(rest.back()))
                    return false;
            }
            remainder = Value(std::move(rest));
            return true;
        }
        return s.fail_invalid_type(texts::tagged_enum_expectation(t.enumeration));
    }

}

bool read_variant_identifier(TextReader& s, TagTable const& table, std::size_t& index)
{
    return read_identifier(s, table, index);
}

bool read_variant_identifier(ValueSource& s, TagTable const& table, std::size_t& index)
{
    return read_identifier(s, table, index);
}

bool split_tag(TextReader& s, TagTable const& table, std::size_t& index, Value& remainder)
{
    return split(s, table, index, remainder);
}

bool split_tag(ValueSource& s, TagTable const& table, std::size_t& index, Value& remainder)
{
    return split(s, table, index, remainder);
}

}
