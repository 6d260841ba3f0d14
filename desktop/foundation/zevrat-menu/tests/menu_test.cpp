// The model without a display: ids, labels, registrations, removal and
// activation. Nothing is mirrored here.

#include <zevrat/menu/menu.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

namespace zevrat::menu {
namespace {

    std::vector<MenuItemEvent> drain()
    {
        std::vector<MenuItemEvent> out;
        while (auto event = menu_event_receiver().try_recv())
            out.push_back(*event);
        return out;
    }

    std::vector<std::string> ids(std::vector<MenuEntryHandle> const& entries)
    {
        std::vector<std::string> out;
        for (auto const& entry : entries)
            out.push_back(entry.id());
        return out;
    }

    // Runs first in this executable: the counter starts at 1000 in every
    // process, and this test's process is its own.
    TEST(MenuModel, NativeIdsCountFromOneThousand)
    {
        auto item = MenuItem::create("Open", true);
        Menu root;
        auto named = MenuItem::create("Save", true, std::nullopt, "save");
        if (item.native_id() != 1000)
            GTEST_SKIP() << "another test of this process made entries first";
        EXPECT_EQ(item.id(), "1000");
        EXPECT_EQ(root.native_id(), 1001u);
        EXPECT_EQ(root.id(), "1001");
        EXPECT_EQ(named.native_id(), 1002u);
        EXPECT_EQ(named.id(), "save");
    }

    TEST(MenuModel, LabelsCarryTheAcceleratorAfterATab)
    {
        EXPECT_EQ(MenuItem::create("Export", true, Accelerator(Modifiers::Control | Modifiers::Shift, KeyCode::KeyE)).label(),
            "Export\tCtrl+Shift+E");
        EXPECT_EQ(MenuItem::create("Export", true).label(), "Export");
        EXPECT_EQ(PredefinedMenuItem::separator().label(), "");
        struct Case {
            PredefinedItemKind kind;
            std::string_view label;
        };
        for (auto c : { Case { PredefinedItemKind::Copy, "Copy\tCtrl+C" }, Case { PredefinedItemKind::Cut, "Cut\tCtrl+X" },
                 Case { PredefinedItemKind::Paste, "Paste\tCtrl+V" }, Case { PredefinedItemKind::Hide, "Hide\tCtrl+H" },
                 Case { PredefinedItemKind::HideOthers, "HideOthers\tCtrl+Alt+H" },
                 Case { PredefinedItemKind::About, "About" } }) {
            auto text = std::string(c.label.substr(0, c.label.find('\t')));
            auto item = PredefinedMenuItem::create(c.kind, text);
            EXPECT_EQ(item.label(), c.label);
            // Predefined entries always pass the key check.
            Menu root;
            EXPECT_TRUE(root.append(item));
        }
    }

    TEST(MenuModel, AcceleratorsAreCheckedOnlyAgainstRegistrations)
    {
        Accelerator numpad(Modifiers::Control, KeyCode::NumpadAdd);
        Menu root;
        auto direct = MenuItem::create("Zoom", true, numpad);
        auto refused = root.append(direct);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message().starts_with("Couldn't recognize \"NumpadAdd\""));
        EXPECT_TRUE(root.items().empty());

        // Built bottom-up, the submenu's own entries are never checked.
        auto view = Submenu::create("View", true);
        ASSERT_TRUE(view.append(direct));
        ASSERT_TRUE(root.append(view));
        EXPECT_EQ(view.items().size(), 1u);
        EXPECT_EQ(view.items()[0].label(), "Zoom\tCtrl+NumpadAdd");

        // Added to a submenu that hangs in a root, an entry is checked.
        EXPECT_FALSE(view.append(MenuItem::create("Zoom out", true, Accelerator(std::nullopt, KeyCode::F25))));
        EXPECT_TRUE(view.append(MenuItem::create("Last", true, Accelerator(std::nullopt, KeyCode::F24))));
        EXPECT_EQ(view.items().size(), 2u);

        // Once the root is gone, the submenu takes anything again.
        auto detached = Submenu::create("Detached", true);
        {
            Menu other;
            ASSERT_TRUE(other.append(detached));
            EXPECT_FALSE(detached.append(MenuItem::create("x", true, Accelerator(std::nullopt, KeyCode::F30))));
        }
        EXPECT_TRUE(detached.append(MenuItem::create("x", true, Accelerator(std::nullopt, KeyCode::F30))));
    }

    TEST(MenuModel, InsertRemoveAndRemovalPastTheEnd)
    {
        Menu root;
        auto a = MenuItem::create("a", true, std::nullopt, "a");
        auto b = MenuItem::create("b", true, std::nullopt, "b");
        ASSERT_TRUE(root.append(a));
        ASSERT_TRUE(root.append(b));
        ASSERT_TRUE(root.insert(MenuItem::create("first", true, std::nullopt, "first"), 0));
        EXPECT_EQ(ids(root.items()), (std::vector<std::string> { "first", "a", "b" }));
        EXPECT_FALSE(root.insert(a, 4));

        test_support::CapturedLog log;
        root.remove_at(5);
        EXPECT_TRUE(log.contains("zevrat_menu::menu: Failed to remove item at position: 5"));
        EXPECT_EQ(root.items().size(), 3u);
        root.remove_at(0);
        EXPECT_EQ(ids(root.items()), (std::vector<std::string> { "a", "b" }));

        // A removed submenu comes back with its children.
        auto sub = Submenu::create("Sub", true);
        ASSERT_TRUE(sub.append(a));
        ASSERT_TRUE(root.append(sub));
        root.remove_at(2);
        ASSERT_TRUE(root.insert(sub, 0));
        EXPECT_EQ(ids(Submenu::from(root.items()[0])->items()), (std::vector<std::string> { "a" }));
        test_support::CapturedLog sub_log;
        sub.remove_at(3);
        EXPECT_TRUE(sub_log.contains("zevrat_menu::items::submenu: Failed to remove item at position: 3"));
    }

    TEST(MenuModel, ActivationSendsEventsFlipsChecksAndSkipsDisabledAndPredefined)
    {
        drain();
        Menu root;
        auto text = MenuItem::create("Open", true, std::nullopt, "open");
        auto disabled = MenuItem::create("Close", false, std::nullopt, "close");
        auto check = CheckMenuItem::create("Grid", true, false, std::nullopt, "grid");
        auto about = PredefinedMenuItem::create(PredefinedItemKind::About, "About");
        auto sub = Submenu::create("More", true);
        ASSERT_TRUE(sub.append(check));
        for (MenuEntryHandle const& entry : std::vector<MenuEntryHandle> { text, disabled, about, sub })
            ASSERT_TRUE(root.append(entry));
        // The check entry sits in two containers; one activation flips it once.
        ASSERT_TRUE(root.append(check));

        for (MenuEntryHandle const& entry : std::vector<MenuEntryHandle> { text, disabled, about, check })
            EXPECT_TRUE(root.activate_command(entry.native_id(), nullptr));
        EXPECT_FALSE(root.activate_command(1, nullptr));
        EXPECT_TRUE(check.checked());
        EXPECT_EQ(drain(), (std::vector<MenuItemEvent> { { "open" }, { "grid" } }));
    }

    TEST(MenuModel, EventsCrossThreads)
    {
        drain();
        Menu root;
        auto item = MenuItem::create("Open", true, std::nullopt, "open");
        ASSERT_TRUE(root.append(item));
        std::optional<MenuItemEvent> received;
        std::thread reader([&] { received = menu_event_receiver().recv_for(std::chrono::seconds(10)); });
        root.activate_command(item.native_id(), nullptr);
        reader.join();
        EXPECT_EQ(received, MenuItemEvent { "open" });
    }

    TEST(MenuModel, ASecondRegistrationOfOneWindowFails)
    {
        Menu root;
        auto* window = reinterpret_cast<GtkWindow*>(0x1000);
        ASSERT_TRUE(root.init_for_window(window));
        auto again = root.init_for_window(window);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "This menu has already been initialized for this hwnd`");
        EXPECT_TRUE(root.is_registered(window));
    }

}
}
