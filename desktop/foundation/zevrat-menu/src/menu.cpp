/*
 * Holds the tree of shared entries behind the public handles, passes each structural change on to
 * the GTK mirror, and carries choices to whoever handles them. An entry being added passes the
 * position and accelerator checks before the model and then the native menus change. A choice,
 * whether from a native item or a command number, is looked up by native id and ends in
 * `activate`, which runs a predefined action, or offers the choice to the window listener and
 * otherwise queues an event for the receivers.
 */
#include "entry.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zevrat::menu {

namespace detail {

    namespace {

        constexpr std::string_view root_log = "zevrat_menu::menu";
        constexpr std::string_view submenu_log = "zevrat_menu::items::submenu";

        std::atomic<std::uint32_t> counter { 1000 };

        // The process-wide event channel.
        struct Channel {
            // Guards `events`; receivers also wait on `ready` with it.
            std::mutex mutex;
            std::condition_variable ready;
            std::deque<MenuItemEvent> events;
        };
        Channel& channel()
        {
            static Channel instance;
            return instance;
        }

        // Main thread only, like the activations that call it.
        WindowChoiceListener& window_choices()
        {
            // Starts empty, so `activate` tests it before calling: calling an empty
            // `std::function` throws.
            static WindowChoiceListener listener;
            return listener;
        }

        std::shared_ptr<Entry> make_entry(MenuEntryKind kind, std::string text, bool enabled,
            std::optional<Accelerator> accelerator, std::optional<MenuItemId> id)
        {
            auto entry = std::make_shared<Entry>();
            entry->kind = kind;
            entry->text = std::move(text);
            entry->native_id = next_native_id();
            // The native id has to be drawn first, since it supplies the default text id: native
            // id 1000 gives "1000". A given id is not compared with those of other entries;
            // lookups go by native id.
            entry->id = id ? std::move(*id) : std::to_string(entry->native_id);
            entry->enabled = enabled;
            entry->accelerator = accelerator;
            return entry;
        }

        // Checks the accelerator of `entry` against each registration it would
        // take from `container`, then hands them over.
        Result<void> register_with(Entry& container, Entry& entry)
        {
            // A root contributes its own id, a submenu the ids it has been given itself. If
            // submenu 1001 was appended to root 1000, an entry added to the submenu takes {1000}.
            std::set<std::uint32_t> taken;
            if (container.is_root)
                taken.insert(container.native_id);
            else
                taken = container.registrations;
            // With no registrations to take, the key is not checked, so a submenu that is in no
            // root accepts an entry with a Numpad5 accelerator.
            if (entry.accelerator && !taken.empty() && !is_supported_accelerator_key(entry.accelerator->key()))
                return Error(unsupported_accelerator_key_message(entry.accelerator->key()));
            // Merged rather than replaced, because an entry can be shown in several roots at once.
            entry.registrations.insert(taken.begin(), taken.end());
            return {};
        }

        // Erasing an id that a child does not hold does nothing, so the walk needs no check of its
        // own.
        void unregister_tree(Entry& container, std::uint32_t root)
        {
            for (auto const& child : container.children) {
                child->registrations.erase(root);
                if (child->kind == MenuEntryKind::Submenu)
                    unregister_tree(*child, root);
            }
        }

        Result<void> add(Entry& container, MenuEntryHandle const& handle, std::optional<std::size_t> position)
        {
            auto const& entry = handle.entry();
            std::size_t at = position.value_or(container.children.size());
            // The child count itself is a valid position: with 3 children, 0 to 3 are accepted and
            // 4 fails.
            if (at > container.children.size())
                return Error(fmt::format("Failed to insert item at position: {}", at));
            // Comes before the first change to the tree, so a refused key leaves both the model
            // and the native menus as they were.
            ZV_TRY_VOID(register_with(container, *entry));
            container.children.insert(container.children.begin() + static_cast<std::ptrdiff_t>(at), entry);
            gtk::insert(container, entry, at);
            return {};
        }

        void remove(Entry& container, std::size_t position)
        {
            if (position >= container.children.size()) {
                ZV_WARN(container.is_root ? root_log : submenu_log, "Failed to remove item at position: {}", position);
                return;
            }
            // The native item is found by index, so each mirrored menu must hold one item per
            // child in the same order. Removal goes by position, so the same entry shown elsewhere
            // stays there.
            gtk::remove(container, position);
            // Frees the entry if no handle or other container still holds it.
            container.children.erase(container.children.begin() + static_cast<std::ptrdiff_t>(position));
        }

    }

    std::uint32_t next_native_id()
    {
        // Returns the value before the increment: 1000, then 1001. Roots and entries draw from the
        // same counter, so their numbers do not collide until 32 bits wrap.
        return counter.fetch_add(1);
    }

    void send_event(MenuItemEvent event)
    {
        auto& c = channel();
        {
            std::lock_guard lock(c.mutex);
            c.events.push_back(std::move(event));
        }
        // Signalled after the lock is released, so the woken receiver does not at once block on
        // the mutex.
        c.ready.notify_one();
    }

    std::string Entry::label() const
    {
        // A separator has an empty label whatever its other fields hold.
        if (kind == MenuEntryKind::Predefined && predefined == PredefinedItemKind::Separator)
            return {};
        return accelerator ? text + "\t" + accelerator->display() : text;
    }

    Entry* find_by_command(Entry& container, std::uint32_t command)
    {
        // Only children are compared, so a root's own number finds nothing. The result is a
        // borrowed pointer, valid while something still holds the entry.
        for (auto const& child : container.children) {
            if (child->native_id == command)
                return child.get();
            if (child->kind == MenuEntryKind::Submenu)
                if (auto* found = find_by_command(*child, command))
                    return found;
        }
        return nullptr;
    }

    void activate(Entry& entry, GtkWindow* window)
    {
        if (!entry.enabled)
            return;
        if (entry.kind == MenuEntryKind::Predefined) {
            // Predefined entries end here and reach neither the listener nor the event channel.
            gtk::run_predefined(entry.predefined, window);
            return;
        }
        if (entry.kind == MenuEntryKind::Check) {
            // Flipped before the mirror is updated, because `show_checked` copies this value to
            // the widgets. The listener or receiver therefore already sees the new state.
            entry.checked = !entry.checked;
            gtk::show_checked(entry);
        }
        // A choice over a window is taken there and then, in its turn
        // among what the window's user did before and after it.
        if (window && window_choices() && window_choices()(entry.id, window))
            return;
        // Reached when there is no window, no listener, or the listener returned false.
        send_event(MenuItemEvent { entry.id });
    }

    Root::~Root()
    {
        // The destroy handlers carry a raw pointer to this root, so a window that outlives it must
        // not keep one. Windows destroyed earlier have already left the list.
        for (auto const& registered : windows)
            gtk::disconnect(registered.window, registered.destroy_handler);
        windows.clear();
        // Handles may keep entries alive after the root is gone, so its id is taken out of them.
        unregister_tree(entry, entry.native_id);
        // Runs while the members still exist: the menu list is read here, and the destroyed items
        // remove themselves from entries that `children` still holds.
        gtk::destroy_root_menu(*this);
    }

}

using detail::Entry;

MenuEntryKind MenuEntryHandle::kind() const
{
    return m_entry->kind;
}

MenuItemId const& MenuEntryHandle::id() const
{
    // Refers into the shared entry, so it lasts only as long as something holds that entry.
    return m_entry->id;
}

std::string MenuEntryHandle::label() const
{
    return m_entry->label();
}

std::uint32_t MenuEntryHandle::native_id() const
{
    return m_entry->native_id;
}

bool MenuEntryHandle::enabled() const
{
    return m_entry->enabled;
}

bool MenuEntryHandle::checked() const
{
    return m_entry->checked;
}

MenuItem MenuItem::create(std::string text, bool enabled, std::optional<Accelerator> accelerator, std::optional<MenuItemId> id)
{
    return MenuItem(detail::make_entry(MenuEntryKind::Text, std::move(text), enabled, accelerator, std::move(id)));
}

CheckMenuItem CheckMenuItem::create(
    std::string text, bool enabled, bool checked, std::optional<Accelerator> accelerator, std::optional<MenuItemId> id)
{
    auto entry = detail::make_entry(MenuEntryKind::Check, std::move(text), enabled, accelerator, std::move(id));
    // Set before the entry can join a container, so its first native item is made with the right
    // tick.
    entry->checked = checked;
    return CheckMenuItem(std::move(entry));
}

PredefinedMenuItem PredefinedMenuItem::create(PredefinedItemKind kind, std::string text)
{
    std::optional<Accelerator> accelerator;
    switch (kind) {
    case PredefinedItemKind::Copy:
        accelerator = Accelerator(Modifiers::Control, KeyCode::KeyC);
        break;
    case PredefinedItemKind::Cut:
        accelerator = Accelerator(Modifiers::Control, KeyCode::KeyX);
        break;
    case PredefinedItemKind::Paste:
        accelerator = Accelerator(Modifiers::Control, KeyCode::KeyV);
        break;
    case PredefinedItemKind::Hide:
        accelerator = Accelerator(Modifiers::Control, KeyCode::KeyH);
        break;
    case PredefinedItemKind::HideOthers:
        // Shown as Ctrl+Alt+H, since the display order does not follow the order of the flags
        // here.
        accelerator = Accelerator(Modifiers::Alt | Modifiers::Control, KeyCode::KeyH);
        break;
    default:
        break;
    }
    if (kind == PredefinedItemKind::Separator)
        text.clear();
    auto entry = detail::make_entry(MenuEntryKind::Predefined, std::move(text), true, accelerator, std::nullopt);
    entry->predefined = kind;
    return PredefinedMenuItem(std::move(entry));
}

PredefinedMenuItem PredefinedMenuItem::separator()
{
    return create(PredefinedItemKind::Separator, {});
}

PredefinedItemKind PredefinedMenuItem::predefined_kind() const
{
    return m_entry->predefined;
}

Result<void> EntryContainer::append(MenuEntryHandle const& entry)
{
    return detail::add(container(), entry, std::nullopt);
}

Result<void> EntryContainer::insert(MenuEntryHandle const& entry, std::size_t position)
{
    return detail::add(container(), entry, position);
}

void EntryContainer::remove_at(std::size_t position)
{
    detail::remove(container(), position);
}

namespace {
    // A handle over any entry, for listings.
    struct AnyEntry : MenuEntryHandle {
        // Makes the protected base constructor usable from this file.
        explicit AnyEntry(std::shared_ptr<Entry> entry)
            : MenuEntryHandle(std::move(entry))
        {
        }
    };
}

std::vector<MenuEntryHandle> EntryContainer::items() const
{
    std::vector<MenuEntryHandle> out;
    // Each element is sliced to the base handle, which loses nothing because `AnyEntry` adds no
    // members. The list is a snapshot of the children, but its handles share the live entries.
    for (auto const& child : container().children)
        out.push_back(AnyEntry(child));
    return out;
}

Submenu Submenu::create(std::string text, bool enabled)
{
    return Submenu(detail::make_entry(MenuEntryKind::Submenu, std::move(text), enabled, std::nullopt, std::nullopt));
}

std::optional<Submenu> Submenu::from(MenuEntryHandle const& entry)
{
    if (entry.kind() != MenuEntryKind::Submenu)
        return std::nullopt;
    // Shares the entry, so changes made through this handle show in the listed submenu too.
    return Submenu(entry.entry());
}

Menu::Menu()
    : m_root(std::make_shared<detail::Root>())
{
    auto& entry = m_root->entry;
    entry.is_root = true;
    entry.native_id = detail::next_native_id();
    entry.id = std::to_string(entry.native_id);
    // Without a display `menus` stays empty, and the mirror's loops over it then have nothing to
    // do.
    if (detail::gtk::available())
        entry.menus.push_back(detail::gtk::new_root_menu(*m_root));
}

Menu::~Menu() = default;
// Moves only the pointer. The root keeps its heap address, which the native menu and the window
// handlers store raw. The moved-from menu has no root left, so it may only be assigned to or
// destroyed.
Menu::Menu(Menu&&) noexcept = default;
Menu& Menu::operator=(Menu&&) noexcept = default;

MenuItemId const& Menu::id() const
{
    return m_root->entry.id;
}

std::uint32_t Menu::native_id() const
{
    return m_root->entry.native_id;
}

detail::Entry& Menu::container() const
{
    return m_root->entry;
}

Result<void> Menu::init_for_window(GtkWindow* window)
{
    // Checked against this root's windows only, and before connecting, so a window gets one
    // destroy handler per root.
    if (is_registered(window))
        return Error(std::string(window_already_initialized_message));
    // The handler id is 0 when there is no display, and `disconnect` skips that value.
    m_root->windows.push_back({ window, detail::gtk::on_destroyed(window, *m_root) });
    return {};
}

bool Menu::is_registered(GtkWindow* window) const
{
    return std::any_of(m_root->windows.begin(), m_root->windows.end(),
        [window](auto const& registered) { return registered.window == window; });
}

void Menu::show_context_menu_for_window(GtkWindow* window)
{
    // Passes a share of the root, which the pop-up holds while it is shown.
    detail::gtk::popup(m_root, window);
}

void set_window_choice_listener(WindowChoiceListener listener)
{
    detail::window_choices() = std::move(listener);
}

bool Menu::activate_command(std::uint32_t command, GtkWindow* window)
{
    // The result tells whether the number was found, not whether anything ran: a disabled entry
    // still gives true.
    auto* entry = detail::find_by_command(m_root->entry, command);
    if (!entry)
        return false;
    detail::activate(*entry, window);
    return true;
}

GtkWidget* Menu::native_menu() const
{
    // Borrowed: the root keeps its own reference and destroys the menu when it goes.
    return m_root->entry.menus.empty() ? nullptr : m_root->entry.menus.front();
}

std::optional<MenuItemEvent> MenuEventReceiver::recv_for(std::chrono::milliseconds timeout)
{
    auto& c = detail::channel();
    std::unique_lock lock(c.mutex);
    // The predicate is tested before waiting and after each wake-up, so an event queued earlier is
    // returned at once and a spurious wake-up is not taken for one.
    if (!c.ready.wait_for(lock, timeout, [&] { return !c.events.empty(); }))
        return std::nullopt;
    // Taken and popped under one lock, so two receivers cannot get the same event.
    auto event = std::move(c.events.front());
    c.events.pop_front();
    return event;
}

std::optional<MenuItemEvent> MenuEventReceiver::try_recv()
{
    // A zero timeout still tests the queue first, so a waiting event is returned.
    return recv_for(std::chrono::milliseconds(0));
}

MenuEventReceiver menu_event_receiver()
{
    // The receiver has no state: all of them read the one queue, and each event goes to a single
    // reader.
    return {};
}

}
