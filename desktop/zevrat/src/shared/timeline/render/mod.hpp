#pragma once

// The render timeline of a project: its scene timelines resolved onto one
// project time line and written as the compositing renderer's layers,
// layouts, background and zooms, together with the project's duration.
//
// `TimelineAdapter` keeps the last generated timeline of a provider's project
// and builds it again on request. The playback service refreshes one over its
// store replica after patches; an export builds one over the project it was
// given and reads it once. A timeline is replaced only as a whole; its layers
// and segments are shared, never-changed values, so copies handed to other
// threads stay valid while the adapter moves on.
//
// Every problem met while mapping (an entry whose scene, take, clip or media
// is missing, an entry of the wrong kind, overlapping entries of one layer) is
// logged at error level under "zevrat::shared::timeline::render" and the
// generation goes on; entries that cannot be mapped are left out.

#include "shared/timeline/render/provider.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/render/timeline.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/resolve.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::shared::timeline::render {

inline constexpr char const* log_target = "zevrat::shared::timeline::render";

// Why `TimelineAdapter::refresh` kept the previous timeline.
class ProjectProviderError {
public:
    enum class Kind {
        ProjectNotFound,
        Other,
    };

    static ProjectProviderError project_not_found() { return ProjectProviderError(Kind::ProjectNotFound, {}); }
    static ProjectProviderError other(Error error) { return ProjectProviderError(Kind::Other, std::move(error)); }

    Kind kind() const { return m_kind; }
    // The wrapped error of `Other`.
    Error const* error() const { return m_error ? &*m_error : nullptr; }

    // "Project not found", or the wrapped error's text.
    std::string to_string() const;
    // "ProjectNotFound", or "Other(" + the wrapped error's text + ")".
    std::string debug() const;

private:
    ProjectProviderError(Kind kind, std::optional<Error> error)
        : m_kind(kind)
        , m_error(std::move(error))
    {
    }
    Kind m_kind;
    std::optional<Error> m_error;
};

struct GeneratedTimeline {
    ::zevrat::render::Timeline timeline;
    // Seconds: the resolved project's end in ticks / 10000.
    double duration = 0;
};

// Maps the project's resolution onto the render timeline. When
// `disable_selected_transitions` is set, a layout segment the project's
// timeline selection names gets no transition. Pure computation; the
// project is only read.
Result<GeneratedTimeline> generate_video_layers(store::Project const&, bool disable_selected_transitions);

// The mapping step of `generate_video_layers` over a resolution of `project`
// made by the caller (which must stay valid for the call).
GeneratedTimeline map_resolution(
    store::Project const&, store_manager::ResolvedTimeline const&, bool disable_selected_transitions);

// A store layout kind as the renderer names it; a missing source refers to
// index 0 of the layer group its slot is for.
::zevrat::render::TimelineLayoutKind convert_layout_kind(store::LayoutKind const&);

// The clips of the project's scene timelines whose audio asks for noise
// cancelling (a strength above 0), each once, in the order of the scenes and
// their segments. Those that play or export unfiltered when the noise
// filter's model files are missing.
std::vector<std::string> clips_asking_for_noise_cancelling(store::Project const&);

// The medias the project's resolved timeline reads (its video and audio
// clips), each once, in layer order; those with no file included, which the
// render timeline leaves without a path.
std::vector<store::Media const*> timeline_medias(store::Project const&);

class TimelineAdapter {
public:
    // Builds the first timeline of the provider's project. A provider that has
    // no such project gives the empty timeline (no background either) and a
    // duration of 0; the provider's error is returned unchanged. The guard is
    // held for the whole generation.
    static asio::awaitable<Result<TimelineAdapter>> render_timeline(
        std::shared_ptr<ProjectProvider> provider, bool disable_selected_transitions);

    // Builds the timeline again from the provider's current project. On
    // failure the previous timeline and duration stay; none on success.
    asio::awaitable<std::optional<ProjectProviderError>> refresh();

    ::zevrat::render::Timeline const& timeline() const { return m_timeline; }
    double duration() const { return m_duration; }
    std::shared_ptr<ProjectProvider> const& provider() const { return m_provider; }
    bool disable_selected_transitions() const { return m_disable_selected_transitions; }

private:
    TimelineAdapter(::zevrat::render::Timeline timeline, std::shared_ptr<ProjectProvider> provider, double duration,
        bool disable_selected_transitions)
        : m_timeline(std::move(timeline))
        , m_provider(std::move(provider))
        , m_duration(duration)
        , m_disable_selected_transitions(disable_selected_transitions)
    {
    }

    ::zevrat::render::Timeline m_timeline;
    std::shared_ptr<ProjectProvider> m_provider;
    double m_duration = 0;
    bool m_disable_selected_transitions = false;
};

}
