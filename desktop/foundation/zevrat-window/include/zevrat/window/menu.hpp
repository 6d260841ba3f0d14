#pragma once

// The application menu: the item list the menu actor sends, kept as two native
// menus (the primary one and the secondary one that `ShowMenu` pops up), and
// the matching of the pages' key chords against the items' accelerators.
// Main thread only.
//
// An update changes only the native entries that differ: the old and new
// lists, filtered by each menu's flag, are diffed and the native menu is
// edited in place; a submenu whose label is unchanged keeps its native object
// and only its children are reconciled.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/window/messages.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::window {

// An accelerator as the native menu shows it: a UI Events key code and the
// modifier flags Alt 0x1, Control 0x8, Meta 0x40, Shift 0x200.
struct NativeAccelerator {
    std::uint32_t modifiers = 0;
    std::string code;
    bool operator==(NativeAccelerator const&) const = default;
};

namespace native_entry {
    struct Text {
        std::string id;
        std::string label;
        bool enabled = true;
        std::optional<NativeAccelerator> accelerator;
    };
    struct Check {
        std::string id;
        std::string label;
        bool enabled = true;
        bool checked = false;
        std::optional<NativeAccelerator> accelerator;
    };
    struct Separator { };
    struct Predefined {
        BuiltinMenuItem kind {};
        std::string label;
    };
}
using NativeEntry = std::variant<native_entry::Text, native_entry::Check, native_entry::Separator, native_entry::Predefined>;

// A native menu or submenu; positions are 0-based and an insertion may name
// any position from 0 to `count()`.
class NativeMenu {
public:
    virtual ~NativeMenu() = default;
    virtual Result<void> insert(std::size_t position, NativeEntry entry) = 0;
    // A new empty submenu entry at `position`, to be filled.
    virtual Result<NativeMenu*> insert_submenu(std::size_t position, std::string label, bool enabled) = 0;
    // Removing where there is no entry changes nothing.
    virtual void remove_at(std::size_t position) = 0;
    // The submenu at `position`, or nothing when the entry there is none.
    virtual NativeMenu* submenu_at(std::size_t position) = 0;
    virtual std::size_t count() const = 0;
};

// A menu kept in memory, which the host uses until menus are shown natively,
// and which tests read. Every change is written to `journal` as a line
// ("insert 0 Text(open)", "remove 1", "submenu 0 File") when one is given.
class MemoryMenu final : public NativeMenu {
public:
    explicit MemoryMenu(std::vector<std::string>* journal = nullptr, std::string prefix = {})
        : m_journal(journal)
        , m_prefix(std::move(prefix))
    {
    }
    Result<void> insert(std::size_t position, NativeEntry entry) override;
    Result<NativeMenu*> insert_submenu(std::size_t position, std::string label, bool enabled) override;
    void remove_at(std::size_t position) override;
    NativeMenu* submenu_at(std::size_t position) override;
    std::size_t count() const override { return m_entries.size(); }

    // The menu as one line per entry, submenus indented: "Text(open)".
    std::string describe(int depth = 0) const;

    // An insertion of the text or check entry with this id fails, as a native
    // menu refuses an accelerator it cannot map.
    std::optional<std::string> refuse_id;

private:
    struct Entry {
        std::string text;
        std::unique_ptr<MemoryMenu> submenu;
    };
    void note(std::string line) const;
    std::vector<std::string>* m_journal;
    std::string m_prefix;
    std::vector<Entry> m_entries;
};

// The accelerator of an item's key code; none (with a warning "Failed to parse
// accelerator key: Unrecognized code") for a key that names no UI Events code.
std::optional<NativeAccelerator> native_accelerator(WindowMenuAccelerator const& accelerator);

// The id of the first enabled item, depth first, whose accelerator is exactly
// this chord (the code compared byte for byte); none without a match.
std::string const* shortcut_item(std::vector<WindowMenuItem> const& items, packet::Shortcut const& shortcut);

enum class MenuFlag {
    Primary,
    Secondary,
};

class AppMenu {
public:
    AppMenu(std::unique_ptr<NativeMenu> primary, std::unique_ptr<NativeMenu> secondary,
        rt::BroadcastSender<WindowManagerEvent> events);

    // Brings both native menus from the kept items to `items`. On success the
    // items are kept. On a failure the error is returned, the old items stay,
    // and both native menus are rebuilt from them, so later updates diff
    // against menus that mirror what is kept.
    Result<void> update(std::vector<WindowMenuItem> items);

    // Sends `MenuClicked` for the item `shortcut_item` finds; nothing
    // happens without a match. Fails only when the event cannot be sent.
    Result<void> handle_shortcut(packet::Shortcut const& shortcut);

    // A new native menu of `items` as a context menu shows it: every top-level
    // item, and the primary children of submenus.
    static Result<void> build_context_menu(NativeMenu& menu, std::vector<WindowMenuItem> const& items);

    NativeMenu& primary() { return *m_primary; }
    NativeMenu& secondary() { return *m_secondary; }
    std::vector<WindowMenuItem> const& items() const { return m_items; }

private:
    std::vector<WindowMenuItem> m_items;
    std::unique_ptr<NativeMenu> m_primary;
    std::unique_ptr<NativeMenu> m_secondary;
    rt::BroadcastSender<WindowManagerEvent> m_events;
};

}
