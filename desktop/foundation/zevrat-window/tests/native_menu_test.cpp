// The application menu over the menu library (no display: the library's
// model alone).

#include "native_menu.hpp"

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    using namespace menu_item;

    // Reads the top level only; the children of a submenu are not visited, and a separator
    // contributes an empty string.
    std::vector<std::string> labels(menu::EntryContainer const& container)
    {
        std::vector<std::string> out;
        for (auto const& entry : container.items())
            out.push_back(entry.label());
        return out;
    }

    TEST(LibraryMenu, TheAppMenuKeepsLibraryEntriesWithTheirAccelerators)
    {
        auto primary = std::make_unique<LibraryMenu>();
        // Fetched before the menu is moved into the AppMenu. The same root is read again after the
        // failed update, so a rebuild has to refill this container and not replace it.
        auto* root = primary->root();
        auto [sender, receiver] = rt::broadcast<WindowManagerEvent>(4);
        AppMenu app(std::move(primary), std::make_unique<LibraryMenu>(), sender);
        WindowMenuAccelerator export_keys { "KeyE" };
        export_keys.cmd_or_control = true;
        export_keys.shift = true;
        std::vector<WindowMenuItem> items {
            Item { "export", "Export", true, true, false, export_keys },
            Separator { true, false },
            Builtin { BuiltinMenuItem::Copy, "Copy", true, true, false },
            Submenu { "View", true, true, false, { Checkbox { "grid", "Grid", true, true, true, false, std::nullopt } } },
        };
        ASSERT_TRUE(app.update(items));
        // The shortcut is part of the label, behind a tab. "Copy" was given no accelerator, so its
        // Ctrl+C comes from the built-in entry itself.
        EXPECT_EQ(labels(*root), (std::vector<std::string> { "Export\tCtrl+Shift+E", "", "Copy\tCtrl+C", "View" }));
        auto view = menu::Submenu::from(root->items()[3]);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->items()[0].id(), "grid");
        EXPECT_TRUE(view->items()[0].checked());

        // A key the native menu cannot show fails the update; the kept items
        // are rebuilt.
        WindowMenuAccelerator numpad { "NumpadAdd" };
        numpad.control = true;
        auto refused = items;
        // Placed in front of the old items, so a half-finished update would show up as a wrong
        // entry count.
        refused.insert(refused.begin(), Item { "zoom", "Zoom", true, true, false, numpad });
        auto updated = app.update(refused);
        ASSERT_FALSE(updated);
        EXPECT_TRUE(updated.error().message().starts_with("Couldn't recognize \"NumpadAdd\""));
        // Four again: the refused "Zoom" left no entry behind, and none of the kept ones was lost
        // or doubled.
        EXPECT_EQ(labels(*root).size(), 4u);
    }

}
}
