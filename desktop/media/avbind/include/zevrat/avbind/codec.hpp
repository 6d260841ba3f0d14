#pragma once

// Codec ids, packets, codec parameters and codec contexts with their decoder
// and encoder views.
//
// Ownership: a `Context` or `Parameters` either owns its FFmpeg object or
// holds a share of the format context it was taken from, which it gives back
// when it goes. An opened decoder is closed before its context is released.
// A context, its views and its packets are used by one thread at a time.

#include <zevrat/avbind/channel_layout.hpp>
#include <zevrat/avbind/codec_ids.hpp>
#include <zevrat/avbind/dictionary.hpp>
#include <zevrat/avbind/error.hpp>
#include <zevrat/avbind/format.hpp>
#include <zevrat/avbind/frame.hpp>
#include <zevrat/avbind/util.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVPacket;

namespace zevrat::avbind::format {
class Input;
class Output;
}

namespace zevrat::avbind::codec {

// FFmpeg's AVCodecID in a closed form: one name per codec id of the headers
// we build against, two second names for values FFmpeg names twice (a value
// converts back to its first name), None (0), and any other value carried
// unchanged ("unlisted"). Both conversions are plain and lossless.
enum class Id : std::uint32_t {
    None = AV_CODEC_ID_NONE,
#define ZEVRAT_AVBIND_CODEC_ENUM(name, symbol) name = AV_CODEC_ID_##symbol,
    ZEVRAT_AVBIND_CODEC_IDS(ZEVRAT_AVBIND_CODEC_ENUM)
#undef ZEVRAT_AVBIND_CODEC_ENUM
    // Second names FFmpeg gives to a value.
    IFF_BYTERUN1 = AV_CODEC_ID_IFF_BYTERUN1,
    H265 = AV_CODEC_ID_H265,
    H266 = AV_CODEC_ID_H266,
};

Id id_from(std::uint32_t av_codec_id);
std::uint32_t to_ffmpeg(Id);
// False for None and for values the table does not name.
bool is_listed(Id);
// FFmpeg's name without its prefix ("H264"); empty when unlisted.
std::string_view id_name(Id);

class Codec {
public:
    explicit Codec(AVCodec const* raw)
        : m_raw(raw)
    {
    }
    AVCodec const* raw() const { return m_raw; }
    std::optional<Codec> encoder() const;
    std::optional<Codec> decoder() const;
    Id id() const;
    std::string_view name() const;

private:
    AVCodec const* m_raw;
};

std::optional<Codec> find_encoder(Id);
std::optional<Codec> find_decoder(Id);

// A share of something else's lifetime (a format context); empty for owned objects.
using Share = std::shared_ptr<void const>;

// One packet, allocated with FFmpeg's packet allocator and unreferenced and
// freed with the value.
class Packet {
public:
    static Packet empty();
    Packet(Packet&& other) noexcept;
    Packet& operator=(Packet&& other) noexcept;
    Packet(Packet const&) = delete;
    Packet& operator=(Packet const&) = delete;
    ~Packet();

    AVPacket* raw() const { return m_raw; }
    std::int64_t pts() const;
    void set_pts(std::int64_t);
    std::int64_t dts() const;
    void set_dts(std::int64_t);
    std::int64_t duration() const;
    void set_duration(std::int64_t);
    int stream_index() const;
    void set_stream(int index);
    int flags() const;
    bool is_key() const;
    bool is_corrupt() const;
    std::span<std::uint8_t const> data() const;
    int size() const;

    // The next packet of `input` (`Eof` at its end).
    Result<void> read(format::Input&);
    void rescale_ts(Rational from, Rational to);
    // An empty packet is refused with InvalidData and nothing is written;
    // otherwise FFmpeg's interleaving writer takes the packet's data.
    Result<void> write_interleaved(format::Output&);

private:
    explicit Packet(AVPacket* raw)
        : m_raw(raw)
    {
    }
    AVPacket* m_raw;
};

class Context;

class Parameters {
public:
    // Owned parameters copied from an encoder context.
    static Parameters from(Context const&);
    Parameters(Parameters&& other) noexcept;
    Parameters& operator=(Parameters&& other) noexcept;
    Parameters(Parameters const&) = delete;
    Parameters& operator=(Parameters const&) = delete;
    ~Parameters();

    // Parameters that belong to a stream and keep its format context alive.
    static Parameters shared(AVCodecParameters* raw, Share share);

    AVCodecParameters* raw() const { return m_raw; }
    MediaType medium() const;
    Id id() const;

private:
    Parameters(AVCodecParameters* raw, Share share)
        : m_raw(raw)
        , m_share(std::move(share))
    {
    }
    AVCodecParameters* m_raw;
    Share m_share;
};

namespace decoder {
    class Decoder;
    class Video;
    class Audio;
}
namespace encoder {
    class Encoder;
    class Video;
    class Audio;
}

class Context {
public:
    // An owned context for `codec`.
    static Context new_with_codec(Codec);
    // A decoding context for stream `index` of `input`: the stream's
    // parameters, time base (0/0 becomes 0/1) and guessed frame rate; an
    // unspecified channel layout becomes the default one for its count.
    static Result<Context> from_stream(format::Input const&, int index);

    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;
    ~Context();

    AVCodecContext* raw() const { return m_raw; }
    MediaType medium() const;
    Id id() const;
    Rational time_base() const;
    Rational frame_rate() const;
    ChannelLayout channel_layout() const;

    decoder::Decoder decoder() &&;
    encoder::Encoder encoder() &&;

protected:
    Context(AVCodecContext* raw, Share share)
        : m_raw(raw)
        , m_share(std::move(share))
    {
    }
    // Releases the context by its rule (freed when owned).
    void release();

    AVCodecContext* m_raw;
    Share m_share;
};

namespace decoder {

    // A context on its way to being opened as a decoder.
    class Decoder {
    public:
        explicit Decoder(Context context)
            : m_context(std::move(context))
        {
        }
        // Opens the context with its codec's decoder. No decoder for the id:
        // DecoderNotFound; a stream of another medium: InvalidData. The
        // context is released on failure.
        Result<Video> video() &&;
        Result<Audio> audio() &&;

    private:
        Context m_context;
    };

    // An opened decoder, closed before its context is released.
    class Opened : public Context {
    public:
        Opened(Opened&&) noexcept = default;
        Opened& operator=(Opened&&) noexcept;
        ~Opened();

        Result<void> send_packet(Packet const&);
        Result<void> send_eof();
        // Again when more input is needed, Eof after the end.
        Result<void> receive_frame(frame::Frame&);
        void flush();

    protected:
        explicit Opened(Context context)
            : Context(std::move(context))
        {
        }
        friend class Decoder;
    };

    class Video : public Opened {
    public:
        Pixel format() const;
        std::uint32_t width() const;
        std::uint32_t height() const;

    private:
        using Opened::Opened;
        friend class Decoder;
    };

    class Audio : public Opened {
    public:
        Sample format() const;
        int rate() const;

    private:
        using Opened::Opened;
        friend class Decoder;
    };

}

namespace encoder {

    // A context on its way to being configured as an encoder.
    class Encoder {
    public:
        explicit Encoder(Context context)
            : m_context(std::move(context))
        {
        }
        // A context of unknown medium takes the wanted one; another medium
        // than the wanted one is InvalidData and the context is released.
        Result<Video> video() &&;
        Result<Audio> audio() &&;

    private:
        Context m_context;
    };

    class Opened : public Context {
    public:
        void set_time_base(Rational);
        void set_bit_rate(std::int64_t);
        void set_flags(int);
        int flags() const;
        // Opens the codec given at allocation, with no options.
        Result<void> open();
        Result<void> open_with(Dictionary&);

        Result<void> send_frame(frame::Frame const&);
        Result<void> send_eof();
        // Again when more frames are needed, Eof after the end.
        Result<void> receive_packet(Packet&);

    protected:
        explicit Opened(Context context)
            : Context(std::move(context))
        {
        }
    };

    class Video : public Opened {
    public:
        void set_width(std::uint32_t);
        void set_height(std::uint32_t);
        void set_format(Pixel);
        void set_frame_rate(Rational);

    private:
        using Opened::Opened;
        friend class Encoder;
    };

    class Audio : public Opened {
    public:
        void set_rate(int);
        void set_channel_layout(ChannelLayout const&);
        void set_format(Sample);
        int frame_size() const;

    private:
        using Opened::Opened;
        friend class Encoder;
    };

}

}
