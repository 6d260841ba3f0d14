#pragma once

// Microphones: the PulseAudio sources of the machine (monitors of sinks left
// out), and their capture sessions. Each session runs on its own thread,
// "microphone-session-<name>", with its own server connection and a 32-bit
// float record stream of about 10 ms fragments; it sleeps until the server
// hands it data or the facade sends it a message, and publishes every
// fragment as an audio sample in a buffer of the capture's pool on the
// high-priority channel. A failed stream ends the session with one error
// packet.

#include <zevrat/capture/capture.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zevrat::capture {

// One stream configuration a microphone accepts.
struct SupportedConfig {
    std::uint16_t channels; // 1 or 2
    std::uint32_t sample_rate;
    bool operator==(SupportedConfig const&) const = default;
    // "SupportedConfig { channels: 2, sample_rate: 48000 }"
    std::string debug() const;
};

class NativeMicrophoneSource final : public CaptureSource {
public:
    NativeMicrophoneSource(std::string id, std::string name, std::vector<SupportedConfig> configs)
        : m_id(std::move(id))
        , m_name(std::move(name))
        , m_configs(std::move(configs))
    {
    }
    // The PulseAudio source name.
    std::string id() const override { return m_id; }
    // The source's description.
    std::string name() const override { return m_name; }
    SourceKind kind() const override { return source_kind::Microphone {}; }
    // A microphone's configurations are its session's business: none shown.
    std::vector<SupportedSourceConfiguration> supported_configurations() const override { return {}; }
    std::vector<SupportedConfig> const& supported_configs() const { return m_configs; }

private:
    std::string m_id;
    std::string m_name;
    std::vector<SupportedConfig> m_configs;
};

// The capture sources of the server PulseAudio clients reach here, in the
// server's order; each has one configuration: its own rate and its channels
// capped at 2 (the server converts the rest). No reachable server lists
// nothing (logged once per process), not an error.
Result<std::vector<CaptureSourcePtr>> enumerate_microphone_sources();

// The configuration a session records with: by rate, then channels, the
// highest, except that 48000 and 44100 Hz win over any other rate.
Result<SupportedConfig> choose_microphone_config(std::vector<SupportedConfig> configs);

// One session per entry of `options.microphones`, in list order, each already
// preparing its stream; or "Failed to downcast source to
// NativeMicrophoneSource". A session starts once: after a stop, or after its
// thread ended on an error, `start` fails with "sending on a closed channel".
Result<Sessions> create_microphone_sessions(CaptureOptions const& options, rt::BroadcastSender<CapturePacket> samples,
    rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool);

}
