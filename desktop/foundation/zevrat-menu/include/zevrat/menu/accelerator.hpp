#pragma once

// Keyboard accelerators as menu entries show them: a set of modifiers and one
// key, named after the UI Events `KeyboardEvent.code` values. The library only
// shows them beside entry texts and checks their keys when an entry joins a
// root menu; it never matches keystrokes against them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::menu {

// Every key code, in the order of the UI Events code table followed by the
// further codes this library knows. The text form of a code is its name.
#define ZEVRAT_MENU_KEY_CODES(X)                                                                                        \
    X(Backquote) X(Backslash) X(BracketLeft) X(BracketRight) X(Comma) X(Digit0) X(Digit1) X(Digit2) X(Digit3)           \
    X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8) X(Digit9) X(Equal) X(IntlBackslash) X(IntlRo) X(IntlYen) X(KeyA)  \
    X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL) X(KeyM) X(KeyN) X(KeyO)     \
    X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX) X(KeyY) X(KeyZ) X(Minus) X(Period) X(Quote) \
    X(Semicolon) X(Slash) X(AltLeft) X(AltRight) X(Backspace) X(CapsLock) X(ContextMenu) X(ControlLeft)                 \
    X(ControlRight) X(Enter) X(MetaLeft) X(MetaRight) X(ShiftLeft) X(ShiftRight) X(Space) X(Tab) X(Convert)             \
    X(KanaMode) X(Lang1) X(Lang2) X(Lang3) X(Lang4) X(Lang5) X(NonConvert) X(Delete) X(End) X(Help) X(Home) X(Insert)   \
    X(PageDown) X(PageUp) X(ArrowDown) X(ArrowLeft) X(ArrowRight) X(ArrowUp) X(NumLock) X(Numpad0) X(Numpad1)           \
    X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7) X(Numpad8) X(Numpad9) X(NumpadAdd)                \
    X(NumpadBackspace) X(NumpadClear) X(NumpadClearEntry) X(NumpadComma) X(NumpadDecimal) X(NumpadDivide)               \
    X(NumpadEnter) X(NumpadEqual) X(NumpadHash) X(NumpadMemoryAdd) X(NumpadMemoryClear) X(NumpadMemoryRecall)           \
    X(NumpadMemoryStore) X(NumpadMemorySubtract) X(NumpadMultiply) X(NumpadParenLeft) X(NumpadParenRight)               \
    X(NumpadStar) X(NumpadSubtract) X(Escape) X(Fn) X(FnLock) X(PrintScreen) X(ScrollLock) X(Pause) X(BrowserBack)      \
    X(BrowserFavorites) X(BrowserForward) X(BrowserHome) X(BrowserRefresh) X(BrowserSearch) X(BrowserStop) X(Eject)     \
    X(LaunchApp1) X(LaunchApp2) X(LaunchMail) X(MediaPlayPause) X(MediaSelect) X(MediaStop) X(MediaTrackNext)           \
    X(MediaTrackPrevious) X(Power) X(Sleep) X(AudioVolumeDown) X(AudioVolumeMute) X(AudioVolumeUp) X(WakeUp) X(Hyper)   \
    X(Super) X(Turbo) X(Abort) X(Resume) X(Suspend) X(Again) X(Copy) X(Cut) X(Find) X(Open) X(Paste) X(Props)           \
    X(Select) X(Undo) X(Hiragana) X(Katakana) X(Unidentified) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9)     \
    X(F10) X(F11) X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24) X(F25)     \
    X(F26) X(F27) X(F28) X(F29) X(F30) X(F31) X(F32) X(F33) X(F34) X(F35) X(BrightnessDown) X(BrightnessUp)             \
    X(DisplayToggleIntExt) X(KeyboardLayoutSelect) X(LaunchAssistant) X(LaunchControlPanel) X(LaunchScreenSaver)        \
    X(MailForward) X(MailReply) X(MailSend) X(MediaFastForward) X(MediaPause) X(MediaPlay) X(MediaRecord)               \
    X(MediaRewind) X(MicrophoneMuteToggle) X(PrivacyScreenToggle) X(SelectTask) X(ShowAllWindows) X(ZoomToggle)

enum class KeyCode : std::uint16_t {
#define ZEVRAT_MENU_KEY_ENUM(name) name,
    ZEVRAT_MENU_KEY_CODES(ZEVRAT_MENU_KEY_ENUM)
#undef ZEVRAT_MENU_KEY_ENUM
};

inline constexpr std::size_t key_code_count = static_cast<std::size_t>(KeyCode::ZoomToggle) + 1;

std::string_view key_code_name(KeyCode key);
// The code of a name, compared exactly (case matters); none for any other text.
std::optional<KeyCode> key_code_from_name(std::string_view name);

// A set of modifier flags.
enum class Modifiers : std::uint8_t {
    None = 0,
    Alt = 1 << 0,
    Control = 1 << 1,
    Meta = 1 << 2,
    Shift = 1 << 3,
    Super = 1 << 4,
};
constexpr Modifiers operator|(Modifiers a, Modifiers b)
{
    return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(Modifiers set, Modifiers flag)
{
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) != 0;
}

// A small value, fixed once built.
class Accelerator {
public:
    // No modifiers is the empty set. Meta is kept as Super: the two are one
    // flag here.
    Accelerator(std::optional<Modifiers> modifiers, KeyCode key);

    Modifiers modifiers() const { return m_modifiers; }
    KeyCode key() const { return m_key; }

    // "Ctrl+", "Shift+", "Alt+", "Windows+" in this order, each when its flag
    // is set, then the key's display name: Ctrl+Alt+H, Shift+Windows+F5, Del.
    std::string display() const;

    bool operator==(Accelerator const&) const = default;

private:
    Modifiers m_modifiers;
    KeyCode m_key;
};

// Whether the key can stand in a menu accelerator: the printable keys, the
// editing and navigation keys, F1 to F24 and the browser and media keys that
// keyboards send as one key code. The modifier keys themselves, the numpad,
// the language keys and F25 to F35 cannot.
bool is_supported_accelerator_key(KeyCode key);

// The error text for a key that cannot stand in an accelerator.
std::string unsupported_accelerator_key_message(KeyCode key);

}
