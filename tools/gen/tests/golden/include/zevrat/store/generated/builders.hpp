// Generated from tools/gen/tests/mini.schema. Do not edit.

#pragma once

#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store_core/patch_builder.hpp>

namespace mini {

class RootPatchBuilder : public ::zevrat::store_core::PatchBuilder<RootPatch, Root, RootScope> {
public:
    using PatchBuilder::PatchBuilder;

    RootPatchBuilder& insert_shelves(std::string key, ::mini::Shelf value)
    {
        pending().shelves_minsert.insert_or_assign(std::move(key), std::move(value));
        return *this;
    }
    RootPatchBuilder& remove_shelves(std::string key)
    {
        record_removal(entity().shelves, pending().shelves_mremove, std::move(key));
        return *this;
    }
    RootPatchBuilder& set_settings(::mini::Settings value)
    {
        pending().settings = std::move(value);
        return *this;
    }
};

class SettingsPatchBuilder : public ::zevrat::store_core::PatchBuilder<SettingsPatch, Settings, SettingsScope> {
public:
    using PatchBuilder::PatchBuilder;

    SettingsPatchBuilder& set_size(double value)
    {
        pending().size = std::move(value);
        return *this;
    }
    SettingsPatchBuilder& set_mode(::mini::Mode value)
    {
        pending().mode = std::move(value);
        return *this;
    }
};

class ShelfPatchBuilder : public ::zevrat::store_core::PatchBuilder<ShelfPatch, Shelf, ShelfScope> {
public:
    using PatchBuilder::PatchBuilder;

    ShelfPatchBuilder& set_id(std::string value)
    {
        pending().id = std::move(value);
        return *this;
    }
    ShelfPatchBuilder& set_key(::mini_ext::Key value)
    {
        pending().key = std::move(value);
        return *this;
    }
    ShelfPatchBuilder& set_label(std::optional<std::string> value)
    {
        pending().label.emplace(std::move(value));
        return *this;
    }
    ShelfPatchBuilder& set_tags(std::vector<std::string> value)
    {
        pending().tags = std::move(value);
        return *this;
    }
    ShelfPatchBuilder& insert_books(std::string key, ::mini::Book value)
    {
        pending().books_minsert.insert_or_assign(std::move(key), std::move(value));
        return *this;
    }
    ShelfPatchBuilder& remove_books(std::string key)
    {
        record_removal(entity().books, pending().books_mremove, std::move(key));
        return *this;
    }
    ShelfPatchBuilder& set_template(std::optional<std::string> value)
    {
        pending().template_.emplace(std::move(value));
        return *this;
    }
};

}
