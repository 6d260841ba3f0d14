/*
 * Holds one AVChannelLayout by value and gives it C++ copy, move and destruction, needed because a
 * custom-order layout owns a heap-allocated channel map. m_raw starts out zeroed or taken from
 * another layout, so the destructor can uninit it in either case. Running out of memory while
 * copying ends in fatal; description is the method that reports an error to its caller.
 */
#include <zevrat/avbind/channel_layout.hpp>

#include <zevrat/base/check.hpp>

#include <string>
#include <vector>

namespace zevrat::avbind {

ChannelLayout::ChannelLayout()
    : m_raw {}
{
}

ChannelLayout::ChannelLayout(AVChannelLayout const& raw)
    : m_raw {}
{
    // FFmpeg's copy uninits its destination first, so m_raw has to be zeroed before this call.
    if (av_channel_layout_copy(&m_raw, &raw) < 0)
        fatal("out of memory");
}

ChannelLayout::ChannelLayout(ChannelLayout const& other)
    : ChannelLayout(other.m_raw)
{
}

ChannelLayout::ChannelLayout(ChannelLayout&& other) noexcept
    : m_raw(other.m_raw)
{
    // Both structs now hold the same map pointer; zeroing the source leaves one owner and prevents
    // a double free.
    other.m_raw = {};
}

ChannelLayout& ChannelLayout::operator=(ChannelLayout const& other)
{
    // Copying a layout onto itself would uninit the source before it is read.
    if (this != &other && av_channel_layout_copy(&m_raw, &other.m_raw) < 0)
        fatal("out of memory");
    return *this;
}

ChannelLayout& ChannelLayout::operator=(ChannelLayout&& other) noexcept
{
    if (this != &other) {
        av_channel_layout_uninit(&m_raw);
        m_raw = other.m_raw;
        other.m_raw = {};
    }
    return *this;
}

ChannelLayout::~ChannelLayout()
{
    av_channel_layout_uninit(&m_raw);
}

ChannelLayout ChannelLayout::default_for(int channels)
{
    ChannelLayout layout;
    av_channel_layout_default(&layout.m_raw, channels);
    return layout;
}

ChannelLayout ChannelLayout::from_mask(std::uint64_t mask)
{
    ChannelLayout layout;
    av_channel_layout_from_mask(&layout.m_raw, mask);
    return layout;
}

Result<std::string> ChannelLayout::description() const
{
    std::vector<char> buffer(64, '\0');
    int n = av_channel_layout_describe(&m_raw, buffer.data(), buffer.size());
    ZV_TRY_VOID(check(n));
    // For the eighteen channels of mask 0x3ffff, n is 77 with the NUL, so the buffer grows to 78
    // and the stripped text is 76 long.
    if (static_cast<std::size_t>(n) > buffer.size()) {
        buffer.assign(static_cast<std::size_t>(n) + 1, '\0');
        int const again = av_channel_layout_describe(&m_raw, buffer.data(), buffer.size());
        if (again < 0 || static_cast<std::size_t>(again) > buffer.size())
            fatal("allocated buffer should have been big enough");
    }
    std::string text(buffer.data(), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

bool ChannelLayout::operator==(ChannelLayout const& other) const
{
    // A negative error from the comparison also counts as unequal.
    return av_channel_layout_compare(&m_raw, &other.m_raw) == 0;
}

}
