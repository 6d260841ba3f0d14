#include "native_menu.hpp"

#include <zevrat/platform/thread_name.hpp>

namespace zevrat::window {

namespace {

    std::optional<menu::Accelerator> accelerator_of(std::optional<NativeAccelerator> const& accelerator)
    {
        if (!accelerator)
            return std::nullopt;
        auto key = menu::key_code_from_name(accelerator->code);
        if (!key)
            return std::nullopt;
        auto modifiers = menu::Modifiers::None;
        if (accelerator->modifiers & 0x1)
            modifiers = modifiers | menu::Modifiers::Alt;
        if (accelerator->modifiers & 0x8)
            modifiers = modifiers | menu::Modifiers::Control;
        if (accelerator->modifiers & 0x40)
            modifiers = modifiers | menu::Modifiers::Meta;
        if (accelerator->modifiers & 0x200)
            modifiers = modifiers | menu::Modifiers::Shift;
        return menu::Accelerator(modifiers, *key);
    }

    menu::PredefinedItemKind predefined_of(BuiltinMenuItem item)
    {
        using B = BuiltinMenuItem;
        using P = menu::PredefinedItemKind;
        switch (item) {
        case B::About:
            return P::About;
        case B::Services:
            return P::Services;
        case B::Hide:
            return P::Hide;
        case B::HideOthers:
            return P::HideOthers;
        case B::ShowAll:
            return P::ShowAll;
        case B::Cut:
            return P::Cut;
        case B::Copy:
            return P::Copy;
        case B::Paste:
            break;
        }
        return P::Paste;
    }

    menu::MenuEntryHandle handle_of(NativeEntry const& entry)
    {
        if (auto const* t = std::get_if<native_entry::Text>(&entry))
            return menu::MenuItem::create(t->label, t->enabled, accelerator_of(t->accelerator), t->id);
        if (auto const* c = std::get_if<native_entry::Check>(&entry))
            return menu::CheckMenuItem::create(c->label, c->enabled, c->checked, accelerator_of(c->accelerator), c->id);
        if (std::holds_alternative<native_entry::Separator>(entry))
            return menu::PredefinedMenuItem::separator();
        auto const& p = std::get<native_entry::Predefined>(entry);
        return menu::PredefinedMenuItem::create(predefined_of(p.kind), p.label);
    }

}

LibraryMenu::LibraryMenu()
    : m_menu(std::in_place_type<menu::Menu>)
{
}

menu::EntryContainer& LibraryMenu::container()
{
    return std::visit([](auto& m) -> menu::EntryContainer& { return m; }, m_menu);
}

Result<void> LibraryMenu::insert(std::size_t position, NativeEntry entry)
{
    if (position > m_children.size())
        return Error("position out of range");
    ZV_TRY_VOID(container().insert(handle_of(entry), position));
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), nullptr);
    return {};
}

Result<NativeMenu*> LibraryMenu::insert_submenu(std::size_t position, std::string label, bool enabled)
{
    if (position > m_children.size())
        return Error("position out of range");
    auto submenu = menu::Submenu::create(std::move(label), enabled);
    ZV_TRY_VOID(container().insert(submenu, position));
    auto child = std::unique_ptr<LibraryMenu>(new LibraryMenu(std::move(submenu)));
    auto* raw = child.get();
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
    return static_cast<NativeMenu*>(raw);
}

void LibraryMenu::remove_at(std::size_t position)
{
    container().remove_at(position);
    if (position < m_children.size())
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
}

NativeMenu* LibraryMenu::submenu_at(std::size_t position)
{
    return position < m_children.size() ? m_children[position].get() : nullptr;
}

MenuClicks::MenuClicks(rt::BroadcastSender<WindowManagerEvent> events)
    : m_thread([this, events = std::move(events)]() mutable {
        platform::set_current_thread_name("menu-manager");
        auto receiver = menu::menu_event_receiver();
        while (!m_stop) {
            // A send fails only when no one listens; the click is then lost
            // as it would be anyway.
            if (auto event = receiver.recv_for(std::chrono::milliseconds(100)))
                (void)events.send(event::MenuClicked { std::move(event->id) });
        }
    })
{
}

MenuClicks::~MenuClicks()
{
    m_stop = true;
    m_thread.join();
}

}
