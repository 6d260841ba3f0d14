#include "ipc/wire.hpp"

#include "util/directory.hpp"

#include <zevrat/json/format.hpp>
#include <zevrat/platform/local_socket.hpp>

#include <fmt/format.h>

#include <charconv>

namespace zevrat::ipc {

namespace {

    constexpr std::string_view separator = ":::";

    template<typename T> Result<void> append(std::string& out, T message)
    {
        // Payload values may have been built by hand in any key order; the
        // wire form lists keys in byte order.
        std::visit(
            [](auto& alternative) {
                if constexpr (requires { alternative.value; })
                    json::make_parsed(alternative.value);
            },
            message);
        std::size_t start = out.size();
        out.append(4, '\0');
        json::write_text(out, message);
        std::size_t body = out.size() - start - 4;
        if (body > max_frame_body) {
            out.resize(start);
            return Error(fmt::format("IPC message too large to send: {} bytes", body));
        }
        out[start] = static_cast<char>((body >> 24) & 0xFF);
        out[start + 1] = static_cast<char>((body >> 16) & 0xFF);
        out[start + 2] = static_cast<char>((body >> 8) & 0xFF);
        out[start + 3] = static_cast<char>(body & 0xFF);
        return {};
    }

    template<typename T> Result<std::string> encode(T message)
    {
        std::string out;
        ZV_TRY_VOID(append(out, std::move(message)));
        return out;
    }

    template<typename T> Result<T> decode(std::string_view body)
    {
        auto value = json::parse(body);
        if (value.is_error())
            return std::move(value).error();
        return json::from_value<T>(std::move(value).value());
    }

}

IpcName IpcName::file_system(std::filesystem::path const& path)
{
    std::string text = path.native();
    if (!json::is_valid_utf8(text)) {
        // Bytes that are not UTF-8 become U+FFFD, one per offending byte.
        std::string cleaned;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 1;
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0xF0)
                length = 4;
            else if (c >= 0xE0)
                length = 3;
            else if (c >= 0xC0)
                length = 2;
            if (c >= 0x80 && (i + length > text.size() || !json::is_valid_utf8(text.substr(i, length)))) {
                cleaned += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            cleaned.append(text, i, length);
            i += length;
        }
        text = std::move(cleaned);
    }
    return { Kind::FileSystem, std::move(text) };
}

Result<std::filesystem::path> socket_path(IpcName const& name)
{
    std::filesystem::path path;
    if (name.kind == IpcName::Kind::FileSystem) {
        path = name.name;
    } else {
        if (name.name.empty() || name.name.find('/') != std::string::npos || name.name == "." || name.name == "..")
            return Error(fmt::format("Invalid IPC socket name: {}", name.name));
        ZV_TRY(auto folder, util::directory::ipc_dir());
        path = folder / name.name;
    }
    ZV_TRY_VOID(platform::check_socket_path(path));
    return path;
}

std::string display_name(IpcName const& name)
{
    return name.name;
}

std::string IpcPort::to_string() const
{
    return fmt::format(
        "{}{}{}{}{}", name.kind == IpcName::Kind::FileSystem ? "F" : "N", separator, name.name, separator, id);
}

Result<IpcPort> IpcPort::parse(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    if (parts.size() != 3)
        return Error("Invalid IPC port format");

    IpcPort port;
    port.name.kind = parts[0] == "F" ? IpcName::Kind::FileSystem : IpcName::Kind::Namespaced;
    port.name.name = std::string(parts[1]);

    std::string_view digits = parts[2];
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return Error("cannot parse integer from empty string");
    for (char c : digits) {
        if (c < '0' || c > '9')
            return Error("invalid digit found in string");
    }
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error == std::errc::result_out_of_range || end != digits.data() + digits.size())
        return Error("number too large to fit in target type");
    port.id = id;
    return port;
}

std::string_view variant_name(ServiceIpcMessage const& message)
{
    constexpr std::string_view names[] = { "Register", "Ready", "Payload" };
    return names[message.index()];
}

std::string_view variant_name(MainIpcMessage const& message)
{
    constexpr std::string_view names[] = { "Args", "Payload", "Exit" };
    return names[message.index()];
}

Result<std::string> encode_frame(ServiceIpcMessage message)
{
    return encode(std::move(message));
}

Result<std::string> encode_frame(MainIpcMessage message)
{
    return encode(std::move(message));
}

Result<void> append_frame(std::string& out, ServiceIpcMessage message)
{
    return append(out, std::move(message));
}

Result<void> append_frame(std::string& out, MainIpcMessage message)
{
    return append(out, std::move(message));
}

Result<std::uint32_t> read_frame_length(std::array<unsigned char, 4> const& header, Side side)
{
    std::uint32_t raw = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
        | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    auto n = static_cast<std::int32_t>(raw);
    bool client = side == Side::Client;
    if (n <= 0)
        return Error(fmt::format(
            "{}{}", client ? "Invalid read IPC message size (client): " : "Invalid read IPC message size: ", n));
    if (raw > max_frame_body)
        return Error(fmt::format(
            "{}{}", client ? "Read IPC Message size too large (client): " : "Read IPC Message size too large: ", n));
    return raw;
}

Result<ServiceIpcMessage> decode_service_message(std::string_view body)
{
    return decode<ServiceIpcMessage>(body);
}

Result<MainIpcMessage> decode_main_message(std::string_view body)
{
    return decode<MainIpcMessage>(body);
}

}
