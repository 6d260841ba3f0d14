#pragma once

// Values the window host puts in its log records: the command a page posted
// and the result of creating a window. They exist for their developer text;
// nothing reads them from JSON.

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

// One-line developer text: `IPCWebEvent { window: Some(3), payload:
// WebEventPayload { command: GenericCommand { ... } } }`, `Url("...")`.
std::string debug_text(WebEventPayload const&);
std::string debug_text(IPCWebEvent const&);
std::string debug_text(WindowCreationResult const&);

}
