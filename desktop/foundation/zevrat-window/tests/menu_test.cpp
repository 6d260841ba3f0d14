/*
 * Checks how AppMenu keeps a primary and a secondary native menu in step with one list of items.
 * update() compares the new list with the kept one and sends the differences to the menus, where
 * MemoryMenu records them as texts such as "P:File/insert 1 Text(save)". In the other direction,
 * handle_shortcut() searches the kept items and broadcasts a click. Within a test each update
 * starts from the state the previous one left, so the order of the updates matters.
 */
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/window/menu.hpp>

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    using namespace menu_item;

    Item item(std::string id, bool primary = true, bool secondary = false)
    {
        return Item { id, id, true, primary, secondary, std::nullopt };
    }
    // Both menu flags are off, so the entry goes into neither native menu and can be reached by
    // its shortcut only.
    Item with_key(std::string id, std::string key, bool ctrl, bool enabled = true)
    {
        WindowMenuAccelerator accelerator { key };
        if (ctrl)
            accelerator.cmd_or_control = true;
        return Item { id, id, enabled, false, false, accelerator };
    }
    Submenu submenu(std::string label, std::vector<WindowMenuItem> items, bool primary = true, bool secondary = false)
    {
        return Submenu { label, true, primary, secondary, std::move(items) };
    }

    // Two menus that write every native change into one journal.
    struct Menus {
        // The raw pointers are taken before AppMenu becomes the owner, so a test can inspect the
        // menus later. Both menus hold the address of this object's journal, so the object must
        // stay where it was built.
        Menus()
        {
            auto [sender, receiver] = rt::broadcast<WindowManagerEvent>(16);
            events = std::move(receiver);
            auto primary_menu = std::make_unique<MemoryMenu>(&journal, "P:");
            auto secondary_menu = std::make_unique<MemoryMenu>(&journal, "S:");
            primary = primary_menu.get();
            secondary = secondary_menu.get();
            menu.emplace(std::move(primary_menu), std::move(secondary_menu), std::move(sender));
        }
        // Hands over the entries and leaves the journal empty, so the next check sees only the
        // changes of its own update.
        std::vector<std::string> take()
        {
            auto out = std::move(journal);
            journal.clear();
            return out;
        }
        std::vector<std::string> clicks()
        {
            std::vector<std::string> out;
            // The inner std::get throws for an event other than a click, so a stray event fails
            // the test loudly.
            while (auto received = events.try_recv())
                if (auto* e = std::get_if<WindowManagerEvent>(&*received))
                    out.push_back(std::get<event::MenuClicked>(*e).id);
            return out;
        }

        std::vector<std::string> journal;
        MemoryMenu* primary = nullptr;
        MemoryMenu* secondary = nullptr;
        rt::BroadcastReceiver<WindowManagerEvent> events;
        std::optional<AppMenu> menu;
    };

    using Journal = std::vector<std::string>;

    TEST(AppMenu, UpdatesTouchOnlyWhatDiffers)
    {
        struct Step {
            std::string_view name;
            std::vector<WindowMenuItem> items;
            Journal expected;
        };
        auto file = [](std::string child) { return submenu("File", { item("open"), item(child) }); };
        auto items = [&](std::string child, bool mine_primary) {
            return std::vector<WindowMenuItem> { file(child), item("both", true, true), item("mine", mine_primary, false),
                item("second", false, true), Separator { true, false } };
        };
        // Positions count within one native menu, not within the item list. "second" is the fourth
        // item but sits at 1 in the secondary menu, and "mine" leaves the primary menu from
        // position 2. When everything goes, each removal names position 0 because the remaining
        // entries move up: three times in the primary menu, twice in the secondary.
        Step const steps[] = {
            { "first update inserts everything in order", items("save", true),
                { "P:submenu 0 File", "P:File/insert 0 Text(open)", "P:File/insert 1 Text(save)", "P:insert 1 Text(both)",
                    "P:insert 2 Text(mine)", "P:insert 3 Separator", "S:insert 0 Text(both)", "S:insert 1 Text(second)" } },
            { "an equal list does nothing", items("save", true), {} },
            { "a submenu keeping its label keeps its native object", items("close", true),
                { "P:File/remove 1", "P:File/insert 1 Text(close)" } },
            { "clearing the primary flag leaves the secondary menu alone", items("close", false), { "P:remove 2" } },
            { "an empty list removes every entry", {},
                { "P:remove 0", "P:remove 0", "P:remove 0", "S:remove 0", "S:remove 0" } },
        };
        Menus menus;
        for (auto const& step : steps) {
            SCOPED_TRACE(step.name);
            ASSERT_TRUE(menus.menu->update(step.items));
            EXPECT_EQ(menus.take(), step.expected);
        }
        EXPECT_EQ(menus.primary->count(), 0u);
    }

    // No item is equal, so the changes are two deletions and two insertions;
    // only the last deletion (Edit) meets the first insertion (File), and their
    // labels differ: both submenus are rebuilt.
    TEST(AppMenu, ChangedNeighbourSubmenusAreRebuilt)
    {
        Menus menus;
        ASSERT_TRUE(menus.menu->update({ submenu("File", { item("open") }), submenu("Edit", { item("undo") }) }));
        menus.take();
        // The second "remove 0" takes out Edit, which moved up when File was removed. In the step
        // test above, File was the only changed item, so its deletion met an insertion with the
        // same label and the native submenu was kept.
        ASSERT_TRUE(menus.menu->update({ submenu("File", { item("open2") }), submenu("Edit", { item("undo2") }) }));
        Journal const expected { "P:remove 0", "P:remove 0", "P:submenu 0 File", "P:File/insert 0 Text(open2)",
            "P:submenu 1 Edit", "P:Edit/insert 0 Text(undo2)" };
        EXPECT_EQ(menus.take(), expected);
    }

    // A failed update keeps the old items and puts both native menus back to
    // them, so the next update starts from menus that mirror the kept items.
    TEST(AppMenu, FailedUpdateRebuildsFromTheKeptItems)
    {
        Menus menus;
        ASSERT_TRUE(menus.menu->update({ item("a"), item("b") }));
        // Makes the menu reject the entry with this id. Neither kept item has it, so putting the
        // old entries back can succeed while the refusal is still in force.
        menus.primary->refuse_id = "bad";
        auto failed = menus.menu->update({ item("x"), item("bad"), item("b") });
        ASSERT_FALSE(failed);
        EXPECT_EQ(menus.menu->items().size(), 2u);
        EXPECT_EQ(menus.primary->describe(), "Text(a)\nText(b)\n");
        menus.primary->refuse_id.reset();
        menus.take();
        ASSERT_TRUE(menus.menu->update({ item("a"), item("c") }));
        EXPECT_EQ(menus.primary->describe(), "Text(a)\nText(c)\n");
    }

    TEST(AppMenu, ShortcutsMatchDepthFirstWhateverTheFlags)
    {
        test_support::CapturedLog log;
        Menus menus;
        ASSERT_TRUE(menus.menu->update({
            with_key("disabled", "KeyZ", true, false),
            submenu("Edit", { with_key("undo", "KeyZ", true), Checkbox { "grid", "grid", true, false, false, false, WindowMenuAccelerator { "KeyG" } } }, false),
            with_key("undo-again", "KeyZ", true),
            with_key("plain-z", "KeyZ", false),
            with_key("odd", "NotAKey", true),
        }));
        // Entries shown in neither native menu do not have their keys converted, so even "NotAKey"
        // causes no warning here.
        EXPECT_EQ(log.count("WARN zevrat_window::menu: Failed to parse accelerator key: Unrecognized code"), 0u);
        struct Case {
            packet::Shortcut shortcut;
            std::vector<std::string> clicked;
        };
        // A shortcut clicks at most one item. The disabled entry is passed over, and "undo" inside
        // the submenu comes before the later "undo-again". The code is compared as exact text, so
        // "keyz" finds nothing while the unknown "NotAKey" still matches, and an additional
        // modifier prevents a match.
        Case const cases[] = {
            { { "KeyZ", true }, { "undo" } },
            { { "KeyZ", false }, { "plain-z" } },
            { { "keyz", true }, {} },
            { { "KeyZ", true, true }, {} },
            { { "KeyG" }, { "grid" } },
            { { "NotAKey", true }, { "odd" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.shortcut.code);
            ASSERT_TRUE(menus.menu->handle_shortcut(c.shortcut));
            EXPECT_EQ(menus.clicks(), c.clicked);
        }
    }

    TEST(AppMenu, AcceleratorsAndContextMenus)
    {
        test_support::CapturedLog log;
        WindowMenuAccelerator all { "F5", true, true, true, false, true };
        // The modifiers are joined into one mask, here 0x249, and the key name is passed on
        // unchanged.
        EXPECT_EQ(native_accelerator(all), (NativeAccelerator { 0x1 | 0x8 | 0x40 | 0x200, "F5" }));
        EXPECT_EQ(native_accelerator(WindowMenuAccelerator { "Comma" }), (NativeAccelerator { 0, "Comma" }));
        // Key names are case-sensitive: "keyz" gives no accelerator and one warning, where "Comma"
        // is accepted.
        EXPECT_EQ(native_accelerator(WindowMenuAccelerator { "keyz" }), std::nullopt);
        EXPECT_EQ(log.count("WARN zevrat_window::menu: Failed to parse accelerator key: Unrecognized code"), 1u);

        // Every top-level item whatever its flags; primary children only.
        MemoryMenu context;
        // Called without an AppMenu object, this fills the given menu directly and keeps no item
        // list for later updates.
        ASSERT_TRUE(AppMenu::build_context_menu(context,
            { item("secondary-only", false, true), submenu("More", { item("shown"), item("hidden", false, true) }, false) }));
        EXPECT_EQ(context.describe(), "Text(secondary-only)\nSubmenu(More)\n  Text(shown)\n");
    }

}
}
