#pragma once

// Values the window host puts in its log records: the command a page posted,
// the result of creating a window and where a window's page comes from. They
// exist for their developer text; nothing reads them from JSON.

#include <zevrat/store/command.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace zevrat::store::commands {

struct WebEventPayload {
    GenericCommand command;
};

// A command posted by the page of `window` (none when the sender is unknown).
struct IPCWebEvent {
    std::optional<std::uint32_t> window;
    WebEventPayload payload;
};

struct WindowCreationResult {
    std::uint32_t id = 0;
};

// The page of a window: inline markup, a folder of page files or an address.
struct UiLocation {
    struct Html {
        std::string html;
    };
    struct App {
        std::filesystem::path folder;
    };
    struct Url {
        std::string url;
    };
    std::variant<Html, App, Url> value;
};

// One-line developer text: `IPCWebEvent { window: Some(3), payload:
// WebEventPayload { command: GenericCommand { ... } } }`, `Url("...")`.
std::string debug_text(WebEventPayload const&);
std::string debug_text(IPCWebEvent const&);
std::string debug_text(WindowCreationResult const&);
std::string debug_text(UiLocation const&);

}
