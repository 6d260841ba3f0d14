// Generated from tools/gen/tests/mini.schema. Do not edit.

#pragma once

#include <zevrat/store_core/box.hpp>
#include <zevrat/store_core/collections.hpp>

#include <mini_ext/key.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Types whose own definitions need the types below: declared here, held in
// boxes, and defined by the headers included at the end.
namespace mini_ext {
struct Remark;
}

namespace mini {

struct Root;
struct Settings;
struct Shelf;
struct Book;
struct Note;
enum class Mode : std::uint8_t;
struct Shape;

// Scope records: the ids of an entity's path, in the record's own order.

struct RootScope {
    bool operator==(RootScope const&) const = default;
};
struct SettingsScope {
    bool operator==(SettingsScope const&) const = default;
};
struct ShelfScope {
    std::string shelf_id{};
    bool operator==(ShelfScope const&) const = default;
};

// The address of one entity of the state tree, one variant per entity kind.
struct Scope {
    using Value = std::variant<RootScope, SettingsScope, ShelfScope>;
    Value value;

    Scope() = default;
    Scope(RootScope v);
    Scope(SettingsScope v);
    Scope(ShelfScope v);
    // Defined in the generated sources (variant_wrapper_members), so that
    // code using the type does not compile the variant's constructors,
    // copies, moves and comparison again.
    Scope(Scope const&);
    Scope(Scope&&) noexcept(std::is_nothrow_move_constructible_v<Value>);
    Scope& operator=(Scope const&);
    Scope& operator=(Scope&&) noexcept(std::is_nothrow_move_assignable_v<Value>);
    ~Scope();

    template<typename V>
    bool is() const { return std::holds_alternative<V>(value); }
    template<typename V>
    V const* get_if() const { return std::get_if<V>(&value); }
    template<typename V>
    V* get_if() { return std::get_if<V>(&value); }
    std::size_t index() const { return value.index(); }
    bool operator==(Scope const&) const;

    // Each id, answered by every scope variant that carries it; none otherwise.
    std::string const* shelf_id() const;
    static constexpr std::array<std::string_view, 3> variant_names { "Root", "Settings", "Shelf" };
};

struct Book {
    std::string title{};
    std::optional<::zevrat::store_core::Box<::mini::Note>> note{};
    std::optional<::zevrat::store_core::Box<::mini_ext::Remark>> remark{};
    bool operator==(Book const&) const = default;
};

struct Shelf {
    std::string id{};
    ::mini_ext::Key key{};
    std::optional<std::string> label{};
    std::vector<std::string> tags;
    ::zevrat::store_core::IdMap<::mini::Book> books;
    std::optional<std::string> template_{};
    bool operator==(Shelf const&) const = default;
};

enum class Mode : std::uint8_t {
    Fast,
    Slow,
};
inline constexpr std::array<std::string_view, 2> Mode_names { "Fast", "Slow" };

struct Settings {
    double size = 16.0;
    ::mini::Mode mode = ::mini::Mode::Fast;
    bool operator==(Settings const&) const = default;
};

struct Root {
    ::zevrat::store_core::IdMap<::mini::Shelf> shelves;
    ::mini::Settings settings{};
    bool operator==(Root const&) const = default;
};

struct Note {
    std::string text{};
    std::vector<::mini::Note> replies;
    std::optional<::mini::Book> about{};
    bool operator==(Note const&) const = default;
};

namespace variants::Shape {
struct Point {
    bool operator==(Point const&) const = default;
};
struct Box {
    std::int32_t width{};
    std::optional<::mini::Mode> order{};
    bool operator==(Box const&) const = default;
};
}

struct Shape {
    using Point = variants::Shape::Point;
    using Box = variants::Shape::Box;

    using Value = std::variant<Point, Box>;
    Value value;

    Shape() = default;
    Shape(Point v);
    Shape(Box v);
    // Defined in the generated sources (variant_wrapper_members), so that
    // code using the type does not compile the variant's constructors,
    // copies, moves and comparison again.
    Shape(Shape const&);
    Shape(Shape&&) noexcept(std::is_nothrow_move_constructible_v<Value>);
    Shape& operator=(Shape const&);
    Shape& operator=(Shape&&) noexcept(std::is_nothrow_move_assignable_v<Value>);
    ~Shape();

    template<typename V>
    bool is() const { return std::holds_alternative<V>(value); }
    template<typename V>
    V const* get_if() const { return std::get_if<V>(&value); }
    template<typename V>
    V* get_if() { return std::get_if<V>(&value); }
    std::size_t index() const { return value.index(); }
    bool operator==(Shape const&) const;
    // Variant names as the wire spells them, in declaration order.
    static constexpr std::array<std::string_view, 2> variant_names { "shape.point", "Box" };
    std::string_view name() const { return variant_names[value.index()]; }
};

}

#include <mini_ext/remark.hpp>
