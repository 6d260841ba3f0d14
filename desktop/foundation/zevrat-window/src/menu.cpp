#include <zevrat/window/menu.hpp>

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace zevrat::window {

namespace {

    constexpr std::string_view menu_log_target = "zevrat_window::menu";

    constexpr std::uint32_t alt = 0x1;
    constexpr std::uint32_t control = 0x8;
    constexpr std::uint32_t meta = 0x40;
    constexpr std::uint32_t shift = 0x200;

    // The key codes of the UI Events code values.
    std::set<std::string, std::less<>> const& key_codes()
    {
        static auto const codes = [] {
            std::set<std::string, std::less<>> out;
            for (char c = 'A'; c <= 'Z'; ++c)
                out.insert(std::string("Key") + c);
            for (char c = '0'; c <= '9'; ++c) {
                out.insert(std::string("Digit") + c);
                out.insert(std::string("Numpad") + c);
            }
            for (int f = 1; f <= 24; ++f)
                out.insert(fmt::format("F{}", f));
            for (char const* name : { "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal",
                     "IntlBackslash", "IntlRo", "IntlYen", "Minus", "Period", "Quote", "Semicolon", "Slash", "AltLeft",
                     "AltRight", "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter",
                     "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "Space", "Tab", "Convert", "KanaMode", "Lang1",
                     "Lang2", "Lang3", "Lang4", "Lang5", "NonConvert", "Delete", "End", "Help", "Home", "Insert",
                     "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock", "NumpadAdd",
                     "NumpadBackspace", "NumpadClear", "NumpadClearEntry", "NumpadComma", "NumpadDecimal",
                     "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadHash", "NumpadMemoryAdd",
                     "NumpadMemoryClear", "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract",
                     "NumpadMultiply", "NumpadParenLeft", "NumpadParenRight", "NumpadStar", "NumpadSubtract", "Escape",
                     "Fn", "FnLock", "PrintScreen", "ScrollLock", "Pause", "BrowserBack", "BrowserFavorites",
                     "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch", "BrowserStop", "Eject",
                     "LaunchApp1", "LaunchApp2", "LaunchMail", "MediaPlayPause", "MediaSelect", "MediaStop",
                     "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep", "AudioVolumeDown", "AudioVolumeMute",
                     "AudioVolumeUp", "WakeUp", "Hyper", "Super", "Turbo", "Abort", "Resume", "Suspend", "Again", "Copy",
                     "Cut", "Find", "Open", "Paste", "Props", "Select", "Undo", "Hiragana", "Katakana" })
                out.insert(name);
            return out;
        }();
        return codes;
    }

    bool flagged(WindowMenuItem const& item, MenuFlag flag)
    {
        return std::visit([flag](auto const& i) { return flag == MenuFlag::Primary ? i.primary : i.secondary; },
            static_cast<WindowMenuItem::variant const&>(item));
    }

    using Filtered = std::vector<WindowMenuItem const*>;

    Filtered filter(std::vector<WindowMenuItem> const& items, MenuFlag flag)
    {
        Filtered out;
        for (auto const& item : items)
            if (flagged(item, flag))
                out.push_back(&item);
        return out;
    }

    menu_item::Submenu const* as_submenu(WindowMenuItem const* item)
    {
        return std::get_if<menu_item::Submenu>(item);
    }

    Result<void> build(NativeMenu& menu, std::size_t position, WindowMenuItem const& item, MenuFlag flag);

    Result<void> fill(NativeMenu& submenu, std::vector<WindowMenuItem> const& children, MenuFlag flag)
    {
        for (auto const* child : filter(children, flag))
            ZV_TRY_VOID(build(submenu, submenu.count(), *child, flag));
        return {};
    }

    std::optional<NativeAccelerator> accelerator_of(std::optional<WindowMenuAccelerator> const& accelerator)
    {
        return accelerator ? native_accelerator(*accelerator) : std::nullopt;
    }

    Result<void> build(NativeMenu& menu, std::size_t position, WindowMenuItem const& item, MenuFlag flag)
    {
        if (auto const* i = std::get_if<menu_item::Item>(&item))
            return menu.insert(position, native_entry::Text { i->id, i->label, i->enabled, accelerator_of(i->accelerator) });
        if (auto const* c = std::get_if<menu_item::Checkbox>(&item))
            return menu.insert(position,
                native_entry::Check { c->id, c->label, c->enabled, c->checked, accelerator_of(c->accelerator) });
        if (auto const* s = std::get_if<menu_item::Submenu>(&item)) {
            ZV_TRY(auto* submenu, menu.insert_submenu(position, s->label, s->enabled));
            return fill(*submenu, s->items, flag);
        }
        if (std::holds_alternative<menu_item::Separator>(item))
            return menu.insert(position, native_entry::Separator {});
        auto const& builtin = std::get<menu_item::Builtin>(item);
        return menu.insert(position, native_entry::Predefined { builtin.item, builtin.label });
    }

    enum class Change {
        Equal,
        Delete,
        Insert,
    };

    // The changes from `old` to `now` in order: one Equal per kept item, and
    // between two equal runs all deletions (old order) before all insertions
    // (new order). A longest common subsequence gives the kept items.
    std::vector<std::pair<Change, WindowMenuItem const*>> diff(Filtered const& old, Filtered const& now)
    {
        std::size_t n = old.size();
        std::size_t m = now.size();
        std::vector<std::vector<std::uint32_t>> lcs(n + 1, std::vector<std::uint32_t>(m + 1, 0));
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                lcs[i][j] = *old[i] == *now[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        std::vector<std::pair<Change, WindowMenuItem const*>> out;
        std::vector<WindowMenuItem const*> deleted;
        std::vector<WindowMenuItem const*> inserted;
        auto flush = [&] {
            for (auto const* d : deleted)
                out.emplace_back(Change::Delete, d);
            for (auto const* i : inserted)
                out.emplace_back(Change::Insert, i);
            deleted.clear();
            inserted.clear();
        };
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && *old[i] == *now[j]) {
                flush();
                out.emplace_back(Change::Equal, now[j]);
                ++i;
                ++j;
            } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
                inserted.push_back(now[j++]);
            } else {
                deleted.push_back(old[i++]);
            }
        }
        flush();
        return out;
    }

    Result<void> reconcile(NativeMenu& menu, Filtered const& old, Filtered const& now, MenuFlag flag)
    {
        auto changes = diff(old, now);
        std::size_t position = 0;
        for (std::size_t k = 0; k < changes.size(); ++k) {
            auto [change, item] = changes[k];
            if (change == Change::Equal) {
                ++position;
                continue;
            }
            if (change == Change::Insert) {
                ZV_TRY_VOID(build(menu, position, *item, flag));
                ++position;
                continue;
            }
            auto const* old_submenu = as_submenu(item);
            auto const* new_submenu = k + 1 < changes.size() && changes[k + 1].first == Change::Insert
                ? as_submenu(changes[k + 1].second)
                : nullptr;
            if (!old_submenu || !new_submenu || old_submenu->label != new_submenu->label) {
                menu.remove_at(position);
                continue;
            }
            // The same submenu with other children: keep its native object.
            ++k;
            if (auto* native = menu.submenu_at(position)) {
                ZV_TRY_VOID(reconcile(*native, filter(old_submenu->items, flag), filter(new_submenu->items, flag), flag));
            } else {
                menu.remove_at(position);
                ZV_TRY_VOID(build(menu, position, *changes[k].second, flag));
            }
            ++position;
        }
        return {};
    }

    void rebuild(NativeMenu& menu, std::vector<WindowMenuItem> const& items, MenuFlag flag)
    {
        while (menu.count() > 0)
            menu.remove_at(menu.count() - 1);
        if (auto filled = fill(menu, items, flag); !filled)
            ZV_ERROR(menu_log_target, "Unable to rebuild the app menu: {}", filled.error().to_string());
    }

    bool matches(std::optional<WindowMenuAccelerator> const& accelerator, packet::Shortcut const& shortcut)
    {
        return accelerator && shortcut.ctrl == accelerator->wants_control() && shortcut.shift == accelerator->shift
            && shortcut.meta == accelerator->meta && shortcut.alt == accelerator->alt && shortcut.code == accelerator->key;
    }

    std::string entry_text(NativeEntry const& entry)
    {
        if (auto const* t = std::get_if<native_entry::Text>(&entry))
            return fmt::format("Text({}{})", t->id, t->accelerator ? " " + t->accelerator->code : "");
        if (auto const* c = std::get_if<native_entry::Check>(&entry))
            return fmt::format("Check({})", c->id);
        if (std::holds_alternative<native_entry::Separator>(entry))
            return "Separator";
        return fmt::format("Predefined({})", std::get<native_entry::Predefined>(entry).label);
    }

}

std::optional<NativeAccelerator> native_accelerator(WindowMenuAccelerator const& accelerator)
{
    if (!key_codes().contains(accelerator.key)) {
        ZV_WARN(menu_log_target, "Failed to parse accelerator key: Unrecognized code");
        return std::nullopt;
    }
    std::uint32_t modifiers = 0;
    if (accelerator.shift)
        modifiers |= shift;
    if (accelerator.meta)
        modifiers |= meta;
    if (accelerator.alt)
        modifiers |= alt;
    if (accelerator.wants_control())
        modifiers |= control;
    return NativeAccelerator { modifiers, accelerator.key };
}

void MemoryMenu::note(std::string line) const
{
    if (m_journal)
        m_journal->push_back(m_prefix + line);
}

Result<void> MemoryMenu::insert(std::size_t position, NativeEntry entry)
{
    auto text = entry_text(entry);
    auto const* id = std::get_if<native_entry::Text>(&entry) ? &std::get<native_entry::Text>(entry).id
        : std::get_if<native_entry::Check>(&entry)            ? &std::get<native_entry::Check>(entry).id
                                                              : nullptr;
    if (id && refuse_id == *id)
        return Error("AcceleratorParseError");
    if (position > m_entries.size())
        return Error("position out of range");
    note(fmt::format("insert {} {}", position, text));
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(position), Entry { std::move(text), nullptr });
    return {};
}

Result<NativeMenu*> MemoryMenu::insert_submenu(std::size_t position, std::string label, bool enabled)
{
    if (position > m_entries.size())
        return Error("position out of range");
    note(fmt::format("submenu {} {}{}", position, label, enabled ? "" : " (disabled)"));
    auto submenu = std::make_unique<MemoryMenu>(m_journal, m_prefix + label + "/");
    submenu->refuse_id = refuse_id;
    auto* raw = submenu.get();
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(position), Entry { "Submenu(" + label + ")", std::move(submenu) });
    return static_cast<NativeMenu*>(raw);
}

void MemoryMenu::remove_at(std::size_t position)
{
    if (position >= m_entries.size()) {
        ZV_WARN(menu_log_target, "Failed to remove item at position: {}", position);
        return;
    }
    note(fmt::format("remove {}", position));
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
}

NativeMenu* MemoryMenu::submenu_at(std::size_t position)
{
    return position < m_entries.size() ? m_entries[position].submenu.get() : nullptr;
}

std::string MemoryMenu::describe(int depth) const
{
    std::string out;
    for (auto const& entry : m_entries) {
        out += std::string(2 * depth, ' ') + entry.text + "\n";
        if (entry.submenu)
            out += entry.submenu->describe(depth + 1);
    }
    return out;
}

std::string const* shortcut_item(std::vector<WindowMenuItem> const& items, packet::Shortcut const& shortcut)
{
    for (auto const& item : items) {
        if (auto const* i = std::get_if<menu_item::Item>(&item)) {
            if (i->enabled && matches(i->accelerator, shortcut))
                return &i->id;
        } else if (auto const* c = std::get_if<menu_item::Checkbox>(&item)) {
            if (c->enabled && matches(c->accelerator, shortcut))
                return &c->id;
        } else if (auto const* s = std::get_if<menu_item::Submenu>(&item)) {
            if (auto const* found = shortcut_item(s->items, shortcut))
                return found;
        }
    }
    return nullptr;
}

AppMenu::AppMenu(std::unique_ptr<NativeMenu> primary, std::unique_ptr<NativeMenu> secondary,
    rt::BroadcastSender<WindowManagerEvent> events)
    : m_primary(std::move(primary))
    , m_secondary(std::move(secondary))
    , m_events(std::move(events))
{
}

Result<void> AppMenu::update(std::vector<WindowMenuItem> items)
{
    auto primary = reconcile(*m_primary, filter(m_items, MenuFlag::Primary), filter(items, MenuFlag::Primary), MenuFlag::Primary);
    if (primary) {
        auto secondary = reconcile(*m_secondary, filter(m_items, MenuFlag::Secondary), filter(items, MenuFlag::Secondary),
            MenuFlag::Secondary);
        if (secondary) {
            m_items = std::move(items);
            return {};
        }
        primary = std::move(secondary);
    }
    // The native menus were edited part of the way: bring both back to the
    // kept items, so they mirror them again.
    rebuild(*m_primary, m_items, MenuFlag::Primary);
    rebuild(*m_secondary, m_items, MenuFlag::Secondary);
    return primary;
}

Result<void> AppMenu::handle_shortcut(packet::Shortcut const& shortcut)
{
    auto const* id = shortcut_item(m_items, shortcut);
    if (!id)
        return {};
    auto sent = m_events.send(event::MenuClicked { *id });
    if (!sent)
        return std::move(sent).error();
    return {};
}

Result<void> AppMenu::build_context_menu(NativeMenu& menu, std::vector<WindowMenuItem> const& items)
{
    for (auto const& item : items)
        ZV_TRY_VOID(build(menu, menu.count(), item, MenuFlag::Primary));
    return {};
}

}
