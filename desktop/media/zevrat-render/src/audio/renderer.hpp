#pragma once

// The audio half of the renderer: each `render` mixes the next block (at
// most 1024 frames) of the timeline's audio layers at the renderer's position
// into mono f32 and moves the position on. Every media file is read through
// one chain and cache for the renderer's whole life, shared by every segment
// naming it. A renderer is used by one thread at a time.

#include "audio/frame.hpp"
#include "audio/media.hpp"

#include <zevrat/render/timeline.hpp>

#include <map>

namespace zevrat::render::audio {

struct AudioRendererOptions {
    std::optional<std::filesystem::path> deep_filter_model_path;
    std::optional<std::filesystem::path> recurrent_model_path;
    std::shared_ptr<shared_pool::ProducerPool const> pool; // none: ordinary memory
    std::uint32_t sample_rate { 48000 };
    sample::AudioSampleChannelLayout channel_layout { sample::channel_layout::Mono {} };
    bool auto_prefers_speed { false };
};

using RenderedAudioFramePtr = std::shared_ptr<RenderedAudioFrame const>;

class AudioRenderer {
public:
    // "AudioRenderer only supports mono audio at the moment" for any other
    // layout.
    static Result<AudioRenderer> create(AudioRendererOptions options);

    // The block at the position, or none once the position reaches
    // `duration`. A failed render keeps the position, so the next call tries
    // the same range again.
    Result<std::optional<RenderedAudioFramePtr>> render(Timeline const& timeline, double duration);

    // Moves to `seconds`; a negative time warns and counts as 0. Every file's
    // chain and cache are kept.
    void seek(double seconds);
    std::uint64_t position() const { return m_position; }

    // The state of a media file read so far, for tests.
    MediaAudioState const* media(std::filesystem::path const& path) const;

private:
    explicit AudioRenderer(AudioRendererOptions options)
        : m_options(std::move(options))
    {
        if (m_options.deep_filter_model_path || m_options.recurrent_model_path)
            m_noise_models = audio_filter_noise_cancelling::model_paths(
                m_options.deep_filter_model_path, m_options.recurrent_model_path);
    }

    Result<MediaAudioState*> media_state(std::filesystem::path const& path);

    AudioRendererOptions m_options;
    // Made once: every file's noise filter shares its loaded models. None
    // when the options name no model file: the chains then have no noise
    // filter, and every clip sounds unfiltered.
    std::optional<audio_filter_noise_cancelling::NoiseCancellingModels> m_noise_models;
    std::map<std::filesystem::path, std::unique_ptr<MediaAudioState>> m_states;
    std::uint64_t m_position { 0 };
};

}
