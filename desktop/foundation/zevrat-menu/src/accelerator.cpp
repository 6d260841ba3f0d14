/*
 * Turns key codes into text and back, and decides which keys a menu accelerator may use. The enum
 * and the name table are expanded from one macro list, so a code's numeric value is also its index
 * in the table. The range tests, the display form and the support check all lean on that same
 * order, which makes reordering the list a change of behaviour here.
 */
#include <zevrat/menu/accelerator.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace zevrat::menu {

namespace {

    // Expanded in enum order, so `names[i]` is the text of the code with value `i`.
    constexpr std::array<std::string_view, key_code_count> names {
#define ZEVRAT_MENU_KEY_NAME(name) #name,
        ZEVRAT_MENU_KEY_CODES(ZEVRAT_MENU_KEY_NAME)
#undef ZEVRAT_MENU_KEY_NAME
    };

    // Where reports of a key that should be accepted go.
    constexpr std::string_view issue_tracker = "https://zevrat.dev/issues/menu";

    bool in(KeyCode key, KeyCode first, KeyCode last)
    {
        // Compares declaration order, so it holds only for runs listed without gaps, such as
        // Digit0 to Digit9, KeyA to KeyZ and F1 to F24.
        return key >= first && key <= last;
    }

}

std::string_view key_code_name(KeyCode key)
{
    // Not range checked: `key` must be a declared enumerator.
    return names[static_cast<std::size_t>(key)];
}

std::optional<KeyCode> key_code_from_name(std::string_view name)
{
    // Built once, on the first call. The views it keeps as keys point at string literals, which
    // last as long as the program.
    static auto const by_name = [] {
        std::unordered_map<std::string_view, KeyCode> out;
        for (std::size_t i = 0; i < names.size(); ++i)
            out.emplace(names[i], static_cast<KeyCode>(i));
        return out;
    }();
    auto found = by_name.find(name);
    if (found == by_name.end())
        return std::nullopt;
    return found->second;
}

Accelerator::Accelerator(std::optional<Modifiers> modifiers, KeyCode key)
    : m_modifiers(modifiers.value_or(Modifiers::None))
    , m_key(key)
{
    // Folding Meta into Super here lets equality and `display` look at one flag only. Meta with
    // Shift is 4 | 8 = 12; clearing Meta leaves 8, and adding Super gives 24.
    if (has(m_modifiers, Modifiers::Meta))
        m_modifiers = static_cast<Modifiers>(static_cast<std::uint8_t>(m_modifiers) & ~static_cast<std::uint8_t>(Modifiers::Meta))
            | Modifiers::Super;
}

std::string Accelerator::display() const
{
    std::string out;
    if (has(m_modifiers, Modifiers::Control))
        out += "Ctrl+";
    if (has(m_modifiers, Modifiers::Shift))
        out += "Shift+";
    if (has(m_modifiers, Modifiers::Alt))
        out += "Alt+";
    if (has(m_modifiers, Modifiers::Super))
        out += "Windows+";
    // Keys whose shown form is not simply derived from the code name; the rest leave the switch
    // and use the name.
    switch (m_key) {
    case KeyCode::Backquote:
        return out + "`";
    case KeyCode::Backslash:
        return out + "\\";
    case KeyCode::BracketLeft:
        return out + "[";
    case KeyCode::BracketRight:
        return out + "]";
    case KeyCode::Comma:
        return out + ",";
    case KeyCode::Period:
        return out + ".";
    case KeyCode::Quote:
        return out + "'";
    case KeyCode::Semicolon:
        return out + ";";
    case KeyCode::Slash:
        return out + "/";
    case KeyCode::Minus:
        return out + "-";
    case KeyCode::Equal:
        return out + "=";
    case KeyCode::Space:
        return out + "Space";
    case KeyCode::Tab:
        return out + "Tab";
    case KeyCode::Delete:
        return out + "Del";
    case KeyCode::Insert:
        return out + "Ins";
    case KeyCode::PageDown:
        return out + "PgDn";
    case KeyCode::PageUp:
        return out + "PgUp";
    case KeyCode::ArrowDown:
        return out + "Down";
    case KeyCode::ArrowLeft:
        return out + "Left";
    case KeyCode::ArrowRight:
        return out + "Right";
    case KeyCode::ArrowUp:
        return out + "Up";
    case KeyCode::Escape:
        return out + "Esc";
    default:
        break;
    }
    auto name = key_code_name(m_key);
    // Digit0..9 and KeyA..Z show their last character.
    if (in(m_key, KeyCode::Digit0, KeyCode::Digit9) || in(m_key, KeyCode::KeyA, KeyCode::KeyZ))
        return out + std::string(name.substr(name.size() - 1));
    // Everything else shows its whole name, such as F5, Home or Enter.
    return out + std::string(name);
}

bool is_supported_accelerator_key(KeyCode key)
{
    using K = KeyCode;
    if (in(key, K::Digit0, K::Digit9) || in(key, K::KeyA, K::KeyZ) || in(key, K::F1, K::F24))
        return true;
    // Single keys outside the three runs above. Convert, KanaMode and NonConvert are accepted
    // while Lang1 to Lang5 are not, and NumLock is accepted although the Numpad keys are not.
    static constexpr K others[] = { K::Backquote, K::Backslash, K::BracketLeft, K::BracketRight, K::Comma, K::Equal,
        K::Minus, K::Period, K::Quote, K::Semicolon, K::Slash, K::Backspace, K::CapsLock, K::ContextMenu, K::Enter,
        K::Space, K::Tab, K::Convert, K::KanaMode, K::NonConvert, K::Delete, K::End, K::Help, K::Home, K::Insert,
        K::PageDown, K::PageUp, K::ArrowDown, K::ArrowLeft, K::ArrowRight, K::ArrowUp, K::NumLock, K::Escape,
        K::PrintScreen, K::ScrollLock, K::Pause, K::BrowserBack, K::BrowserFavorites, K::BrowserForward, K::BrowserHome,
        K::BrowserRefresh, K::BrowserSearch, K::BrowserStop, K::LaunchMail, K::MediaPlayPause, K::MediaStop,
        K::MediaTrackNext, K::MediaTrackPrevious, K::AudioVolumeDown, K::AudioVolumeMute, K::AudioVolumeUp };
    return std::find(std::begin(others), std::end(others), key) != std::end(others);
}

std::string unsupported_accelerator_key_message(KeyCode key)
{
    // Quotes the code name, not the display form: "Numpad5", for example.
    return fmt::format("Couldn't recognize \"{}\" as a valid key for accelerator, if you feel like it should be, please "
                       "report this to {}",
        key_code_name(key), issue_tracker);
}

}
