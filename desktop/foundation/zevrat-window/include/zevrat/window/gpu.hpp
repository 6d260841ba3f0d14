#pragma once

// Frames under the page: the numbers every presenter draws by, and the frame
// channels all presenters share. Pure: no toolkit, no GPU.
//
// A presenter draws up to eight channels, each into the rectangle of one page
// element (a `FramebufferView`, page pixels). Views take slots in ascending
// byte order of their channel names; each frame keeps its aspect ratio, is
// fitted and centred in its rectangle, and the rest of the rectangle gets the
// bar colour; outside every view the clear colour remains.
//
// `FrameChannels` is the process's one record of which presenter shows which
// channel and of each shown channel's latest frame. Windows share no GPU
// objects here, so the context keeps the frame itself with a serial, and each
// presenter uploads when the serial it drew last is older. Main thread only.

#include <zevrat/base/repeat.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/window/messages.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zevrat::window::gpu {

inline constexpr std::size_t max_views = 8;
// The largest frame side and row length the channels accept at all; the
// device's own texture limit may be lower.
inline constexpr std::uint32_t max_frame_extent = 100000;

// One vertex, 28 bytes: clip-space position (x, y, 0, 1), slot, and flags.
struct Vertex {
    std::array<float, 4> position {};
    std::uint32_t channel = 0;
    std::uint32_t is_nv12 = 0;
    std::uint32_t is_dark_mode = 0;
};
static_assert(sizeof(Vertex) == 28);

// The rectangle a fitted frame covers, physical pixels of the surface.
struct FrameMetadata {
    std::array<float, 2> position {};
    std::array<float, 2> size {};
};
static_assert(sizeof(FrameMetadata) == 16);

// What a slot holds: the texture size and whether it is NV12. An empty slot
// holds the 4 x 4 placeholder of zeros.
struct SlotTexture {
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    bool nv12 = false;
};

struct Scene {
    std::vector<Vertex> vertices; // six per view, slot order
    std::vector<FrameMetadata> metadata; // one per view
};

// The views in slot order.
std::vector<FramebufferView> slot_order(std::map<std::string, FramebufferView> const& views);

// The vertices and metadata of the views (in slot order) on a surface of
// `width` x `height` physical pixels at `scale` physical pixels per page
// pixel. Fails with "Unable to calculate vertices and metadata, too many
// views" above eight views.
Result<Scene> layout(std::vector<FramebufferView> const& views, std::vector<SlotTexture> const& slots,
    std::uint32_t width, std::uint32_t height, double scale, bool dark);

struct Colour {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
};

// The colour outside every view: white, or 10/255 grey when dark.
Colour clear_colour(bool dark);
// The colour of a view's pixels outside its fitted frame.
Colour bar_colour(bool dark);
// Video-range NV12 to RGB, unclamped: Y, U and V as sampled (0 to 1).
Colour nv12_colour(float y, float u, float v);

// The texture layout a frame needs: the primary plane's size, and for NV12
// the chroma plane's (halves, remainders dropped).
struct TextureShape {
    FrameFormat format = FrameFormat::Bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t chroma_width = 0;
    std::uint32_t chroma_height = 0;
    bool operator==(TextureShape const&) const = default;
};

// A shown channel's latest accepted frame.
struct ChannelFrame {
    SharedVideoSample sample;
    FrameRead read;
    TextureShape shape;
    // Grows with every accepted frame.
    std::uint64_t serial = 0;
    // Grows whenever a frame needs other textures (format or size changed).
    std::uint64_t generation = 0;
};

class FrameChannels {
public:
    // `max_texture_size`: the device's largest texture side.
    explicit FrameChannels(std::uint32_t max_texture_size = max_frame_extent)
        : m_max_texture_size(max_texture_size)
    {
    }

    std::uint64_t next_presenter_id() { return m_next_presenter_id++; }

    // Presenter `id` now shows exactly `channels`. A channel no presenter
    // shows any more loses its frame.
    void assign_channels(std::uint64_t id, std::vector<std::string> const& channels);

    // Keeps `sample` as the channel's latest frame. A channel nobody shows is
    // skipped (success) without reading the frame; its skips in a row are
    // logged at doubling counts (a preview's frames keep coming while no
    // page shows them), from the first again once it has been shown. A frame that
    // cannot be drawn is refused before it is kept, leaving the channel as
    // it was: no planes or too few, a zero or too large side, rows shorter
    // than a row of pixels or longer than the limit, planes shorter than
    // their rows.
    Result<void> push(std::string const& channel, SharedVideoSample sample);

    ChannelFrame const* frame(std::string const& channel) const;
    std::set<std::uint64_t> const* presenters(std::string const& channel) const;
    bool empty() const { return m_presenters.empty() && m_frames.empty(); }

private:
    std::uint32_t m_max_texture_size;
    std::uint64_t m_next_presenter_id = 0;
    std::uint64_t m_serial = 0;
    std::map<std::string, std::set<std::uint64_t>> m_presenters;
    std::map<std::string, ChannelFrame> m_frames;
    // Per channel pushed while nobody showed it, the pushes skipped since.
    std::map<std::string, RepeatedFailure> m_skipped;
};

// The shape a frame of this format and size gets.
TextureShape shape_of(FrameFormat format, std::uint32_t width, std::uint32_t height);

}

namespace zevrat::window::gpu {

// Whole pixels of a surface: columns `x0` to `x1`, rows `y0` to `y1`
// (top to bottom), the ends excluded.
struct PixelRect {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(PixelRect const&, PixelRect const&) = default;
};

// Which pixels of a `width` x `height` surface a view covers: those whose
// centres its rectangle covers, left and top edges included. Its frame's
// pixels are those of them whose centres lie in the fitted rectangle,
// `fitted`, every edge included (none when the fitted rectangle is empty);
// up to four bars, above, below, left and right of the frame, cover the rest.
struct ViewPixels {
    PixelRect view;
    PixelRect frame;
    std::vector<PixelRect> bars;
};
ViewPixels view_pixels(FramebufferView const& view, FrameMetadata const& fitted, std::uint32_t width,
    std::uint32_t height, double scale);

// The pixels of a `width` x `height` surface that none of `covered` takes, as
// rectangles in bands from the top: within a band, left to right; a gap
// spanning the same columns as the band above it continues that band's
// rectangle. None when `covered` takes the whole surface.
std::vector<PixelRect> uncovered_pixels(std::vector<PixelRect> const& covered, std::uint32_t width, std::uint32_t height);

// Draws the views into `pixels` (32-bit native-endian ARGB, opaque, `stride`
// pixels a row) of a `width` x `height` surface, computing what the GPU
// presenter's shader computes: the clear colour where no view is, then each
// view in slot order, its bars and its fitted frame, sampled bilinearly.
// `frames[k]` is slot k's frame, or null for the placeholder. The software
// presenter draws with it, and it is the oracle the GPU one is checked
// against.
Result<void> draw_pixels(std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
    std::vector<FramebufferView> const& views, std::vector<ChannelFrame const*> const& frames, double scale, bool dark);

}
