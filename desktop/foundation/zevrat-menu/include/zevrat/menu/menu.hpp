#pragma once

// Native menus: an in-process model of root menus, submenus and their entries,
// mirrored at once into GTK menus, shown as pop-ups at the pointer, and the
// events of chosen entries.
//
// Ownership: entries are shared. A handle (`MenuItem`, `CheckMenuItem`,
// `PredefinedMenuItem`, `Submenu`) and every container that holds an entry keep
// it alive; copying a handle shares the entry. A `Menu` (a root) has one owner;
// dropping it releases its windows, its registrations and its native menu.
// While a root is shown as a pop-up, the pop-up keeps it and its entries alive
// until the pop-up is gone, even when its owner drops it meanwhile.
//
// Threads: everything here runs on the GTK main thread, except the event
// channel's receiving end (any thread) and the id counter. Without an open
// display (tests without one) the model works alone and nothing is mirrored.

#include <zevrat/base/result.hpp>
#include <zevrat/menu/accelerator.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace zevrat::menu {

using MenuItemId = std::string;

enum class MenuEntryKind {
    Text,
    Submenu,
    Predefined,
    Check,
};

enum class PredefinedItemKind {
    Separator,
    Copy,
    Cut,
    Paste,
    Hide,
    HideOthers,
    ShowAll,
    Services,
    About,
};

// The activation of a text, check or submenu entry, by its text id.
struct MenuItemEvent {
    MenuItemId id;
    bool operator==(MenuItemEvent const&) const = default;
};

namespace detail {
    struct Entry;
    struct Root;
}

// Any entry; listing a container yields these.
class MenuEntryHandle {
public:
    MenuEntryKind kind() const;
    MenuItemId const& id() const;
    // The native label: the text, and after a TAB the accelerator's display
    // form when there is one ("Export\tCtrl+Shift+E").
    std::string label() const;
    std::uint32_t native_id() const;
    bool enabled() const;
    // Check entries only; false for the others.
    bool checked() const;

    std::shared_ptr<detail::Entry> const& entry() const { return m_entry; }

protected:
    explicit MenuEntryHandle(std::shared_ptr<detail::Entry> entry)
        : m_entry(std::move(entry))
    {
    }
    std::shared_ptr<detail::Entry> m_entry;

    friend struct detail::Entry;
};

// A text entry. Without `id` its text id is the decimal native id.
class MenuItem : public MenuEntryHandle {
public:
    static MenuItem create(std::string text, bool enabled, std::optional<Accelerator> accelerator = std::nullopt,
        std::optional<MenuItemId> id = std::nullopt);

private:
    using MenuEntryHandle::MenuEntryHandle;
};

// A text entry with a tick that each activation flips.
class CheckMenuItem : public MenuEntryHandle {
public:
    static CheckMenuItem create(std::string text, bool enabled, bool checked,
        std::optional<Accelerator> accelerator = std::nullopt, std::optional<MenuItemId> id = std::nullopt);

private:
    using MenuEntryHandle::MenuEntryHandle;
};

// An entry with an action of its own and a fixed accelerator; always enabled,
// never checked, never sends an event. Copy, Cut and Paste run the editing
// command on the window's focused web page; Hide hides the window; the others
// do nothing here.
class PredefinedMenuItem : public MenuEntryHandle {
public:
    static PredefinedMenuItem create(PredefinedItemKind kind, std::string text);
    static PredefinedMenuItem separator();
    PredefinedItemKind predefined_kind() const;

private:
    using MenuEntryHandle::MenuEntryHandle;
};

// The operations a root and a submenu share.
class Submenu;
class EntryContainer {
public:
    // Adds at the end, or before the child at `position` (0-based; the child
    // count adds at the end). Fails with the unsupported-key error when the
    // entry's accelerator is checked against a registration and refused;
    // nothing changes then.
    Result<void> append(MenuEntryHandle const& entry);
    Result<void> insert(MenuEntryHandle const& entry, std::size_t position);
    // Removes the child at `position`; past the end logs "Failed to remove
    // item at position: <n>" and changes nothing.
    void remove_at(std::size_t position);
    std::vector<MenuEntryHandle> items() const;

protected:
    virtual ~EntryContainer() = default;
    virtual detail::Entry& container() const = 0;
};

class Submenu final : public MenuEntryHandle, public EntryContainer {
public:
    static Submenu create(std::string text, bool enabled);
    // The submenu behind a listed entry of kind Submenu.
    static std::optional<Submenu> from(MenuEntryHandle const& entry);

private:
    using MenuEntryHandle::MenuEntryHandle;
    detail::Entry& container() const override { return *m_entry; }
};

class Menu final : public EntryContainer {
public:
    Menu();
    ~Menu() override;
    Menu(Menu&&) noexcept;
    Menu& operator=(Menu&&) noexcept;

    MenuItemId const& id() const;
    std::uint32_t native_id() const;

    // Registers `window` with this root. A window registered already fails
    // with "This menu has already been initialized for this hwnd`". A window
    // leaves the set when it is destroyed (its address may come back for
    // another window).
    Result<void> init_for_window(GtkWindow* window);
    bool is_registered(GtkWindow* window) const;

    // Pops the menu up at the pointer for `window`; returns at once. A chosen
    // entry is activated for `window` (predefined actions act on it).
    void show_context_menu_for_window(GtkWindow* window);

    // Finds the entry with this command number, depth first (a submenu
    // matches its own number, then its children are searched), and activates
    // it for `window`: a disabled entry does nothing, a predefined one runs
    // its action, a check entry flips its tick in every native mirror, and a
    // text, check or submenu entry sends its event. Returns whether one was
    // found.
    bool activate_command(std::uint32_t command, GtkWindow* window);

    // The root's own GTK menu; none without a display.
    GtkWidget* native_menu() const;

private:
    detail::Entry& container() const override;
    std::shared_ptr<detail::Root> m_root;
};

// Takes a text, check or submenu entry chosen over `window`, on the GTK main
// thread as it is chosen; true: taken, nothing goes on the event channel.
// One per process (main thread only); empty, or false: the choice goes on the
// channel as for a choice over no window.
using WindowChoiceListener = std::function<bool(MenuItemId const& id, GtkWindow* window)>;
void set_window_choice_listener(WindowChoiceListener listener);

// The receiving end of the process-wide event channel, created on first use;
// unbounded, so sending never blocks. Any thread may read it.
class MenuEventReceiver {
public:
    // The next event, waiting at most `timeout`; none when it ran out.
    std::optional<MenuItemEvent> recv_for(std::chrono::milliseconds timeout);
    std::optional<MenuItemEvent> try_recv();
};
MenuEventReceiver menu_event_receiver();

// The message of a second registration of one window.
inline constexpr std::string_view window_already_initialized_message
    = "This menu has already been initialized for this hwnd`";

}
