#include <zevrat/cursor/track.hpp>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace zevrat::cursor {

namespace {

constexpr std::uint32_t track_version = 1;
constexpr std::size_t read_buffer_size = 8192;
// The most a body read asks for at once; a length larger than the file is
// found out by the end of the file, not by an allocation of that length.
constexpr std::size_t body_chunk = 64 * 1024;

Error os_error(int code)
{
    return Error(std::strerror(code));
}

Error end_of_file()
{
    return Error("Unexpected end of file");
}

// Writes all of `bytes`, going on after partial and interrupted writes.
Result<void> write_all(std::FILE* file, std::uint8_t const* bytes, std::size_t size)
{
    while (size > 0) {
        errno = 0;
        auto written = std::fwrite(bytes, 1, size, file);
        if (written == 0) {
            if (errno == EINTR) {
                std::clearerr(file);
                continue;
            }
            return errno != 0 ? os_error(errno) : end_of_file();
        }
        bytes += written;
        size -= written;
    }
    if (std::fflush(file) != 0)
        return os_error(errno);
    return {};
}

enum class ReadEnd { Complete, EndOfFile };

// Reads exactly `size` bytes, or reports the end of the file before them.
Result<ReadEnd> read_exact(std::FILE* file, std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        errno = 0;
        auto got = std::fread(bytes, 1, size, file);
        bytes += got;
        size -= got;
        if (size == 0)
            break;
        if (std::feof(file))
            return ReadEnd::EndOfFile;
        if (errno == EINTR) {
            std::clearerr(file);
            continue;
        }
        return os_error(errno != 0 ? errno : EIO);
    }
    return ReadEnd::Complete;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
    put_u32(out, static_cast<std::uint32_t>(value));
}

// Reads the body field by field; each read fails when the body ends before
// the field does.
class BodyParser {
public:
    explicit BodyParser(std::vector<std::uint8_t> const& body)
        : m_body(body)
    {
    }

    Result<std::uint64_t> take(std::size_t bytes)
    {
        if (m_body.size() - m_at < bytes)
            return Error("Not enough data, need " + std::to_string(bytes * 8) + " bits (or " + std::to_string(bytes)
                + " bytes)");
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value = (value << 8) | m_body[m_at++];
        return value;
    }

    Result<float> take_float()
    {
        ZV_TRY(auto bits, take(4));
        return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    }

    Result<std::uint8_t> take_id(std::uint8_t limit, char const* enum_name)
    {
        ZV_TRY(auto id, take(1));
        if (id >= limit)
            return Error("Parse error: Could not match enum variant id = " + std::to_string(id) + " on enum `"
                + enum_name + "`");
        return static_cast<std::uint8_t>(id);
    }

private:
    std::vector<std::uint8_t> const& m_body;
    std::size_t m_at { 0 };
};

struct ParsedEvent {
    std::uint8_t kind;
    float x, y, width, height;
    time::Time time;
    std::uint8_t shape;
};

Result<ParsedEvent> parse_body(std::vector<std::uint8_t> const& body)
{
    BodyParser parser(body);
    ParsedEvent event {};
    ZV_TRY(event.kind, parser.take_id(4, "SerializedCursorEventKind"));
    ZV_TRY(event.x, parser.take_float());
    ZV_TRY(event.y, parser.take_float());
    ZV_TRY(event.width, parser.take_float());
    ZV_TRY(event.height, parser.take_float());
    ZV_TRY(auto value, parser.take(8));
    ZV_TRY(auto timescale, parser.take(4));
    event.time = time::Time { static_cast<std::int64_t>(value), static_cast<std::int32_t>(timescale) };
    ZV_TRY(event.shape, parser.take_id(cursor_shape_count + 1, "SerializedCursor"));
    return event;
}

}

std::vector<std::uint8_t> encode_event(CursorEvent const& event)
{
    std::vector<std::uint8_t> body;
    body.reserve(cursor_body_size);
    body.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(event.kind) + 1));
    for (float value : { event.x, event.y, event.width, event.height })
        put_u32(body, std::bit_cast<std::uint32_t>(value));
    put_u64(body, static_cast<std::uint64_t>(event.time.value));
    put_u32(body, static_cast<std::uint32_t>(event.time.timescale));
    body.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(event.shape) + 1));
    return body;
}

Result<CursorFile> write_version(std::filesystem::path const& path)
{
    // A take's file of the project, readable by its owner only, like the
    // project's database.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return os_error(errno);
    if (::fchmod(fd, 0600) != 0) {
        int error = errno;
        ::close(fd);
        return os_error(error);
    }
    CursorFile file(::fdopen(fd, "wb"));
    if (!file) {
        int error = errno;
        ::close(fd);
        return os_error(error);
    }
    std::vector<std::uint8_t> header;
    put_u32(header, track_version);
    ZV_TRY_VOID(write_all(file.get(), header.data(), header.size()), "Failed to write version");
    return file;
}

Result<void> write_event(std::FILE* file, CursorEvent const& event)
{
    auto body = encode_event(event);
    std::vector<std::uint8_t> length;
    put_u32(length, static_cast<std::uint32_t>(body.size()));
    ZV_TRY_VOID(write_all(file, length.data(), length.size()), "Failed to write serialized count");
    ZV_TRY_VOID(write_all(file, body.data(), body.size()), "Failed to write serialized bytes");
    return {};
}

Result<CursorFile> open_track(std::filesystem::path const& path)
{
    CursorFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return os_error(errno);
    return file;
}

CursorTrackReader::CursorTrackReader(CursorFile file)
    : m_buffer(std::make_unique<char[]>(read_buffer_size))
    , m_file(std::move(file))
{
    std::setvbuf(m_file.get(), m_buffer.get(), _IOFBF, read_buffer_size);
}

Result<CursorTrackReader> CursorTrackReader::read_version(CursorFile file)
{
    CursorTrackReader reader(std::move(file));
    std::uint8_t bytes[4];
    ZV_TRY(auto end, read_exact(reader.m_file.get(), bytes, 4), "Failed to read version");
    if (end == ReadEnd::EndOfFile)
        return end_of_file().context("Failed to read version");
    std::uint32_t version = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16)
        | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    if (version != track_version)
        return Error("Unsupported version: " + std::to_string(version));
    return reader;
}

Result<std::optional<CursorEvent>> CursorTrackReader::read_event()
{
    std::uint8_t length_bytes[4];
    ZV_TRY(auto end, read_exact(m_file.get(), length_bytes, 4), "Failed to read serialized count");
    if (end == ReadEnd::EndOfFile)
        return std::optional<CursorEvent> {};
    std::size_t length = (std::size_t(length_bytes[0]) << 24) | (std::size_t(length_bytes[1]) << 16)
        | (std::size_t(length_bytes[2]) << 8) | length_bytes[3];

    m_scratch.clear();
    while (m_scratch.size() < length) {
        auto at = m_scratch.size();
        m_scratch.resize(at + std::min(body_chunk, length - at), 0);
        ZV_TRY(auto body_end, read_exact(m_file.get(), m_scratch.data() + at, m_scratch.size() - at),
            "Failed to read from reader");
        if (body_end == ReadEnd::EndOfFile)
            return std::optional<CursorEvent> {};
    }

    ZV_TRY(auto parsed, parse_body(m_scratch), "Failed to parse serialized event");
    if (parsed.kind == 0)
        return Error("Unknown cursor event kind");
    return std::optional<CursorEvent> { CursorEvent {
        .kind = static_cast<CursorEventKind>(parsed.kind - 1),
        .x = parsed.x,
        .y = parsed.y,
        .width = parsed.width,
        .height = parsed.height,
        .time = parsed.time,
        .shape = static_cast<CursorShape>(parsed.shape == 0 ? 0 : parsed.shape - 1),
    } };
}

}
