#pragma once

// The cursor track file. A 4-byte big-endian version (always 1) followed by
// records back to back, each a 4-byte big-endian body length (30 when we
// write it) and a body: kind id (1 down, 2 up, 3 move), x, y, width, height
// as big-endian IEEE floats, the time value (i64) and timescale (i32), then
// the shape id (position in `CursorShape` plus one; 0 reads as `Arrow`).
// There is no count and no trailer, so a track being written can be read at
// any moment: a record cut off by the end of the file ends the track quietly.
//
// A track is written by one thread; each event is in the file when
// `write_event` returns. Readers stop at the first malformed record.

#include <zevrat/base/result.hpp>
#include <zevrat/time/time.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace zevrat::cursor {

enum class CursorEventKind : std::uint8_t { ButtonDown, ButtonUp, Move };

// The order is part of the file: a shape's id is its position plus one.
enum class CursorShape : std::uint8_t {
    Arrow,
    Reserved2,
    IBeam,
    Crosshair,
    PointingHand,
    Reserved6,
    Reserved7,
    ResizeAll,
    NotAllowed,
    Reserved10,
    Wait,
    AppStarting,
    Help,
    Reserved14,
    Reserved15,
    ResizeLeftRight,
    ResizeUpDown,
    ResizeNorthwestSoutheast,
    ResizeNortheastSouthwest,
};
inline constexpr std::uint8_t cursor_shape_count = 19;

// x and y are relative to the captured area's top-left corner, in the units
// of width and height.
struct CursorEvent {
    CursorEventKind kind;
    float x;
    float y;
    float width;
    float height;
    time::Time time;
    CursorShape shape;
    bool operator==(CursorEvent const&) const = default;
};

// Bytes of a written record: the length prefix and the body.
inline constexpr std::size_t cursor_body_size = 30;
inline constexpr std::size_t cursor_record_size = 4 + cursor_body_size;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CursorFile = std::unique_ptr<std::FILE, FileCloser>;

// The body of one record as written.
std::vector<std::uint8_t> encode_event(CursorEvent const& event);

// Creates or truncates the track at `path` and writes the version. The file is
// closed again when the version cannot be written.
Result<CursorFile> write_version(std::filesystem::path const& path);
// Appends one record, unbuffered. On failure the file may end with part of a
// record, which readers take as the end of the track; it stays open.
Result<void> write_event(std::FILE* file, CursorEvent const& event);

class CursorTrackReader {
public:
    // Reads and checks the version of the open track; closes it on failure.
    static Result<CursorTrackReader> read_version(CursorFile file);

    // The next event, nothing at the end of the track (a cut-off record
    // included), or the error of a malformed record. A length beyond what
    // the file holds reads as a cut-off record: the body is read as it comes,
    // so a corrupt length never allocates more than the file's size.
    Result<std::optional<CursorEvent>> read_event();

private:
    explicit CursorTrackReader(CursorFile file);
    std::unique_ptr<char[]> m_buffer; // the stream's buffer, so it outlives the stream
    CursorFile m_file;
    std::vector<std::uint8_t> m_scratch;
};

// Opens a track for reading.
Result<CursorFile> open_track(std::filesystem::path const& path);

}
