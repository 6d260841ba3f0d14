#pragma once

// Opens a project file for a test, failing the test when it cannot.

#include <zevrat/store_persistence/project.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zevrat::store_persistence_tests {

inline store_persistence::ProjectStore open_store(std::filesystem::path const& file)
{
    auto store = store_persistence::ProjectStore::open(file);
    EXPECT_TRUE(store) << store.error().to_string();
    return std::move(store).value();
}

}
