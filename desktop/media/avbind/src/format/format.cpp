#include <zevrat/avbind/format_context.hpp>

#include <zevrat/base/check.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zevrat::avbind::format {

namespace {

    // The one release of a format context; every share holds it.
    struct InputContext {
        explicit InputContext(AVFormatContext* raw)
            : raw(raw)
        {
        }
        InputContext(InputContext const&) = delete;
        AVFormatContext* raw;
        ~InputContext() { avformat_close_input(&raw); }
    };

    struct OutputContext {
        explicit OutputContext(AVFormatContext* raw)
            : raw(raw)
        {
        }
        OutputContext(OutputContext const&) = delete;
        AVFormatContext* raw;
        ~OutputContext()
        {
            // Only an I/O context FFmpeg opened for us carries a class; one
            // the caller supplied is the caller's to close.
            if (!(raw->flags & AVFMT_FLAG_CUSTOM_IO) && raw->pb && raw->pb->av_class)
                avio_closep(&raw->pb);
            avformat_free_context(raw);
        }
    };

}

// Stream

Rational Stream::time_base() const { return Rational::from(m_input->raw()->streams[m_index]->time_base); }

std::optional<std::int64_t> Stream::duration() const
{
    std::int64_t const duration = m_input->raw()->streams[m_index]->duration;
    if (duration == AV_NOPTS_VALUE)
        return std::nullopt;
    return duration;
}

codec::Parameters Stream::parameters() const
{
    return codec::Parameters::shared(m_input->raw()->streams[m_index]->codecpar, m_input->share());
}

MediaType Stream::medium() const { return media_type_from(m_input->raw()->streams[m_index]->codecpar->codec_type); }

// Input

Result<Input> Input::open(std::filesystem::path const& path)
{
    ZV_TRY(auto c_name, c_path(path));
    AVFormatContext* raw = nullptr;
    ZV_TRY_VOID(check(avformat_open_input(&raw, c_name.c_str(), nullptr, nullptr)));
    int const found = avformat_find_stream_info(raw, nullptr);
    if (found < 0) {
        avformat_close_input(&raw);
        return Error::from(found);
    }
    auto share = std::make_shared<InputContext>(raw);
    return Input(raw, std::move(share));
}

int Input::stream_count() const { return static_cast<int>(m_raw->nb_streams); }

Stream Input::stream(int index) const
{
    ZV_CHECK(index >= 0 && index < stream_count());
    return Stream(*this, index);
}

std::optional<Stream> Input::best(MediaType type) const
{
    AVCodec const* decoder = nullptr;
    int const index = av_find_best_stream(m_raw, static_cast<AVMediaType>(to_ffmpeg(type)), -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return std::nullopt;
    return Stream(*this, index);
}

std::optional<Result<codec::Packet>> Input::next_packet()
{
    auto packet = codec::Packet::empty();
    auto read = packet.read(*this);
    if (read)
        return Result<codec::Packet>(std::move(packet));
    if (read.error().is(ErrorKind::Eof))
        return std::nullopt;
    return Result<codec::Packet>(std::move(read).error());
}

Result<void> Input::seek(std::int64_t timestamp, std::int64_t min, std::int64_t max)
{
    return check(avformat_seek_file(m_raw, -1, min, timestamp, max, 0));
}

// Output

Result<Output> Output::open(std::filesystem::path const& path, FileAccess access)
{
    ZV_TRY(auto c_name, c_path(path));
    AVFormatContext* raw = nullptr;
    int const allocated = avformat_alloc_output_context2(&raw, nullptr, nullptr, c_name.c_str());
    if (allocated < 0 || !raw)
        return Error::from(allocated < 0 ? allocated : AVERROR_UNKNOWN);
    Output output(raw, std::make_shared<OutputContext>(raw));
    if (output.writes_no_file())
        return output;
    if (access == FileAccess::OwnerOnly) {
        // FFmpeg's file protocol creates with 0666 less the umask and keeps
        // the mode of a file that is there when it empties it.
        int fd = ::open(c_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return Error::from(AVERROR(errno));
        int narrowed = ::fchmod(fd, 0600);
        int error = errno;
        ::close(fd);
        if (narrowed != 0)
            return Error::from(AVERROR(error));
    }
    ZV_TRY_VOID(check(avio_open(&raw->pb, c_name.c_str(), AVIO_FLAG_WRITE)));
    return output;
}

bool Output::writes_no_file() const { return (m_raw->oformat->flags & AVFMT_NOFILE) != 0; }
int Output::stream_count() const { return static_cast<int>(m_raw->nb_streams); }

StreamMut Output::stream(int index)
{
    ZV_CHECK(index >= 0 && index < stream_count());
    return StreamMut(*this, index);
}

Result<StreamMut> Output::add_stream()
{
    if (!avformat_new_stream(m_raw, nullptr))
        return Error::of(ErrorKind::Unknown);
    return StreamMut(*this, stream_count() - 1);
}

Result<void> Output::write_header()
{
    // FFmpeg answers 0 or 1 on success, by where it initialised the streams.
    return check(avformat_write_header(m_raw, nullptr));
}

Result<Dictionary> Output::write_header_with(Dictionary options)
{
    AVDictionary* raw = options.release();
    int const result = avformat_write_header(m_raw, &raw);
    auto left = Dictionary::adopt(raw);
    if (result < 0)
        return Error::from(result);
    return left;
}

Result<void> Output::write_trailer()
{
    // A muxer's trailer may answer a positive count (the MP4 muxer's does),
    // and FFmpeg then leaves the I/O context's error unread: a trailer or a
    // last fragment that could not be written would pass for one that was.
    ZV_TRY_VOID(check(av_write_trailer(m_raw)));
    if (m_raw->pb && m_raw->pb->error < 0)
        return Error::from(m_raw->pb->error);
    // The file is closed here, where its last failure can still be told.
    if (!(m_raw->flags & AVFMT_FLAG_CUSTOM_IO) && m_raw->pb && m_raw->pb->av_class)
        return check(avio_closep(&m_raw->pb));
    return {};
}

void StreamMut::set_time_base(Rational value) { m_output->raw()->streams[m_index]->time_base = value.raw(); }
Rational StreamMut::time_base() const { return Rational::from(m_output->raw()->streams[m_index]->time_base); }

void StreamMut::set_parameters(codec::Parameters const& parameters)
{
    (void)avcodec_parameters_copy(m_output->raw()->streams[m_index]->codecpar, parameters.raw());
}

}
