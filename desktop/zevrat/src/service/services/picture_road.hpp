#pragma once

// The picture's lead over the sound, shared by the services that play to the
// editor's window: `playback` (the edited timeline) and `player` (a take's
// preview). Each hands its frames to the main process and its sound to the
// sink at the same clock time; the frames take longer to reach the screen
// than the sound takes to be heard, so each service's session shows its
// frames that much ahead, learnt from the window's paints.

#include <zevrat/audio_sink/sink.hpp>
#include <zevrat/playback/session.hpp>
#include <zevrat/sample/samples.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace zevrat::service::services {

// How much longer a frame takes to reach the screen than its sound takes to
// leave the sink, both handed out at the same clock time: the frame goes
// through the shared pool and the service channel to the actor, the window
// actor and the window's next paint (about 30 ms from its start to its end,
// when the picture is on the screen), the sound through the audio buffer and
// the sink's stream (60 ms of target latency). This is what a quiet machine
// gives, the lead until the window's paints have been measured
// (`PictureRoad`).
inline constexpr double picture_road = 0.070;
// The sound's way from its clock time to the ear: a session hands it out up
// to a tenth of a second ahead of its time and the sink's stream plays it its
// target latency later, so in steady play it is heard about 40 ms before its
// time. This is the way until the sink has told when a chunk is heard.
inline constexpr double sound_road = -0.040;

// Learns the frames' real way to the screen: each played frame's time and
// the instant it was due to be handed to the main process at (the session
// tells it; the time a frame spent late counts), then the end of the
// window's paint of it (told back by the main process), and gives the
// picture lead from the median of the last `window` ways, less the sound's
// way, plus the picture's age (how much older than its time a frame's
// picture is on average), within 0 and 0.9 s. Frames shown while the clock
// stands are not counted; ways of frames it no longer knows are passed over.
// A paint is matched with the latest handing of its frame's time before it;
// the frames handed since the one painted before it, which the window
// replaced unpainted, reach the screen with it.
//
// The sound's way is learnt from the sink too: for each chunk handed to it,
// when the sink says its first value will be heard, less the instant the
// clock reaches its time. The median of the last `window` chunks since the
// last break counts; a chunk that does not follow the one before it on (in
// time and on the clock: a seek, a resume, a lag) starts afresh. After a
// break the sink may still hold sound from before it, or none: a run's first
// chunk goes out as far ahead of its time as a session starts the clock for,
// while later ones go out as the clock comes near them, so left alone the
// first chunks would be heard sooner than a settled run's (60 to 90 ms ahead
// of their time), and the device would run dry within a third of a second,
// playing silence into the run until it is heard as a settled one is. So a
// run starts with that silence instead (`silence_before`), and its sound's
// way is the settled one from its first chunk on.
class PictureRoad {
public:
    using Instant = std::chrono::steady_clock::time_point;
    static constexpr std::size_t window = 15;
    static constexpr std::size_t remembered = 64;

    // Leads by `picture_road` plus `picture_age` until the first paint.
    explicit PictureRoad(double picture_age)
        : m_age(picture_age)
        , m_lead(picture_road + picture_age)
    {
    }

    void handed(double time, Instant at);
    // The lead anew when the painted frame's way moves it by 2 ms or more.
    std::optional<double> shown(double time, Instant at);
    // A chunk of sound of `length` seconds from `time` on, which the clock
    // reaches at `due`, is heard from `heard` on: the lead anew when the
    // sound's way moves it by 2 ms or more.
    std::optional<double> sound(double time, double length, Instant due, Instant heard);
    // The same for a chunk handed to the sink, its time and length its own.
    std::optional<double> sound(sample::AudioSample const& chunk, Instant due, Instant heard);
    // How much silence to hand the sink before a chunk of `time`, which the
    // clock reaches at `due` and the sink would play from `heard` on, so that
    // it is heard as far from its time as the sound of the last settled run
    // (the median of a run of `window` chunks; `sound_road` until one has
    // been) is, at most `longest_silence`: none for a chunk that follows the
    // last on, or one heard no sooner than that.
    double silence_before(double time, Instant due, Instant heard) const;
    static constexpr double longest_silence = 0.1;
    // That silence before `chunk`, at its rate and channels, for the sink to
    // play first, with `heard` moved on by it; none when none is wanted.
    sample::AudioSamplePtr silence_before(sample::AudioSample const& chunk, Instant due, Instant& heard) const;
    // A chunk of `length` seconds from `time` on, which the clock reaches at
    // `due` and the sink would play from `heard` on, is passed over rather
    // than handed to the sink when it follows the last on and would be heard
    // later than the last settled run's sound by more than `longest_late`
    // (the device stood still, as a starved sound server's does, and then
    // plays all it holds that much later), and so are those after it until
    // the sound is back within half a chunk of that: each passed over brings
    // the next sooner by its length. A run passes over no more than the
    // device stood still (`stood`, as the sink tells it) since the run
    // began, the stand-still it began in counted whole: once the sink holds
    // no more of the late sound, passing over brings nothing sooner, and a
    // lateness that stays is the reckoning's, not the sound's. Gives how
    // much later a chunk passed over would have been heard; none before a
    // run has settled, nor after a break.
    std::optional<double> pass_over(
        double time, double length, Instant due, Instant heard, audio_sink::StoodStill const& stood);
    std::optional<double> pass_over(
        sample::AudioSample const& chunk, Instant due, Instant heard, audio_sink::StoodStill const& stood);
    static constexpr double longest_late = 0.045;
    // A run of passing over that ended (the sound back in step, or a break)
    // and is not yet told: how much sound it passed over and how late the
    // latest of it would have been heard. Each run is told once.
    struct PassedOver {
        double length;
        double late;
    };
    std::optional<PassedOver> passed_over();
    // The frames handed since the one the window painted last (as far as
    // the window has told): those still on their way to the screen. None
    // before the window has told a paint.
    std::size_t in_flight() const;
    double lead() const { return m_lead; }
    // The median way the lead was last taken from.
    double way() const { return m_way; }
    // The sound's way the lead was last taken from (`sound_road` until told).
    double sound_way() const { return m_sound; }

private:
    std::optional<double> relead();
    bool follows(double time, Instant due) const;

    // How long before a painted frame's handing a frame it replaced may
    // have been handed: a few frames' time.
    static constexpr std::chrono::milliseconds replaced_span { 100 };

    std::deque<std::pair<double, Instant>> m_handed;
    // The handing of the frame painted last.
    std::optional<Instant> m_painted;
    std::deque<double> m_ways;
    double m_age;
    double m_lead;
    double m_way = 0;
    // The sound's ways since the last break, and where the last chunk ends.
    std::deque<double> m_sounds;
    std::optional<std::pair<double, Instant>> m_sound_end;
    double m_sound = sound_road;
    double m_settled = sound_road;
    bool m_settled_measured = false;
    // Passing sound over until it is back to the settled way: how much
    // the run passed over so far and how late its latest chunk was.
    bool m_catching_up = false;
    PassedOver m_passing { 0, 0 };
    // The device's stand-stills that had ended at the last chunk not
    // passed over.
    std::chrono::steady_clock::duration m_stood_before {};
    std::optional<PassedOver> m_passed;
};

// Hands a lead the road gave anew to `session`, logged at `target` when it
// moved by a hundredth of a second since `logged`, the lead last logged.
void follow_lead(::zevrat::playback::PlaybackSession& session, PictureRoad const& road, std::optional<double> lead,
    double& logged, char const* target);

}
