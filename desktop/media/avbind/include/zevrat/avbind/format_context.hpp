#pragma once

// Container (format) contexts for reading and writing media files.
//
// An `Input` or `Output` holds a share of its AVFormatContext; every
// `Parameters` taken from one of its streams holds a further share, so the
// context is released only when the last of them goes: an input with
// avformat_close_input, an output by closing the file FFmpeg opened for it
// (never one the caller supplied) and freeing the context. A format context
// and everything taken from it stay on one thread.

#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/dictionary.hpp>
#include <zevrat/avbind/error.hpp>
#include <zevrat/avbind/util.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

struct AVFormatContext;

namespace zevrat::avbind::format {

class Input;
class Output;

class Stream {
public:
    int index() const { return m_index; }
    Rational time_base() const;
    // The stream's duration in its time base; none when FFmpeg has none.
    std::optional<std::int64_t> duration() const;
    codec::Parameters parameters() const;
    MediaType medium() const;

private:
    Stream(Input const& input, int index)
        : m_input(&input)
        , m_index(index)
    {
    }
    friend class Input;
    Input const* m_input;
    int m_index;
};

class Input {
public:
    // Opens the file and reads its stream information. A path holding a NUL
    // or that is not UTF-8 is refused.
    static Result<Input> open(std::filesystem::path const&);

    AVFormatContext* raw() const { return m_raw; }
    codec::Share const& share() const { return m_share; }
    int stream_count() const;
    Stream stream(int index) const;
    // FFmpeg's best stream of that kind; only one it has a decoder for.
    std::optional<Stream> best(MediaType) const;
    // The next packet: none at the end of the file, an error item for a read
    // failure (after which reading may go on).
    std::optional<Result<codec::Packet>> next_packet();
    // Seeks all streams to `timestamp` (microseconds) within [min, max].
    Result<void> seek(std::int64_t timestamp, std::int64_t min, std::int64_t max);

private:
    Input(AVFormatContext* raw, codec::Share share)
        : m_raw(raw)
        , m_share(std::move(share))
    {
    }
    AVFormatContext* m_raw;
    codec::Share m_share;
};

class StreamMut {
public:
    int index() const { return m_index; }
    void set_time_base(Rational);
    Rational time_base() const;
    // Copies the parameters into the stream.
    void set_parameters(codec::Parameters const&);

private:
    StreamMut(Output& output, int index)
        : m_output(&output)
        , m_index(index)
    {
    }
    friend class Output;
    Output* m_output;
    int m_index;
};

// Who may read a file an output writes: whom the umask lets (an export the
// user saves), or its owner alone (a project's medias, as private as its
// database).
enum class FileAccess {
    Default,
    OwnerOnly,
};

class Output {
public:
    // A context whose container FFmpeg picks from the file name; the file is
    // opened for writing unless the container writes no file of its own.
    // `OwnerOnly` makes it 0600 before anything is written, or narrows the
    // file that is there to 0600.
    static Result<Output> open(std::filesystem::path const&, FileAccess access = FileAccess::Default);

    AVFormatContext* raw() const { return m_raw; }
    int stream_count() const;
    StreamMut stream(int index);
    Result<StreamMut> add_stream();
    Result<void> write_header();
    // Gives back the options the muxer did not consume.
    Result<Dictionary> write_header_with(Dictionary options);
    // Writes what the muxer still holds and its end, then closes the file
    // it opened. Fails when any of those writes or the close failed.
    Result<void> write_trailer();
    // The container writes no file of its own (AVFMT_NOFILE).
    bool writes_no_file() const;

private:
    Output(AVFormatContext* raw, codec::Share share)
        : m_raw(raw)
        , m_share(std::move(share))
    {
    }
    AVFormatContext* m_raw;
    codec::Share m_share;
};

}
