#include <zevrat/analytics/analytics.hpp>

#include <zevrat/base/log.hpp>

#include <mutex>
#include <optional>

namespace zevrat::analytics {

namespace {

    constexpr char const* target = "zevrat::analytics";

    std::mutex state_mutex;
    std::optional<Options>& state()
    {
        static std::optional<Options> options;
        return options;
    }

    std::string describe(Event const& event)
    {
        std::string properties;
        for (auto const& [key, value] : event.properties)
            properties += fmt::format("{}(\"{}\", \"{}\")", properties.empty() ? "" : ", ", key, value);
        return fmt::format("Event {{ name: \"{}\", properties: [{}] }}", event.name, properties);
    }

}

Result<void> init(Options options)
{
    std::lock_guard lock(state_mutex);
    if (state())
        return Error("Analytics is already initialized");
    state() = std::move(options);
    return {};
}

void track(Event event)
{
    bool dry_run = false;
    {
        std::lock_guard lock(state_mutex);
        if (!state()) {
            ZV_ERROR(target, "Trying to send event before analytics was initialized: {}", describe(event));
            return;
        }
        dry_run = state()->dry_run;
    }
    if (dry_run)
        ZV_INFO(target, "Received event: 'desktop.{}'", event.name);
    else
        ZV_DEBUG(target, "Analytics sending is not available yet, dropping event 'desktop.{}'", event.name);
}

void reset_for_tests()
{
    std::lock_guard lock(state_mutex);
    state().reset();
}

}
