#pragma once

// The codec of every described type: records and struct variants, internally
// and externally tagged enumerations, and newtypes, on every reading road,
// with the compact and value writers and the debug text. The scalar and
// container codecs come with it, since described fields are made of them.

#include <zevrat/json/container_codecs.hpp>
#include <zevrat/json/describe.hpp>
#include <zevrat/json/scalar_codecs.hpp>
#include <zevrat/json/source.hpp>
#include <zevrat/json/texts.hpp>
#include <zevrat/json/value.hpp>
#include <zevrat/json/writers.hpp>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::json {

namespace detail {

    // Names the reader in its expectation texts: "struct X" for a record,
    // "struct variant E::V" for a variant's fields, "tuple variant E::V".
    struct FieldsOwner {
        enum class Form : std::uint8_t {
            Record,
            StructVariant,
            TupleVariant,
        } form;
        std::string_view first;
        std::string_view second;

        std::string kind_text() const
        {
            switch (form) {
            case Form::Record:
                return texts::struct_expectation(first);
            case Form::StructVariant:
                return texts::struct_variant_expectation(first, second);
            case Form::TupleVariant:
                return texts::tuple_variant_expectation(first, second);
            }
            return {};
        }
        std::string length_text(std::size_t fields) const
        {
            switch (form) {
            case Form::Record:
                return texts::struct_length_expectation(first, fields);
            case Form::StructVariant:
                return texts::struct_variant_length_expectation(first, second, fields);
            case Form::TupleVariant:
                return texts::tuple_variant_length_expectation(first, second, fields);
            }
            return {};
        }
    };

    template<typename Tuple> constexpr std::size_t tuple_size = std::tuple_size_v<std::remove_cvref_t<Tuple>>;

    // `Holder::get()` returns the tuple of fields of one record or variant.
    template<typename Holder> constexpr auto field_names()
    {
        constexpr std::size_t n = tuple_size<decltype(Holder::get())>;
        return []<std::size_t... I>(std::index_sequence<I...>)
        {
            return std::array<std::string_view, n> { std::get<I>(Holder::get()).name... };
        }
        (std::make_index_sequence<n>());
    }

    template<typename Holder> constexpr auto field_presences()
    {
        constexpr std::size_t n = tuple_size<decltype(Holder::get())>;
        return []<std::size_t... I>(std::index_sequence<I...>)
        {
            return std::array<Presence, n> { std::get<I>(Holder::get()).presence... };
        }
        (std::make_index_sequence<n>());
    }

    inline bool same_name(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
    }

    // The position of `key` among `names` (length first, then bytes; exact
    // case), or `count` when it names none of them.
    inline std::size_t find_name(std::string_view const* names, std::size_t count, std::string_view key)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (same_name(names[i], key))
                return i;
        }
        return count;
    }

    template<typename Holder> struct FieldTable {
        static constexpr auto names = field_names<Holder>();
        static constexpr auto presences = field_presences<Holder>();
        static constexpr std::size_t count = names.size();
    };

    // One function per field, field I's from `make.template operator()<I>()`.
    template<typename Fn, std::size_t N, typename Make> constexpr std::array<Fn, N> per_field(Make make)
    {
        return [&]<std::size_t... I>(std::index_sequence<I...>)
        {
            return std::array<Fn, N> { make.template operator()<I>()... };
        }
        (std::make_index_sequence<N>());
    }

    // A type's fields as the reading loops see them: the loops are compiled
    // once per source, not once per type, and reach each field through the
    // reader of its position (`out` is the record or variant being read).
    template<typename Src> struct FieldReaders {
        std::string_view const* names;
        Presence const* presences;
        std::size_t count;
        bool (*const* read)(Src& s, void* out);
    };

    template<typename Holder, typename Alt, typename Src, std::size_t I> bool read_field(Src& s, void* out)
    {
        auto const& f = std::get<I>(Holder::get());
        using M = typename std::remove_cvref_t<decltype(f)>::Type;
        return Codec<M>::read(s, static_cast<Alt*>(out)->*(f.member));
    }

    template<typename Holder, typename Alt, typename Src> struct ReaderTable {
        using Table = FieldTable<Holder>;
        static_assert(Table::count <= 64, "the readers mark the fields they met in 64 bits");
        using Reader = bool (*)(Src&, void*);
        static constexpr auto readers
            = per_field<Reader, Table::count>([]<std::size_t I>() { return &read_field<Holder, Alt, Src, I>; });
        static constexpr FieldReaders<Src> view { Table::names.data(), Table::presences.data(), Table::count,
            readers.data() };
    };

    // The position of `key` among the fields, `expected` tried first (fields
    // mostly come in declaration order); `count` when it names none of them.
    inline std::size_t find_field(
        std::string_view const* names, std::size_t count, std::string_view key, std::size_t expected)
    {
        if (expected < count && same_name(names[expected], key))
            return expected;
        return find_name(names, count, key);
    }

    // Which fields an object gave, one bit per field.
    struct FieldBits {
        std::uint64_t bits = 0;
        bool seen(std::size_t i) const { return (bits >> i) & 1U; }
        void mark(std::size_t i) { bits |= std::uint64_t(1) << i; }
    };

    // The members of an object already entered: in the source's order, unknown
    // keys skipped unread, a repeated field "duplicate field" before its value
    // is read, then the first absent required field in declaration order
    // "missing field". A key equal to `taken` (a tag already read) is a
    // repeated field too.
    template<typename Src>
    bool read_members(Src& s, void* out, FieldReaders<Src> const& fields, std::string_view taken)
    {
        std::size_t const count = fields.count;
        FieldBits marks;
        std::size_t expected = 0;
        for (;;) {
            std::string_view key;
            int more = expected < count ? s.next_key_as(fields.names[expected], key) : s.next_key(key);
            if (more < 0)
                return false;
            if (more == 0)
                break;
            if (!taken.empty() && key == taken)
                return s.fail(texts::duplicate_field_message(taken));
            std::size_t index = more == 2 ? expected : find_field(fields.names, count, key, expected);
            expected = index + 1;
            if (index == count) {
                if (!s.enter_member_value() || !s.skip_value())
                    return false;
                continue;
            }
            if (marks.seen(index))
                return s.fail(texts::duplicate_field_message(fields.names[index]));
            marks.mark(index);
            if (!s.enter_member_value())
                return false;
            if (!fields.read[index](s, out))
                return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!marks.seen(i) && fields.presences[i] == Presence::Required)
                return s.fail(texts::missing_field_message(fields.names[i]));
        }
        return true;
    }

    // The array form: element k is field k; a short array fails at the first
    // missing field that is not defaulted, a long one by the source's surplus rule.
    template<typename Src>
    bool read_array_members(Src& s, void* out, FieldReaders<Src> const& fields, FieldsOwner const& owner)
    {
        if (!s.enter_array())
            return false;
        for (std::size_t i = 0; i < fields.count; ++i) {
            int more = s.next_element();
            if (more < 0)
                return false;
            if (more == 0) {
                for (std::size_t j = i; j < fields.count; ++j) {
                    if (fields.presences[j] != Presence::Defaulted)
                        return s.fail(texts::invalid_length_message(j, owner.length_text(fields.count)));
                }
                return true;
            }
            if (!fields.read[i](s, out))
                return false;
        }
        return s.finish_array(fields.count);
    }

    template<typename Src>
    bool read_fields_of(Src& s, void* out, FieldReaders<Src> const& fields, FieldsOwner const& owner)
    {
        switch (s.shape()) {
        case Shape::Object:
            if (!s.enter_object())
                return false;
            return read_members(s, out, fields, {});
        case Shape::Array:
            return read_array_members(s, out, fields, owner);
        default:
            return s.fail_invalid_type(owner.kind_text());
        }
    }

    template<typename Holder, typename Alt, typename Src>
    bool read_object_members(Src& s, Alt& out, std::string_view taken = {})
    {
        return read_members(s, &out, ReaderTable<Holder, Alt, Src>::view, taken);
    }

    // The object form of a record or struct variant.
    template<typename Holder, typename Alt, typename Src> bool read_object_form(Src& s, Alt& out)
    {
        if (!s.enter_object())
            return false;
        return read_members(s, &out, ReaderTable<Holder, Alt, Src>::view, {});
    }

    template<typename Holder, typename Alt, typename Src>
    bool read_array_form(Src& s, Alt& out, FieldsOwner const& owner)
    {
        return read_array_members(s, &out, ReaderTable<Holder, Alt, Src>::view, owner);
    }

    template<typename Holder, typename Alt, typename Src> bool read_fields(Src& s, Alt& out, FieldsOwner const& owner)
    {
        return read_fields_of(s, &out, ReaderTable<Holder, Alt, Src>::view, owner);
    }

    template<typename M, typename Sink> void write_member(Sink& k, std::string_view name, M const& value)
    {
        if constexpr (IsNullable<M>::value) {
            if (!value.present)
                return; // An unchanged nullable patch key is left out.
        }
        k.key(name);
        Codec<M>::write(k, value);
    }

    // A sink that can be asked for members in ascending key order.
    template<typename Sink> concept KeySorting = requires(Sink const& k)
    {
        {
            k.sorts_keys()
            } -> std::same_as<bool>;
    };

    template<typename Sink> bool sorts_keys(Sink const& k)
    {
        if constexpr (KeySorting<Sink>)
            return k.sorts_keys();
        else
            return false;
    }

    // Writes every field; a policy for `write_members` that leaves some out
    // has the same `keep`.
    struct EveryField {
        template<typename M> static constexpr bool keep(M const&) { return true; }
    };

    // A type's fields as the writing loop sees them: the loop is compiled
    // once per sink, not once per type, and reaches each field through the
    // writer of its position (`v` is the record or variant being written).
    template<typename Sink> struct FieldWriters {
        std::string_view const* names;
        std::size_t const* sorted; // positions in ascending byte order of the names
        std::size_t count;
        void (*const* write)(Sink& k, void const* v);
    };

    template<typename Holder, typename Alt, typename Sink, typename Keep, std::size_t I>
    void write_field(Sink& k, void const* v)
    {
        auto const& f = std::get<I>(Holder::get());
        auto const& value = static_cast<Alt const*>(v)->*(f.member);
        if (Keep::keep(value))
            write_member(k, f.name, value);
    }

    // The positions of `names` in ascending byte order, worked out once per
    // type by the compiler.
    template<std::size_t N> constexpr std::array<std::size_t, N> sorted_positions(std::array<std::string_view, N> names)
    {
        std::array<std::size_t, N> positions {};
        for (std::size_t i = 0; i < N; ++i)
            positions[i] = i;
        for (std::size_t i = 1; i < N; ++i) {
            for (std::size_t j = i; j > 0 && names[positions[j]] < names[positions[j - 1]]; --j)
                std::swap(positions[j], positions[j - 1]);
        }
        return positions;
    }

    template<typename Holder, typename Alt, typename Sink, typename Keep> struct WriterTable {
        using Table = FieldTable<Holder>;
        using Writer = void (*)(Sink&, void const*);
        static constexpr auto writers
            = per_field<Writer, Table::count>([]<std::size_t I>() { return &write_field<Holder, Alt, Sink, Keep, I>; });
        static constexpr auto sorted = sorted_positions(Table::names);
        static constexpr FieldWriters<Sink> view { Table::names.data(), sorted.data(), Table::count, writers.data() };
    };

    // The members of one object, preceded by the tag key `tag` with the
    // value `wire` when `tag` is not empty; in ascending key order when the
    // sink asks for it (the tag at its place among the fields), else the tag
    // first and the fields in declaration order.
    template<typename Sink>
    void write_members_of(
        Sink& k, void const* v, FieldWriters<Sink> const& fields, std::string_view tag, std::string_view wire)
    {
        bool tag_pending = !tag.empty();
        auto write_tag = [&] {
            k.key(tag);
            k.string(wire);
            tag_pending = false;
        };
        if (sorts_keys(k)) {
            for (std::size_t p = 0; p < fields.count; ++p) {
                std::size_t i = fields.sorted[p];
                if (tag_pending && tag < fields.names[i])
                    write_tag();
                fields.write[i](k, v);
            }
            if (tag_pending)
                write_tag();
            return;
        }
        if (tag_pending)
            write_tag();
        for (std::size_t i = 0; i < fields.count; ++i)
            fields.write[i](k, v);
    }

    template<typename Holder, typename Keep = EveryField, typename Alt, typename Sink>
    void write_members(Sink& k, Alt const& v, std::string_view tag = {}, std::string_view wire = {})
    {
        write_members_of(k, &v, WriterTable<Holder, Alt, Sink, Keep>::view, tag, wire);
    }

    // A type's fields as the debug writer sees them, compiled once and
    // reaching each field through the writer of its position.
    struct FieldDebuggers {
        std::string_view const* names;
        std::size_t count;
        void (*const* debug)(DebugWriter& d, void const* v);
    };

    template<typename Holder, typename Alt, std::size_t I> void debug_field(DebugWriter& d, void const* v)
    {
        auto const& f = std::get<I>(Holder::get());
        using M = typename std::remove_cvref_t<decltype(f)>::Type;
        Codec<M>::debug(d, static_cast<Alt const*>(v)->*(f.member));
    }

    template<typename Holder, typename Alt> struct DebuggerTable {
        using Table = FieldTable<Holder>;
        using Debugger = void (*)(DebugWriter&, void const*);
        static constexpr auto debuggers
            = per_field<Debugger, Table::count>([]<std::size_t I>() { return &debug_field<Holder, Alt, I>; });
        static constexpr FieldDebuggers view { Table::names.data(), Table::count, debuggers.data() };
    };

    // `Name { a: 1, b: 2 }`, or `Name` alone for no fields.
    inline void debug_fields_of(DebugWriter& d, std::string_view name, void const* v, FieldDebuggers const& fields)
    {
        d.out.append(name);
        if (fields.count == 0)
            return;
        d.open(" { ", " {");
        for (std::size_t i = 0; i < fields.count; ++i) {
            d.item();
            d.out.append(fields.names[i]);
            d.out.append(": ");
            fields.debug[i](d, v);
            d.end_item();
        }
        d.close(" }", "}");
    }

    // `Name(1, 2)`.
    inline void debug_positional_of(DebugWriter& d, std::string_view name, void const* v, FieldDebuggers const& fields)
    {
        d.out.append(name);
        d.open("(", "(");
        for (std::size_t i = 0; i < fields.count; ++i) {
            d.item();
            fields.debug[i](d, v);
            d.end_item();
        }
        d.close(")", ")");
    }

    template<typename Holder, typename Alt> void debug_fields(DebugWriter& d, std::string_view name, Alt const& v)
    {
        debug_fields_of(d, name, &v, DebuggerTable<Holder, Alt>::view);
    }

    template<typename Holder, typename Alt> void debug_positional(DebugWriter& d, std::string_view name, Alt const& v)
    {
        debug_positional_of(d, name, &v, DebuggerTable<Holder, Alt>::view);
    }

    template<typename T> struct RecordFields {
        static constexpr auto const& get() { return Describe<T>::def.fields; }
    };

    template<typename T, std::size_t K> struct VariantFields {
        static constexpr auto const& get() { return std::get<K>(Describe<T>::def.variants).fields; }
    };

    template<typename... A> std::variant<A...>& as_variant(std::variant<A...>& v)
    {
        return v;
    }
    template<typename... A> std::variant<A...> const& as_variant(std::variant<A...> const& v)
    {
        return v;
    }

    // A wrapping variant holds its record in place or through an owning
    // pointer (a box, for a record much larger than its siblings); the
    // runtime reads and writes the record either way.
    template<typename Alt, typename Held> auto& wrapped(Held& held)
    {
        if constexpr (std::is_same_v<std::remove_const_t<Held>, Alt>)
            return held;
        else
            return *held;
    }

    template<typename T> constexpr auto variant_wires()
    {
        constexpr std::size_t n = tuple_size<decltype(Describe<T>::def.variants)>;
        return []<std::size_t... I>(std::index_sequence<I...>)
        {
            return std::array<std::string_view, n> { std::get<I>(Describe<T>::def.variants).wire... };
        }
        (std::make_index_sequence<n>());
    }

    template<typename Src> constexpr bool is_text = std::is_same_v<Src, TextReader>;

    template<typename T> struct VariantTable {
        static constexpr auto wires = variant_wires<T>();
        static constexpr std::size_t count = wires.size();

        static std::size_t find(std::string_view name) { return find_name(wires.data(), count, name); }
    };

    // An internally tagged enumeration as its tag reader sees it. The runtime's
    // templates build one per described type; hand-written readers (the
    // command kinds) give their own, with a faster exact lookup.
    struct TagTable {
        std::string_view enumeration; // for "internally tagged enum <enumeration>"
        std::string_view tag; // the tag key
        std::string_view const* names; // the wire names in declaration order
        std::size_t count;
        // Exact lookup of a wire name: its position, or `count` when unknown.
        // Null means a search over `names`.
        std::size_t (*find)(std::string_view) = nullptr;
    };

    // Reads a variant name (any road) or, on the buffered road, an index
    // below `table.count`. Fails with the runtime's texts otherwise.
    bool read_variant_identifier(TextReader& s, TagTable const& table, std::size_t& index);
    bool read_variant_identifier(ValueSource& s, TagTable const& table, std::size_t& index);

    // Takes the tag out of an object (any position) or an array (element 0)
    // and keeps the rest, in order, as a buffered value. The tag is identified
    // as soon as it is met.
    bool split_tag(TextReader& s, TagTable const& table, std::size_t& index, Value& remainder);
    bool split_tag(ValueSource& s, TagTable const& table, std::size_t& index, Value& remainder);

    template<typename T> struct TaggedTable {
        static constexpr TagTable table { Describe<T>::def.name, Describe<T>::def.tag, VariantTable<T>::wires.data(),
            VariantTable<T>::count };
    };

    template<typename T, typename Src> bool read_variant_identifier(Src& s, std::size_t& index)
    {
        return read_variant_identifier(s, TaggedTable<T>::table, index);
    }

    template<typename T, typename Src> bool split_tag(Src& s, std::size_t& index, Value& remainder)
    {
        return split_tag(s, TaggedTable<T>::table, index, remainder);
    }

    // Reads the rest after the tag with the buffered-value rules, inside the
    // nesting budget the levels above it already used and with the outer
    // reader's options, and reports a failure on the outer source (at its
    // position, for text).
    template<typename Src, typename F> bool read_remainder(Src& s, Value& remainder, F&& read)
    {
        ValueSource inner(remainder, Road::Buffered, s.depth());
        inner.options = s.options;
        if (read(inner))
            return true;
        return s.fail(inner.error().message);
    }

    // What a variant without fields takes after its tag: any object, and an
    // array only when empty. The failure message for anything else, or empty.
    inline std::string unit_rest_error(Value const& rest)
    {
        if (rest.kind() == Kind::Array && !rest.as_array().empty())
            return texts::invalid_length_message(rest.as_array().size(), texts::in_sequence_expectation(0));
        return {};
    }

    template<typename T, std::size_t K, typename Src> bool read_tagged_variant(Src& s, T& out, Value& remainder)
    {
        constexpr auto const& def = Describe<T>::def;
        constexpr auto const& variant = std::get<K>(def.variants);
        using V = std::remove_cvref_t<decltype(variant)>;
        using Alt = typename V::Type;
        auto& target = as_variant(out);
        if constexpr (V::shape == VariantShape::Unit) {
            if (std::string error = unit_rest_error(remainder); !error.empty())
                return s.fail(std::move(error));
            target.template emplace<K>();
            return true;
        } else if constexpr (V::shape == VariantShape::Struct) {
            Alt alt {};
            FieldsOwner owner { FieldsOwner::Form::StructVariant, def.name, variant.name };
            if (!read_remainder(s, remainder,
                    [&](ValueSource& inner) { return read_fields<VariantFields<T, K>>(inner, alt, owner); }))
                return false;
            target.template emplace<K>(std::move(alt));
            return true;
        } else {
            static_assert(V::shape == VariantShape::Wrap, "internally tagged variants are unit, struct or wrapping");
            Alt alt {};
            if (!read_remainder(s, remainder, [&](ValueSource& inner) { return Codec<Alt>::read(inner, alt); }))
                return false;
            target.template emplace<K>(std::move(alt));
            return true;
        }
    }

    // Reads the tag, then the rest as a buffered value: the rest may come
    // before the tag, and on the buffered road it follows that road's rules.
    template<typename T, typename Src> bool read_tagged_buffered(Src& s, T& out)
    {
        std::size_t index = 0;
        Value remainder;
        if (!split_tag<T>(s, index, remainder))
            return false;
        using Reader = bool (*)(Src&, T&, Value&);
        static constexpr auto readers = []<std::size_t... K>(std::index_sequence<K...>)
        {
            return std::array<Reader, sizeof...(K)> { &read_tagged_variant<T, K, Src>... };
        }
        (std::make_index_sequence<VariantTable<T>::count>());
        return readers[index](s, out, remainder);
    }

    template<typename D> struct DefKind;

    template<typename T> constexpr bool is_record()
    {
        if constexpr (Described<T>)
            return DefKind<std::remove_cvref_t<decltype(Describe<T>::def)>>::value == 0;
        else
            return false;
    }

    // The rest of a tagged object whose tag came first, read straight from the
    // text; false when it cannot be read this way.
    template<typename T, std::size_t K> bool read_tagged_rest(TextReader& s, T& out)
    {
        constexpr auto const& def = Describe<T>::def;
        constexpr auto const& variant = std::get<K>(def.variants);
        using V = std::remove_cvref_t<decltype(variant)>;
        using Alt = typename V::Type;
        auto& target = as_variant(out);
        if constexpr (V::shape == VariantShape::Unit) {
            for (;;) {
                std::string_view key;
                int more = s.next_key(key);
                if (more <= 0)
                    break;
                if (key == def.tag || !s.enter_member_value() || !s.skip_value())
                    return false;
            }
            if (s.failed())
                return false;
            target.template emplace<K>();
            return true;
        } else if constexpr (V::shape == VariantShape::Struct) {
            // In place: a failed read is read again from the start the
            // buffered way, which replaces whatever was left here.
            return read_object_members<VariantFields<T, K>>(s, target.template emplace<K>(), def.tag);
        } else if constexpr (V::shape == VariantShape::Wrap && is_record<Alt>()) {
            return read_object_members<RecordFields<Alt>>(s, wrapped<Alt>(target.template emplace<K>()), def.tag);
        } else {
            return false;
        }
    }

    // The writers put the tag first, so the variant is known before its fields
    // and they are read in the same pass. Nothing is kept from a read that
    // fails here (the tag later in the object, an index for a tag, any fault):
    // the reader goes back and reads the value the buffered way, which gives
    // the value or the error text of that road. To accept exactly what that
    // road accepts, the rest is read under its rules and one nesting level
    // deeper, as the buffered remainder counts the object once more.
    template<typename T> bool read_tagged_direct(TextReader& s, T& out)
    {
        constexpr auto const& def = Describe<T>::def;
        if (!s.enter_object())
            return false;
        std::string_view key;
        if (s.next_key_as(def.tag, key) <= 0 || key != def.tag || !s.enter_member_value())
            return false;
        std::size_t index = 0;
        if (!read_variant_identifier<T>(s, index) || !s.take_depth())
            return false;
        using Reader = bool (*)(TextReader&, T&);
        static constexpr auto readers = []<std::size_t... K>(std::index_sequence<K...>)
        {
            return std::array<Reader, sizeof...(K)> { &read_tagged_rest<T, K>... };
        }
        (std::make_index_sequence<VariantTable<T>::count>());
        ++s.buffered_rules;
        bool read = readers[index](s, out);
        --s.buffered_rules;
        s.give_depth();
        return read;
    }

    template<typename T> bool read_tagged(ValueSource& s, T& out)
    {
        return read_tagged_buffered(s, out);
    }

    template<typename T> bool read_tagged(TextReader& s, T& out)
    {
        if (s.shape() == Shape::Object) {
            auto mark = s.mark();
            if (read_tagged_direct(s, out))
                return true;
            s.rewind(mark);
        }
        return read_tagged_buffered(s, out);
    }

    // Externally tagged: a bare name, or a one-member object keyed by the name.
    template<typename T, std::size_t K, typename Src> bool read_external_content(Src& s, T& out, bool has_content)
    {
        constexpr auto const& def = Describe<T>::def;
        constexpr auto const& variant = std::get<K>(def.variants);
        using V = std::remove_cvref_t<decltype(variant)>;
        using Alt = typename V::Type;
        if constexpr (V::shape == VariantShape::Unit) {
            if (has_content) {
                int null = s.take_null();
                if (null < 0)
                    return false;
                if (null == 0)
                    return s.fail_invalid_type(texts::e_unit);
            }
            as_variant(out).template emplace<K>();
            return true;
        } else if constexpr (V::shape == VariantShape::Newtype) {
            if (!has_content)
                return s.fail(texts::invalid_type_message(texts::u_unit_variant, texts::e_newtype_variant));
            Alt alt {};
            if (!Codec<std::remove_cvref_t<decltype(alt.*(variant.member))>>::read(s, alt.*(variant.member)))
                return false;
            as_variant(out).template emplace<K>(std::move(alt));
            return true;
        } else if constexpr (V::shape == VariantShape::Struct) {
            if (!has_content)
                return s.fail(texts::invalid_type_message(texts::u_unit_variant, texts::e_struct_variant_bare));
            FieldsOwner owner { FieldsOwner::Form::StructVariant, def.name, variant.name };
            Alt alt {};
            if constexpr (is_text<Src>) {
                // One pass over text: the fields may come by position as well,
                // unless the buffered road's rules hold.
                if (s.buffered_rules > 0 && s.shape() != Shape::Object)
                    return s.fail_invalid_type(texts::e_struct_variant_bare);
                if (!read_fields<VariantFields<T, K>>(s, alt, owner))
                    return false;
            } else {
                if (s.shape() != Shape::Object)
                    return s.fail_invalid_type(texts::e_struct_variant_bare);
                if (!read_object_form<VariantFields<T, K>>(s, alt))
                    return false;
            }
            as_variant(out).template emplace<K>(std::move(alt));
            return true;
        } else {
            static_assert(
                V::shape == VariantShape::Tuple, "externally tagged variants are unit, newtype, struct or tuple");
            if (!has_content)
                return s.fail(texts::invalid_type_message(texts::u_unit_variant, texts::e_tuple_variant_bare));
            FieldsOwner owner { FieldsOwner::Form::TupleVariant, def.name, variant.name };
            if (s.shape() != Shape::Array)
                return s.fail_invalid_type(is_text<Src> ? owner.kind_text() : std::string(texts::e_tuple_variant_bare));
            if constexpr (!is_text<Src>) {
                if (s.current().as_array().empty())
                    return s.fail(texts::invalid_type_message(
                        s.options.null_as_unit ? texts::u_unit : texts::u_null, owner.kind_text()));
            } else {
                if (s.buffered_rules > 0 && s.at_empty_array())
                    return s.fail(texts::invalid_type_message(
                        s.options.null_as_unit ? texts::u_unit : texts::u_null, owner.kind_text()));
            }
            Alt alt {};
            if (!read_array_form<VariantFields<T, K>>(s, alt, owner))
                return false;
            as_variant(out).template emplace<K>(std::move(alt));
            return true;
        }
    }

    template<typename T, typename Src> bool read_external_by_index(Src& s, T& out, std::size_t index, bool has_content)
    {
        using Reader = bool (*)(Src&, T&, bool);
        static constexpr auto readers = []<std::size_t... K>(std::index_sequence<K...>)
        {
            return std::array<Reader, sizeof...(K) + 1> { &read_external_content<T, K, Src>..., nullptr };
        }
        (std::make_index_sequence<VariantTable<T>::count>());
        return readers[index](s, out, has_content);
    }

    template<typename T> bool read_external(ValueSource& s, T& out)
    {
        using Table = VariantTable<T>;
        std::string_view name;
        std::size_t index = 0;
        if (s.shape() == Shape::String) {
            s.read_string_view(name, texts::e_string);
            index = Table::find(name);
            if (index == Table::count)
                return s.fail(texts::unknown_variant_message(name, Table::wires.data(), Table::count));
            return read_external_by_index(s, out, index, false);
        }
        if (s.shape() != Shape::Object)
            return s.fail_invalid_type(texts::e_string_or_map);
        if (s.current().as_object().size() != 1)
            return s.fail(texts::invalid_value_message(texts::u_map, texts::e_single_key_map));
        s.enter_object();
        s.next_key(name);
        index = Table::find(name);
        if (index == Table::count)
            return s.fail(texts::unknown_variant_message(name, Table::wires.data(), Table::count));
        if (!read_external_by_index(s, out, index, true))
            return false;
        std::string_view ignored;
        s.next_key(ignored); // closes the one-member object
        return true;
    }

    template<typename T> bool read_external(TextReader& s, T& out)
    {
        using Table = VariantTable<T>;
        std::size_t index = 0;
        std::string_view name;
        Shape shape = s.shape();
        if (shape == Shape::String) {
            s.read_string_view(name, texts::e_variant_identifier);
            if (s.failed())
                return false;
            index = Table::find(name);
            if (index == Table::count)
                return s.fail(texts::unknown_variant_message(name, Table::wires.data(), Table::count));
            return read_external_by_index(s, out, index, false);
        }
        if (shape != Shape::Object) {
            // Neither a name nor a one-member object: no value of this type starts here.
            return s.fail_expected_value();
        }
        if (!s.enter_object_raw())
            return false;
        if (s.shape() != Shape::String)
            return s.fail_invalid_type(texts::e_variant_identifier);
        if (!s.read_string_view(name, texts::e_variant_identifier))
            return false;
        index = Table::find(name);
        if (index == Table::count)
            return s.fail(texts::unknown_variant_message(name, Table::wires.data(), Table::count));
        if (!s.enter_member_value())
            return false;
        if (!read_external_by_index(s, out, index, true))
            return false;
        return s.close_single_member_object();
    }

    template<typename T, std::size_t K, typename Sink> void write_variant(Sink& k, T const& v)
    {
        constexpr auto const& def = Describe<T>::def;
        constexpr auto const& variant = std::get<K>(def.variants);
        using V = std::remove_cvref_t<decltype(variant)>;
        using Def = std::remove_cvref_t<decltype(def)>;
        auto const& alt = std::get<K>(as_variant(v));
        constexpr bool internal = requires
        {
            Def::tag;
        };
        if constexpr (internal) {
            k.begin_object();
            if constexpr (V::shape == VariantShape::Struct) {
                write_members<VariantFields<T, K>>(k, alt, def.tag, variant.wire);
            } else if constexpr (V::shape == VariantShape::Wrap) {
                write_members<RecordFields<typename V::Type>>(k, wrapped<typename V::Type>(alt), def.tag, variant.wire);
            } else {
                k.key(def.tag);
                k.string(variant.wire);
            }
            k.end_object();
        } else {
            if constexpr (V::shape == VariantShape::Unit) {
                k.string(variant.wire);
            } else {
                k.begin_object();
                k.key(variant.wire);
                if constexpr (V::shape == VariantShape::Newtype) {
                    Codec<std::remove_cvref_t<decltype(alt.*(variant.member))>>::write(k, alt.*(variant.member));
                } else if constexpr (V::shape == VariantShape::Struct) {
                    k.begin_object();
                    write_members<VariantFields<T, K>>(k, alt);
                    k.end_object();
                } else {
                    k.begin_array();
                    std::apply(
                        [&](auto const&... f) {
                            (Codec<typename std::remove_cvref_t<decltype(f)>::Type>::write(k, alt.*(f.member)), ...);
                        },
                        variant.fields);
                    k.end_array();
                }
                k.end_object();
            }
        }
    }

    template<typename T, std::size_t K> void debug_variant(DebugWriter& d, T const& v)
    {
        constexpr auto const& variant = std::get<K>(Describe<T>::def.variants);
        using V = std::remove_cvref_t<decltype(variant)>;
        auto const& alt = std::get<K>(as_variant(v));
        if constexpr (V::shape == VariantShape::Unit) {
            d.out.append(variant.name);
        } else if constexpr (V::shape == VariantShape::Struct) {
            debug_fields<VariantFields<T, K>>(d, variant.name, alt);
        } else if constexpr (V::shape == VariantShape::Wrap) {
            d.out.append(variant.name);
            d.open("(", "(");
            d.item();
            Codec<typename V::Type>::debug(d, wrapped<typename V::Type>(alt));
            d.end_item();
            d.close(")", ")");
        } else if constexpr (V::shape == VariantShape::Newtype) {
            d.out.append(variant.name);
            d.open("(", "(");
            d.item();
            Codec<std::remove_cvref_t<decltype(alt.*(variant.member))>>::debug(d, alt.*(variant.member));
            d.end_item();
            d.close(")", ")");
        } else {
            debug_positional<VariantFields<T, K>>(d, variant.name, alt);
        }
    }

    template<typename T> constexpr std::size_t variant_count = VariantTable<T>::count;

    template<typename T, typename Sink> void write_enum(Sink& k, T const& v)
    {
        if constexpr (variant_count < T >> 0) {
            using Writer = void (*)(Sink&, T const&);
            static constexpr auto writers = []<std::size_t... K>(std::index_sequence<K...>)
            {
                return std::array<Writer, sizeof...(K)> { &write_variant<T, K, Sink>... };
            }
            (std::make_index_sequence<variant_count<T>>());
            writers[as_variant(v).index()](k, v);
        }
    }

    template<typename T> void debug_enum(DebugWriter& d, T const& v)
    {
        if constexpr (variant_count < T >> 0) {
            using Writer = void (*)(DebugWriter&, T const&);
            static constexpr auto writers = []<std::size_t... K>(std::index_sequence<K...>)
            {
                return std::array<Writer, sizeof...(K)> { &debug_variant<T, K>... };
            }
            (std::make_index_sequence<variant_count<T>>());
            writers[as_variant(v).index()](d, v);
        }
    }

    template<typename D> struct DefKind;
    template<typename... F> struct DefKind<RecordDef<F...>> {
        static constexpr int value = 0;
    };
    template<typename... V> struct DefKind<TaggedDef<V...>> {
        static constexpr int value = 1;
    };
    template<typename... V> struct DefKind<ExternalDef<V...>> {
        static constexpr int value = 2;
    };
    template<typename C, typename M> struct DefKind<NewtypeDef<C, M>> {
        static constexpr int value = 3;
    };

}

// Every described type: records, both kinds of tagged enumerations, newtypes.
template<Described T> struct Codec<T> {
    using Def = std::remove_cvref_t<decltype(Describe<T>::def)>;
    static constexpr int kind = detail::DefKind<Def>::value;

    template<typename Src> static bool read(Src& s, T& out)
    {
        constexpr auto const& def = Describe<T>::def;
        if constexpr (kind == 0) {
            detail::FieldsOwner owner { detail::FieldsOwner::Form::Record, def.name, {} };
            return detail::read_fields<detail::RecordFields<T>>(s, out, owner);
        } else if constexpr (kind == 1) {
            return detail::read_tagged(s, out);
        } else if constexpr (kind == 2) {
            return detail::read_external(s, out);
        } else {
            return Codec<std::remove_cvref_t<decltype(out.*(def.member))>>::read(s, out.*(def.member));
        }
    }

    template<typename Sink> static void write(Sink& k, T const& v)
    {
        constexpr auto const& def = Describe<T>::def;
        if constexpr (kind == 0) {
            k.begin_object();
            detail::write_members<detail::RecordFields<T>>(k, v);
            k.end_object();
        } else if constexpr (kind == 1 || kind == 2) {
            detail::write_enum(k, v);
        } else {
            Codec<std::remove_cvref_t<decltype(v.*(def.member))>>::write(k, v.*(def.member));
        }
    }

    static void debug(DebugWriter& d, T const& v)
    {
        constexpr auto const& def = Describe<T>::def;
        if constexpr (kind == 0) {
            detail::debug_fields<detail::RecordFields<T>>(d, def.name, v);
        } else if constexpr (kind == 1 || kind == 2) {
            detail::debug_enum(d, v);
        } else {
            d.out.append(def.name);
            d.open("(", "(");
            d.item();
            Codec<std::remove_cvref_t<decltype(v.*(def.member))>>::debug(d, v.*(def.member));
            d.end_item();
            d.close(")", ")");
        }
    }
};

}
