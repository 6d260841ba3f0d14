#pragma once

// The declaration vocabulary of the JSON runtime: what a type needs to take
// part. A type specializes `Describe<T>` with one of `record`, `tagged`,
// `external` or `newtype` (see json.hpp for examples), listing its fields or
// variants once. This header holds only the declarations, so a header that
// describes its types includes it alone; the code that reads and writes them
// includes <zevrat/json/codec.hpp> (or json.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zevrat::json {

// Required: absent is "missing field"; a short array form is "invalid length".
// Optional: absent or null gives none (the member is a std::optional); the
// array form still needs its element. Defaulted: absent, or missing at the end
// of an array form, keeps the member's default value (patch records).
enum class Presence : std::uint8_t {
    Required,
    Optional,
    Defaulted,
};

template<typename T> struct IsOptional : std::false_type {
};
template<typename T> struct IsOptional<std::optional<T>> : std::true_type {
};

template<typename C, typename M> struct Field {
    using Class = C;
    using Type = M;
    std::string_view name;
    M C::*member;
    Presence presence;
};

template<typename C, typename M> constexpr Field<C, M> field(std::string_view name, M C::*member)
{
    return { name, member, IsOptional<M>::value ? Presence::Optional : Presence::Required };
}

template<typename C, typename M> constexpr Field<C, M> field(std::string_view name, M C::*member, Presence presence)
{
    return { name, member, presence };
}

template<typename... F> struct RecordDef {
    std::string_view name;
    std::tuple<F...> fields;
};

template<typename... F> constexpr RecordDef<F...> record(std::string_view name, F... fields)
{
    return { name, std::tuple<F...>(fields...) };
}

// A record that reads and writes as the one value it wraps (`LSeq`); its
// debug text is "Name(v)".
template<typename C, typename M> struct NewtypeDef {
    std::string_view name;
    M C::*member;
};

template<typename C, typename M> constexpr NewtypeDef<C, M> newtype(std::string_view name, M C::*member)
{
    return { name, member };
}

enum class VariantShape : std::uint8_t {
    Unit,
    Struct,
    Wrap, // internally tagged: the fields of one described record beside the tag
    Newtype, // externally tagged: one value
    Tuple, // externally tagged: positional values
};

// `wire` is the name on the wire ("project.name.update"); `name` the declared
// name used in expectation and debug texts ("ProjectNameUpdate").
template<typename Alt> struct UnitVariant {
    using Type = Alt;
    static constexpr VariantShape shape = VariantShape::Unit;
    std::string_view wire;
    std::string_view name;
};

template<typename Alt, typename... F> struct StructVariant {
    using Type = Alt;
    static constexpr VariantShape shape = VariantShape::Struct;
    std::string_view wire;
    std::string_view name;
    std::tuple<F...> fields;
};

template<typename Alt> struct WrapVariant {
    using Type = Alt;
    static constexpr VariantShape shape = VariantShape::Wrap;
    std::string_view wire;
    std::string_view name;
};

template<typename Alt, typename M> struct NewtypeVariant {
    using Type = Alt;
    static constexpr VariantShape shape = VariantShape::Newtype;
    std::string_view wire;
    std::string_view name;
    M Alt::*member;
};

template<typename Alt, typename... F> struct TupleVariant {
    using Type = Alt;
    static constexpr VariantShape shape = VariantShape::Tuple;
    std::string_view wire;
    std::string_view name;
    std::tuple<F...> fields;
};

template<typename Alt> constexpr UnitVariant<Alt> unit(std::string_view wire, std::string_view name = {})
{
    return { wire, name.empty() ? wire : name };
}

template<typename Alt, typename... F>
constexpr StructVariant<Alt, F...> with_fields(std::string_view wire, std::string_view name, F... fields)
{
    return { wire, name.empty() ? wire : name, std::tuple<F...>(fields...) };
}

template<typename Alt> constexpr WrapVariant<Alt> wraps(std::string_view wire, std::string_view name = {})
{
    return { wire, name.empty() ? wire : name };
}

template<typename Alt, typename M>
constexpr NewtypeVariant<Alt, M> holds(std::string_view wire, M Alt::*member, std::string_view name = {})
{
    return { wire, name.empty() ? wire : name, member };
}

template<typename Alt, typename... F>
constexpr TupleVariant<Alt, F...> positional(std::string_view wire, std::string_view name, F... fields)
{
    return { wire, name.empty() ? wire : name, std::tuple<F...>(fields...) };
}

// An enumeration tagged by a member of its own object (`kind`, `type`,
// `__patch_kind`), or by element 0 of its array form.
template<typename... V> struct TaggedDef {
    std::string_view name;
    std::string_view tag;
    std::tuple<V...> variants;
};

template<typename... V> constexpr TaggedDef<V...> tagged(std::string_view name, std::string_view tag, V... variants)
{
    return { name, tag, std::tuple<V...>(variants...) };
}

// An enumeration tagged by the key of a one-member object, or a bare string
// for a variant without content.
template<typename... V> struct ExternalDef {
    std::string_view name;
    std::tuple<V...> variants;
};

template<typename... V> constexpr ExternalDef<V...> external(std::string_view name, V... variants)
{
    return { name, std::tuple<V...>(variants...) };
}

// Specialize with `static constexpr auto def = record(...)` (or tagged,
// external, newtype) after the type's definition.
template<typename T> struct Describe;

template<typename T>
concept Described = requires
{
    Describe<T>::def;
};

// A map keyed by id; iterates (and so writes) in key order, so equal maps
// give equal bytes.
template<typename T> using IdMap = std::map<std::string, T, std::less<>>;

// An unsigned size whose expectation text is "usize".
struct Usize {
    std::uint64_t value = 0;
    Usize() = default;
    Usize(std::uint64_t v)
        : value(v)
    {
    }
    operator std::uint64_t() const { return value; }
    bool operator==(Usize const&) const = default;
};

template<typename T> struct Codec;

// The writers' debug text builder (writers.hpp); named here so a codec may be
// declared without the writers.
class DebugWriter;

// A nullable patch key (a patch of a field that may be empty): absent leaves
// the field unchanged (`present` false), null clears it, a value sets it.
// Declare the field `Presence::Defaulted`; writers leave an unchanged key out.
template<typename T> struct Nullable {
    bool present = false;
    std::optional<T> value;

    static Nullable unchanged() { return {}; }
    static Nullable clear() { return { true, std::nullopt }; }
    static Nullable set(T v) { return { true, std::move(v) }; }
    bool operator==(Nullable const&) const = default;
};

template<typename T> struct IsNullable : std::false_type {
};
template<typename T> struct IsNullable<Nullable<T>> : std::true_type {
};

}
