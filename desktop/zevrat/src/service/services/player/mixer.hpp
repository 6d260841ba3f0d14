#pragma once

// Audio of several medias played as one: blocks from each source are summed
// where they lie on the timeline, and a stretch goes out once every source
// that is still delivering has covered it. A source that is `stale_after`
// seconds of timeline behind the newest block (its media ended, or it was
// never opened) no longer holds the others back. A block far behind what went
// out, or far ahead of anything received, starts afresh there (a seek).
//
// Blocks of another rate or channel layout than the first one are passed
// through unmixed. Used by one task; nothing is locked.

#include <zevrat/sample/samples.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::service::services::player {

class TimelineAudioMixer {
public:
    // `sources`: the names whose blocks are awaited from the start.
    explicit TimelineAudioMixer(std::vector<std::string> sources, double stale_after = 0.25);

    // The mixed stretches that are ready now, in timeline order.
    std::vector<sample::AudioSamplePtr> add(std::string const& source, sample::AudioSamplePtr block);

private:
    void restart(std::int64_t origin);

    double m_stale_after;
    std::optional<std::uint32_t> m_rate;
    std::optional<sample::AudioSampleChannelLayout> m_layout;
    std::uint32_t m_channels = 1;
    // Frame index (at the rate) of the first value still held, and where
    // the stream last started afresh.
    std::int64_t m_origin = 0;
    std::int64_t m_start = 0;
    bool m_started = false;
    std::vector<float> m_pending;
    // Per source: the end (frame index) of what it has delivered since the
    // start; none while it has delivered nothing.
    std::map<std::string, std::optional<std::int64_t>> m_covered;
};

}
