/*
 * Wraps FFmpeg's codec lookup, stream parameters and codec contexts in move-only owners, and
 * drives decoding and encoding through them. A context comes from a codec or from an input's
 * stream; turning it into a decoder finds and opens the codec at once, while turning it into an
 * encoder only settles the medium, so that size, format, rate and time base can be set before
 * `open` or `open_with`. Parameters and contexts carry an optional share: with one, the raw
 * pointer belongs to whatever the share keeps alive and is not freed here. FFmpeg's result codes
 * go through `check`, whereas failed allocations end the process.
 */
#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/format_context.hpp>

#include <zevrat/base/check.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zevrat::avbind::codec {

// Gives back this same codec if it can encode and none otherwise; no search by id takes place, so
// a particular implementation stays selected.
std::optional<Codec> Codec::encoder() const
{
    return av_codec_is_encoder(m_raw) ? std::optional<Codec>(*this) : std::nullopt;
}

std::optional<Codec> Codec::decoder() const
{
    return av_codec_is_decoder(m_raw) ? std::optional<Codec>(*this) : std::nullopt;
}

Id Codec::id() const { return id_from(m_raw->id); }
std::string_view Codec::name() const { return m_raw->name; }

std::optional<Codec> find_encoder(Id id)
{
    AVCodec const* raw = avcodec_find_encoder(static_cast<AVCodecID>(to_ffmpeg(id)));
    return raw ? std::optional<Codec>(Codec(raw)) : std::nullopt;
}

std::optional<Codec> find_decoder(Id id)
{
    AVCodec const* raw = avcodec_find_decoder(static_cast<AVCodecID>(to_ffmpeg(id)));
    return raw ? std::optional<Codec>(Codec(raw)) : std::nullopt;
}

// Parameters

Parameters Parameters::from(Context const& context)
{
    // The copy is freshly allocated and held without a share, so the returned object frees it and
    // does not depend on `context` staying alive.
    AVCodecParameters* raw = avcodec_parameters_alloc();
    if (!raw)
        fatal("out of memory");
    if (avcodec_parameters_from_context(raw, context.raw()) < 0)
        fatal("out of memory");
    return Parameters(raw, nullptr);
}

// `raw` lies inside the object that `share` keeps alive, such as a stream of a format context. A
// null `share` would make the result free `raw` itself.
Parameters Parameters::shared(AVCodecParameters* raw, Share share)
{
    return Parameters(raw, std::move(share));
}

Parameters::Parameters(Parameters&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
    , m_share(std::move(other.m_share))
{
}

Parameters& Parameters::operator=(Parameters&& other) noexcept
{
    if (this != &other) {
        // Only parameters held without a share are freed. This has to be decided before `m_share`
        // is replaced, because the old share describes the old pointer.
        if (!m_share)
            avcodec_parameters_free(&m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
        m_share = std::move(other.m_share);
    }
    return *this;
}

Parameters::~Parameters()
{
    if (!m_share && m_raw)
        avcodec_parameters_free(&m_raw);
}

MediaType Parameters::medium() const { return media_type_from(m_raw->codec_type); }
Id Parameters::id() const { return id_from(m_raw->codec_id); }

// Context

Context Context::new_with_codec(Codec codec)
{
    AVCodecContext* raw = avcodec_alloc_context3(codec.raw());
    if (!raw)
        fatal("out of memory");
    return Context(raw, nullptr);
}

namespace {

    // The decoder for `id`, found as FFmpeg knows it.
    Result<AVCodec const*> decoder_for(AVCodecID id)
    {
        // The id passes through our `Id` and back unchanged, as both conversions are plain casts;
        // an id we do not list still reaches FFmpeg's search.
        AVCodec const* codec = avcodec_find_decoder(static_cast<AVCodecID>(to_ffmpeg(id_from(id))));
        if (!codec || !av_codec_is_decoder(codec))
            return Error::of(ErrorKind::DecoderNotFound);
        return codec;
    }

}

// Builds an unopened decoder context from the stream's parameters. `index` must be a valid stream
// index of `input`, as it is used directly on FFmpeg's array.
Result<Context> Context::from_stream(format::Input const& input, int index)
{
    AVStream* stream = input.raw()->streams[index];
    ZV_TRY(AVCodec const* codec, decoder_for(stream->codecpar->codec_id));
    AVCodecContext* raw = avcodec_alloc_context3(codec);
    if (!raw)
        fatal("out of memory");
    // Takes ownership before the next call that can fail, so that an early return frees the
    // context.
    Context context(raw, nullptr);
    ZV_TRY_VOID(check(avcodec_parameters_to_context(raw, stream->codecpar)));

    // The stream parameters carry no time base, so it is copied separately. An unset 0/0 becomes
    // 0/1, which `Rational::as_double` reads as 0 rather than NaN; the frame rate below is treated
    // alike.
    raw->time_base = stream->time_base;
    if (raw->time_base.num == 0)
        raw->time_base.den = 1;
    raw->framerate = av_guess_frame_rate(input.raw(), stream, nullptr);
    if (raw->framerate.num == 0)
        raw->framerate.den = 1;

    // An order outside FFmpeg's known range ends the process here, before the layout is
    // interpreted any further.
    int const order = raw->ch_layout.order;
    if (order < AV_CHANNEL_ORDER_UNSPEC || order > AV_CHANNEL_ORDER_AMBISONIC)
        fatal(fmt::format("invalid channel order: AVChannelOrder({})", order));
    // A stream may give only a channel count. FFmpeg's default layout for that count then stands
    // in, so 2 channels of unspecified order become stereo.
    if (order == AV_CHANNEL_ORDER_UNSPEC) {
        // The count is saved first because uninit clears the whole layout, `nb_channels` included.
        int const channels = raw->ch_layout.nb_channels;
        av_channel_layout_uninit(&raw->ch_layout);
        av_channel_layout_default(&raw->ch_layout, channels);
    }
    return context;
}

Context::Context(Context&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
    , m_share(std::move(other.m_share))
{
}

Context& Context::operator=(Context&& other) noexcept
{
    if (this != &other) {
        release();
        m_raw = std::exchange(other.m_raw, nullptr);
        m_share = std::move(other.m_share);
    }
    return *this;
}

Context::~Context()
{
    release();
}

// Frees the context only when no share owns it, then clears both members, so a second call does
// nothing. Dropping the share may in turn release the owner that `m_raw` pointed into, which is
// why the pointer is cleared first.
void Context::release()
{
    if (!m_share && m_raw)
        avcodec_free_context(&m_raw);
    m_raw = nullptr;
    m_share.reset();
}

MediaType Context::medium() const { return media_type_from(m_raw->codec_type); }
Id Context::id() const { return id_from(m_raw->codec_id); }
Rational Context::time_base() const { return Rational::from(m_raw->time_base); }
Rational Context::frame_rate() const { return Rational::from(m_raw->framerate); }
ChannelLayout Context::channel_layout() const { return ChannelLayout(m_raw->ch_layout); }

// Consumes this context: the decoder takes the pointer over and leaves `m_raw` null here.
decoder::Decoder Context::decoder() &&
{
    return decoder::Decoder(std::move(*this));
}

encoder::Encoder Context::encoder() &&
{
    return encoder::Encoder(std::move(*this));
}

// Decoders

namespace decoder {

    namespace {

        // Opens `context` as a decoder of `medium`; the context is released
        // (closed first once opened) when that fails.
        Result<Context> open(Context context, AVMediaType medium)
        {
            ZV_TRY(AVCodec const* codec, decoder_for(context.raw()->codec_id));
            ZV_TRY_VOID(check(avcodec_open2(context.raw(), codec, nullptr)));
            // Checked after opening, when FFmpeg has settled the context's type from its codec.
            // Asking for video on an audio stream thus ends as InvalidData.
            if (context.raw()->codec_type != medium) {
                avcodec_close(context.raw());
                return Error::of(ErrorKind::InvalidData);
            }
            return context;
        }

    }

    Result<Video> Decoder::video() &&
    {
        ZV_TRY(auto context, open(std::move(m_context), AVMEDIA_TYPE_VIDEO));
        return Video(std::move(context));
    }

    Result<Audio> Decoder::audio() &&
    {
        ZV_TRY(auto context, open(std::move(m_context), AVMEDIA_TYPE_AUDIO));
        return Audio(std::move(context));
    }

    Opened& Opened::operator=(Opened&& other) noexcept
    {
        if (this != &other) {
            // The old codec must be closed while its context still exists, since the base
            // assignment frees that context.
            if (m_raw)
                avcodec_close(m_raw);
            Context::operator=(std::move(other));
        }
        return *this;
    }

    // Runs before the base destructor, so the codec is closed first and the context freed after. A
    // moved-from object holds null and skips both.
    Opened::~Opened()
    {
        if (m_raw)
            avcodec_close(m_raw);
    }

    // FFmpeg may refuse a packet with EAGAIN until frames have been received; the same packet must
    // then be sent again.
    Result<void> Opened::send_packet(Packet const& packet) { return check(avcodec_send_packet(m_raw, packet.raw())); }
    // A null packet starts draining: the remaining frames are received until end of file is
    // reported. Decoding further packets after that needs `flush` first.
    Result<void> Opened::send_eof() { return check(avcodec_send_packet(m_raw, nullptr)); }
    Result<void> Opened::receive_frame(frame::Frame& frame) { return check(avcodec_receive_frame(m_raw, frame.raw())); }
    void Opened::flush() { avcodec_flush_buffers(m_raw); }

    Pixel Video::format() const { return pixel_from(m_raw->pix_fmt); }
    std::uint32_t Video::width() const { return static_cast<std::uint32_t>(m_raw->width); }
    std::uint32_t Video::height() const { return static_cast<std::uint32_t>(m_raw->height); }

    Sample Audio::format() const { return sample_from(m_raw->sample_fmt); }
    int Audio::rate() const { return m_raw->sample_rate; }

}

// Encoders

namespace encoder {

    namespace {

        // Accepts a context whose type is still open, UNKNOWN or the count value NB, by giving it
        // the wanted type; a context already set to another medium is InvalidData. `type` refers
        // into the FFmpeg context, so the assignment changes the context itself.
        Result<Context> check_medium(Context context, AVMediaType wanted)
        {
            auto& type = context.raw()->codec_type;
            if (type == AVMEDIA_TYPE_UNKNOWN || type == AVMEDIA_TYPE_NB)
                type = wanted;
            if (type != wanted)
                return Error::of(ErrorKind::InvalidData);
            return context;
        }

    }

    Result<Video> Encoder::video() &&
    {
        ZV_TRY(auto context, check_medium(std::move(m_context), AVMEDIA_TYPE_VIDEO));
        return Video(std::move(context));
    }

    Result<Audio> Encoder::audio() &&
    {
        ZV_TRY(auto context, check_medium(std::move(m_context), AVMEDIA_TYPE_AUDIO));
        return Audio(std::move(context));
    }

    void Opened::set_time_base(Rational value) { m_raw->time_base = value.raw(); }
    void Opened::set_bit_rate(std::int64_t value) { m_raw->bit_rate = value; }
    // Replaces the whole flag set; to add a flag, combine it with what `flags` returns.
    void Opened::set_flags(int value) { m_raw->flags = value; }
    int Opened::flags() const { return m_raw->flags; }
    // Passes no codec, so FFmpeg opens the one the context was allocated with.
    Result<void> Opened::open() { return check(avcodec_open2(m_raw, nullptr, nullptr)); }

    Result<void> Opened::open_with(Dictionary& options)
    {
        // Ownership leaves `options` for the call, because avcodec_open2 frees the dictionary it
        // is given and puts the unconsumed entries in its place. They are adopted back before the
        // result is checked, so `options` owns a valid dictionary on failure too.
        AVDictionary* raw = options.release();
        int const result = avcodec_open2(m_raw, nullptr, &raw);
        options = Dictionary::adopt(raw);
        return check(result);
    }

    Result<void> Opened::send_frame(frame::Frame const& frame) { return check(avcodec_send_frame(m_raw, frame.raw())); }
    Result<void> Opened::send_eof() { return check(avcodec_send_frame(m_raw, nullptr)); }
    Result<void> Opened::receive_packet(Packet& packet) { return check(avcodec_receive_packet(m_raw, packet.raw())); }

    void Video::set_width(std::uint32_t value) { m_raw->width = static_cast<int>(value); }
    void Video::set_height(std::uint32_t value) { m_raw->height = static_cast<int>(value); }
    void Video::set_format(Pixel value) { m_raw->pix_fmt = static_cast<AVPixelFormat>(to_ffmpeg(value)); }
    void Video::set_frame_rate(Rational value) { m_raw->framerate = value.raw(); }

    void Audio::set_rate(int value) { m_raw->sample_rate = value; }
    void Audio::set_format(Sample value) { m_raw->sample_fmt = static_cast<AVSampleFormat>(to_ffmpeg(value)); }
    // Samples per channel the encoder expects in a frame, known once it is open; 0 when it takes
    // frames of varying size.
    int Audio::frame_size() const { return m_raw->frame_size; }

    void Audio::set_channel_layout(ChannelLayout const& layout)
    {
        // Makes a deep copy, so `layout` need not outlive the call.
        if (av_channel_layout_copy(&m_raw->ch_layout, &layout.raw()) < 0)
            fatal("out of memory");
    }

}

}
