#pragma once

// A screen source: a display (an X RandR monitor) or a top-level window, as
// listed by the screen enumeration. Immutable once listed; the cursor
// capture, screenshots and the screen session take it back with
// `from_source` and use its native fields.

#include <zevrat/capture/source.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace zevrat::capture {

// A source's rectangle in desktop coordinates.
struct SourceBounds {
    std::int32_t x;
    std::int32_t y;
    float width;
    float height;
    bool operator==(SourceBounds const&) const = default;
};

class NativeScreenSource final : public CaptureSource {
public:
    struct Display {
        std::string id; // the monitor's name, as is `device_name`
        std::string name;
        std::string device_name;
        std::uint64_t monitor {}; // the X atom naming the monitor
        std::uint32_t width {};   // physical pixels
        std::uint32_t height {};
        std::uint32_t refresh_rate {};
        std::int32_t x {}; // top-left corner in desktop coordinates
        std::int32_t y {};
        float scale_factor { 1.0f }; // physical pixels per desktop unit
        bool is_primary {};
    };
    struct Window {
        std::string id; // the window id in decimal
        std::string name;
        std::uint64_t window {};
    };

    explicit NativeScreenSource(std::variant<Display, Window> value)
        : m_value(std::move(value))
    {
    }

    // A copy of the screen source behind `source`, or "Failed to downcast
    // source to NativeScreenSource".
    static Result<NativeScreenSource> from_source(CaptureSourcePtr const& source);

    std::variant<Display, Window> const& value() const { return m_value; }
    bool is_window() const { return std::holds_alternative<Window>(m_value); }

    // A display's corner and its size in desktop units (physical size divided
    // by the scale factor); a window's rectangle now, asked of the X server.
    Result<SourceBounds> bounds() const;

    std::string id() const override;
    std::string name() const override;
    SourceKind kind() const override { return source_kind::Screen { is_window() }; }
    std::vector<SupportedSourceConfiguration> supported_configurations() const override { return {}; }

private:
    std::variant<Display, Window> m_value;
};

}
