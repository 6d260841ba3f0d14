#pragma once

// What both ends of an IPC connection agree on: socket names, the text form of
// a port, the two envelopes (generated from schema/ipc.schema into
// "ipc/messages.hpp") and the frame format (a 4-byte big-endian body length,
// then one compact JSON value).

#include "ipc/messages.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::ipc {

// A socket name: `Namespaced` names live in the per-user `ipc` folder (the
// folder does not enter the name); `FileSystem` names are socket paths.
struct IpcName {
    enum class Kind {
        Namespaced,
        FileSystem,
    };
    Kind kind { Kind::Namespaced };
    std::string name; // the name, or the path as text

    static IpcName namespaced(std::string name) { return { Kind::Namespaced, std::move(name) }; }
    static IpcName file_system(std::filesystem::path const& path);

    bool operator==(IpcName const&) const = default;
};

// The path of the socket file that `name` stands for. Fails when the `ipc`
// folder cannot be made or the path does not fit a socket address.
Result<std::filesystem::path> socket_path(IpcName const& name);

// The name as the log shows it.
std::string display_name(IpcName const& name);

// What a client needs to connect and register: written "N:::name:::3".
struct IpcPort {
    IpcName name;
    std::uint32_t id { 0 };

    std::string to_string() const;
    static Result<IpcPort> parse(std::string_view text);

    bool operator==(IpcPort const&) const = default;
};

std::string_view variant_name(ServiceIpcMessage const&);
std::string_view variant_name(MainIpcMessage const&);

// The largest body a reader accepts; a writer refuses anything longer so the
// stream never falls out of step.
inline constexpr std::uint32_t max_frame_body = 536870911;

// Which end reads: the texts of a refused length differ.
enum class Side {
    Main,
    Client,
};

// The frame for `message`: header and body. Object keys inside payloads come
// out in ascending byte order. Fails when the body would exceed the readers'
// bound.
Result<std::string> encode_frame(ServiceIpcMessage message);
Result<std::string> encode_frame(MainIpcMessage message);

// The same frame appended to `out`, so a writer can send several frames with
// one system call. On failure `out` is left as it was.
Result<void> append_frame(std::string& out, ServiceIpcMessage message);
Result<void> append_frame(std::string& out, MainIpcMessage message);

// The body length a header announces, or the refusal text.
Result<std::uint32_t> read_frame_length(std::array<unsigned char, 4> const& header, Side side);

// One envelope from a frame body: exactly one JSON value (whitespace around it
// allowed, nesting at most 128 deep); a repeated key keeps its last value.
Result<ServiceIpcMessage> decode_service_message(std::string_view body);
Result<MainIpcMessage> decode_main_message(std::string_view body);

}
