// Generated from tools/gen/tests/mini.schema. Do not edit.

#pragma once

// JSON descriptions of every store type, for the JSON runtime's readers,
// writers and debug text. Patches write only the keys they set (a cleared
// field as null); PatchKind is tagged by its own key.

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store_core/box.hpp>
#include <zevrat/store_core/collections.hpp>

#include <array>
#include <optional>
#include <string_view>
#include <tuple>

namespace mini {

// The tagged readers of the JSON runtime reach an enumeration's alternatives
// through these (found by argument-dependent lookup).

inline Scope::Value& as_variant(Scope& v) { return v.value; }
inline Scope::Value const& as_variant(Scope const& v) { return v.value; }
inline PatchKind::Value& as_variant(PatchKind& v) { return v.value; }
inline PatchKind::Value const& as_variant(PatchKind const& v) { return v.value; }
inline Shape::Value& as_variant(Shape& v) { return v.value; }
inline Shape::Value const& as_variant(Shape const& v) { return v.value; }

}

namespace zevrat::json {

namespace store_json {

    // Stands for each variant of a field-less enumeration in its tag table.
    struct UnitTag {
    };
    // Described per field-less enumeration E: the tag key and the wire names,
    // read by the runtime's own tag reader.
    template<typename E> struct UnitTags {
    };
    // Specialized per field-less enumeration with the declared variant names.
    template<typename E> struct UnitEnum;

    // Whether a patch key is written: a slot that is set, an operation that is
    // not empty.
    template<typename M> bool patch_key_set(M const& value)
    {
        if constexpr (IsOptional<M>::value)
            return value.has_value();
        else
            return !value.empty();
    }

    // The keys of a patch that are written.
    struct PatchKeys {
        template<typename M> static bool keep(M const& value) { return patch_key_set(value); }
    };

    // The tag (none when `tag` is empty) and the keys a patch sets, into an
    // object already begun: the tag first, or every key in ascending order
    // when the sink asks for it.
    template<typename Sink, typename P>
    void write_patch_members(Sink& k, P const& patch, std::string_view tag, std::string_view wire)
    {
        detail::write_members<detail::RecordFields<P>, PatchKeys>(k, patch, tag, wire);
    }

}

// A field-less enumeration: tagged like every enumeration of the store
// ({"kind": "Playing"} or ["Playing"]); its debug text is the variant's name.
template<typename E>
requires requires
{
    store_json::UnitEnum<E>::names;
}
struct Codec<E> {
    template<typename Src> static bool read(Src& s, E& out)
    {
        std::size_t index = 0;
        Value rest;
        if (!detail::split_tag<store_json::UnitTags<E>>(s, index, rest))
            return false;
        // A variant without fields takes any object as its rest, but no further
        // elements of an array.
        if (rest.kind() == Kind::Array && !rest.as_array().empty())
            return s.fail(texts::invalid_length_message(rest.as_array().size(), texts::in_sequence_expectation(0)));
        out = static_cast<E>(index);
        return true;
    }
    template<typename Sink> static void write(Sink& k, E v)
    {
        constexpr auto const& def = Describe<store_json::UnitTags<E>>::def;
        static constexpr auto wires = detail::variant_wires<store_json::UnitTags<E>>();
        k.begin_object();
        k.key(def.tag);
        k.string(wires[static_cast<std::size_t>(v)]);
        k.end_object();
    }
    static void debug(DebugWriter& d, E v) { d.out.append(store_json::UnitEnum<E>::names[static_cast<std::size_t>(v)]); }
};

// An owned box reads and writes as the value it holds.
template<typename T> struct Codec<store_core::Box<T>> {
    template<typename Src> static bool read(Src& s, store_core::Box<T>& out)
    {
        T value {};
        if (!Codec<T>::read(s, value))
            return false;
        out = store_core::Box<T>(std::move(value));
        return true;
    }
    template<typename Sink> static void write(Sink& k, store_core::Box<T> const& v) { Codec<T>::write(k, *v); }
    static void debug(DebugWriter& d, store_core::Box<T> const& v) { Codec<T>::debug(d, *v); }
};

// The patch slot of a field that may be empty (`store_core::Clearable`): null
// clears the field, a value sets it. An unchanged slot is never written; the
// patch writers leave its key out.
template<typename T> struct Codec<std::optional<std::optional<T>>> {
    template<typename Src> static bool read(Src& s, std::optional<std::optional<T>>& out)
    {
        out.emplace();
        return Codec<std::optional<T>>::read(s, *out);
    }
    template<typename Sink> static void write(Sink& k, std::optional<std::optional<T>> const& v)
    {
        if (v)
            Codec<std::optional<T>>::write(k, *v);
        else
            k.null();
    }
    static void debug(DebugWriter& d, std::optional<std::optional<T>> const& v)
    {
        if (!v)
            d.out.append("Unchanged");
        else
            Codec<std::optional<T>>::debug(d, *v);
    }
};

template<> struct Describe<::mini::RootScope> {
    static constexpr auto def = record("RootScope");
};

template<> struct Describe<::mini::SettingsScope> {
    static constexpr auto def = record("SettingsScope");
};

template<> struct Describe<::mini::ShelfScope> {
    static constexpr auto def = record("ShelfScope",
        field("shelf_id", &::mini::ShelfScope::shelf_id));
};

template<> struct Describe<::mini::Scope> {
    static constexpr auto def = tagged("Scope", "kind",
        wraps<::mini::RootScope>("Root"),
        wraps<::mini::SettingsScope>("Settings"),
        wraps<::mini::ShelfScope>("Shelf"));
};

template<> struct Describe<::mini::Root> {
    static constexpr auto def = record("Root",
        field("shelves", &::mini::Root::shelves),
        field("settings", &::mini::Root::settings));
};

template<> struct Describe<::mini::Settings> {
    static constexpr auto def = record("Settings",
        field("size", &::mini::Settings::size),
        field("mode", &::mini::Settings::mode));
};

template<> struct Describe<::mini::Shelf> {
    static constexpr auto def = record("Shelf",
        field("id", &::mini::Shelf::id),
        field("key", &::mini::Shelf::key),
        field("label", &::mini::Shelf::label),
        field("tags", &::mini::Shelf::tags),
        field("volumes", &::mini::Shelf::books),
        field("template", &::mini::Shelf::template_));
};

template<> struct Describe<::mini::Book> {
    static constexpr auto def = record("Book",
        field("title", &::mini::Book::title),
        field("note", &::mini::Book::note),
        field("remark", &::mini::Book::remark));
};

template<> struct Describe<::mini::Note> {
    static constexpr auto def = record("Note",
        field("text", &::mini::Note::text),
        field("replies", &::mini::Note::replies),
        field("about", &::mini::Note::about));
};

template<> struct Describe<store_json::UnitTags<::mini::Mode>> {
    static constexpr auto def = tagged("Mode", "kind", unit<store_json::UnitTag>("Fast"), unit<store_json::UnitTag>("Slow"));
};
template<> struct store_json::UnitEnum<::mini::Mode> {
    static constexpr std::array<std::string_view, 2> names { "Fast", "Slow" };
};

template<> struct Describe<::mini::Shape> {
    static constexpr auto def = tagged("Shape", "kind",
        unit<::mini::variants::Shape::Point>("shape.point", "Point"),
        with_fields<::mini::variants::Shape::Box>("Box", "Box", field("width", &::mini::variants::Shape::Box::width), field("order", &::mini::variants::Shape::Box::order)));
};

template<> struct Describe<::mini::RootPatch> {
    static constexpr auto def = record("RootPatch",
        field("shelves", &::mini::RootPatch::shelves, Presence::Defaulted),
        field("shelves_minsert", &::mini::RootPatch::shelves_minsert, Presence::Defaulted),
        field("shelves_mremove", &::mini::RootPatch::shelves_mremove, Presence::Defaulted),
        field("settings", &::mini::RootPatch::settings, Presence::Defaulted));
};
template<> struct Codec<::mini::RootPatch> {
    template<typename Src> static bool read(Src& s, ::mini::RootPatch& out)
    {
        detail::FieldsOwner owner { detail::FieldsOwner::Form::Record, "RootPatch", {} };
        return detail::read_fields<detail::RecordFields<::mini::RootPatch>>(s, out, owner);
    }
    template<typename Sink> static void write(Sink& k, ::mini::RootPatch const& v)
    {
        k.begin_object();
        store_json::write_patch_members(k, v, {}, {});
        k.end_object();
    }
    static void debug(DebugWriter& d, ::mini::RootPatch const& v)
    {
        detail::debug_fields<detail::RecordFields<::mini::RootPatch>>(d, "RootPatch", v);
    }
};

template<> struct Describe<::mini::SettingsPatch> {
    static constexpr auto def = record("SettingsPatch",
        field("size", &::mini::SettingsPatch::size, Presence::Defaulted),
        field("mode", &::mini::SettingsPatch::mode, Presence::Defaulted));
};
template<> struct Codec<::mini::SettingsPatch> {
    template<typename Src> static bool read(Src& s, ::mini::SettingsPatch& out)
    {
        detail::FieldsOwner owner { detail::FieldsOwner::Form::Record, "SettingsPatch", {} };
        return detail::read_fields<detail::RecordFields<::mini::SettingsPatch>>(s, out, owner);
    }
    template<typename Sink> static void write(Sink& k, ::mini::SettingsPatch const& v)
    {
        k.begin_object();
        store_json::write_patch_members(k, v, {}, {});
        k.end_object();
    }
    static void debug(DebugWriter& d, ::mini::SettingsPatch const& v)
    {
        detail::debug_fields<detail::RecordFields<::mini::SettingsPatch>>(d, "SettingsPatch", v);
    }
};

template<> struct Describe<::mini::ShelfPatch> {
    static constexpr auto def = record("ShelfPatch",
        field("id", &::mini::ShelfPatch::id, Presence::Defaulted),
        field("key", &::mini::ShelfPatch::key, Presence::Defaulted),
        field("label", &::mini::ShelfPatch::label, Presence::Defaulted),
        field("tags_linsert", &::mini::ShelfPatch::tags_linsert, Presence::Defaulted),
        field("tags_lremove", &::mini::ShelfPatch::tags_lremove, Presence::Defaulted),
        field("tags_lappend", &::mini::ShelfPatch::tags_lappend, Presence::Defaulted),
        field("tags", &::mini::ShelfPatch::tags, Presence::Defaulted),
        field("volumes", &::mini::ShelfPatch::books, Presence::Defaulted),
        field("volumes_minsert", &::mini::ShelfPatch::books_minsert, Presence::Defaulted),
        field("volumes_mremove", &::mini::ShelfPatch::books_mremove, Presence::Defaulted),
        field("template", &::mini::ShelfPatch::template_, Presence::Defaulted));
};
template<> struct Codec<::mini::ShelfPatch> {
    template<typename Src> static bool read(Src& s, ::mini::ShelfPatch& out)
    {
        detail::FieldsOwner owner { detail::FieldsOwner::Form::Record, "ShelfPatch", {} };
        return detail::read_fields<detail::RecordFields<::mini::ShelfPatch>>(s, out, owner);
    }
    template<typename Sink> static void write(Sink& k, ::mini::ShelfPatch const& v)
    {
        k.begin_object();
        store_json::write_patch_members(k, v, {}, {});
        k.end_object();
    }
    static void debug(DebugWriter& d, ::mini::ShelfPatch const& v)
    {
        detail::debug_fields<detail::RecordFields<::mini::ShelfPatch>>(d, "ShelfPatch", v);
    }
};

template<> struct Describe<::mini::PatchKind> {
    static constexpr auto def = tagged("PatchKind", "__patch_kind",
        wraps<::mini::RootPatch>("Root"),
        wraps<::mini::SettingsPatch>("Settings"),
        wraps<::mini::ShelfPatch>("Shelf"));
};
// Written by hand: each variant's patch writes only the keys it sets.
template<> struct Codec<::mini::PatchKind> {
    template<typename Src> static bool read(Src& s, ::mini::PatchKind& out) { return detail::read_tagged(s, out); }
    template<typename Sink> static void write(Sink& k, ::mini::PatchKind const& v)
    {
        std::visit(
            [&](auto const& held) {
                auto const& patch = store_core::unbox(held);
                k.begin_object();
                store_json::write_patch_members(k, patch, "__patch_kind", ::mini::Scope::variant_names[v.index()]);
                k.end_object();
            },
            v.value);
    }
    static void debug(DebugWriter& d, ::mini::PatchKind const& v) { detail::debug_enum(d, v); }
};

}
