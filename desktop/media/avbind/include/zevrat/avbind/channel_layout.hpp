#pragma once

// FFmpeg's AVChannelLayout held by value. A custom-order layout owns a channel
// map that FFmpeg allocated; copies duplicate it and the value frees it, so
// every ChannelLayout can be copied and dropped freely.

#include <zevrat/avbind/error.hpp>

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zevrat::avbind {

class ChannelLayout {
public:
    // The unspecified layout without channels.
    ChannelLayout();
    // A copy of `raw`.
    explicit ChannelLayout(AVChannelLayout const& raw);
    ChannelLayout(ChannelLayout const&);
    ChannelLayout(ChannelLayout&&) noexcept;
    ChannelLayout& operator=(ChannelLayout const&);
    ChannelLayout& operator=(ChannelLayout&&) noexcept;
    ~ChannelLayout();

    // FFmpeg's default layout for that many channels (unspecified order for
    // counts it has no default of).
    static ChannelLayout default_for(int channels);
    // A native-order layout of the channels in `mask`.
    static ChannelLayout from_mask(std::uint64_t mask);

    int channels() const { return m_raw.nb_channels; }
    AVChannelOrder order() const { return m_raw.order; }
    std::uint64_t mask() const { return m_raw.order == AV_CHANNEL_ORDER_NATIVE ? m_raw.u.mask : 0; }
    AVChannelLayout const& raw() const { return m_raw; }

    // FFmpeg's description ("stereo", "FL+FR+..."), in full however long.
    Result<std::string> description() const;

    bool operator==(ChannelLayout const& other) const;

private:
    AVChannelLayout m_raw;
};

}
