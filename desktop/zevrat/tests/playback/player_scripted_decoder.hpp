#pragma once

// A decoder that plays a script: timed video frames, audio blocks and read
// failures in media time. A seek moves to the first item at most a second
// before the target (a keyframe's worth of lead-in), as a real seek lands on
// the keyframe before its target; an exact one to the first item at or after
// the target, as the real decoder's reads begin. Every seek and read is
// counted.

#include <zevrat/decode/decoder.hpp>
#include <zevrat/time/time.hpp>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace zevrat::service::services::player::testing {

struct ScriptItem {
    enum class Kind {
        Video,
        Audio,
        Fail,
    };
    Kind kind;
    double time = 0;
    float level = 0.5f; // audio value
    std::size_t frames = 441; // audio frames
};

struct DecoderLog {
    std::mutex mutex;
    std::vector<double> seeks;
    std::atomic<int> reads = 0;

    std::vector<double> seek_list()
    {
        std::lock_guard lock(mutex);
        return seeks;
    }
};

inline sample::VideoSamplePtr video_at(double seconds)
{
    std::vector<sample::OwnedVideoSample::Plane> planes { { std::vector<std::byte>(16, std::byte { 7 }), 8 } };
    return std::make_shared<sample::OwnedVideoSample const>(2, 2,
        time::Time { std::llround(seconds * 1000), 1000 }, sample::video_format::RGBA {}, std::move(planes));
}

inline sample::AudioSamplePtr audio_at(double seconds, float level, std::size_t frames)
{
    return std::make_shared<sample::OwnedAudioSample const>(44100, sample::channel_layout::Mono {},
        time::Time { std::llround(seconds * 44100), 44100 }, std::vector<float>(frames, level));
}

class ScriptedDecoder final : public decode::Decoder {
public:
    ScriptedDecoder(std::vector<ScriptItem> script, std::shared_ptr<DecoderLog> log, bool exact = false)
        : m_script(std::move(script))
        , m_log(std::move(log))
        , m_exact(exact)
    {
    }
    Result<void> seek(double seconds) override
    {
        {
            std::lock_guard lock(m_log->mutex);
            m_log->seeks.push_back(seconds);
        }
        m_next = 0;
        while (m_next < m_script.size() && m_script[m_next].time < seconds - (m_exact ? 1e-9 : 1.0))
            ++m_next;
        return {};
    }
    Result<decode::DecoderOutput> read() override
    {
        ++m_log->reads;
        if (m_next >= m_script.size())
            return decode::DecoderOutput(decode::output::End {});
        auto const& item = m_script[m_next++];
        switch (item.kind) {
        case ScriptItem::Kind::Video:
            return decode::DecoderOutput(decode::output::Video { video_at(item.time) });
        case ScriptItem::Kind::Audio:
            return decode::DecoderOutput(decode::output::Audio { audio_at(item.time, item.level, item.frames) });
        case ScriptItem::Kind::Fail:
            break;
        }
        return Error("Failed to send packet to video decoder.");
    }
    double duration() const override { return 0; }
    void diagnostics() const override { }

private:
    std::vector<ScriptItem> m_script;
    std::shared_ptr<DecoderLog> m_log;
    bool m_exact;
    std::size_t m_next = 0;
};

inline ScriptItem video(double t) { return { ScriptItem::Kind::Video, t }; }
inline ScriptItem audio(double t, float level = 0.5f, std::size_t frames = 441)
{
    return { ScriptItem::Kind::Audio, t, level, frames };
}
inline ScriptItem failure() { return { ScriptItem::Kind::Fail, 0 }; }

}
