#pragma once

// The parameter record of a full run and the two process-wide callback slots.
//
// Every `FullParams` is created with the binding's progress and abort
// trampolines installed; the callbacks themselves live in the slots, so
// installing one never touches a record. The slots are shared by every run in
// the process: a run reports to, and asks for abort from, whatever callbacks
// were installed last, whichever thread installed them. They start empty and
// keep the last callback until the process ends.

#include <zevrat/base/result.hpp>
#include <zevrat/whisper/engine.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::whisper {

// Takes the run's progress in whole per cent.
using ProgressCallback = std::function<void(std::int32_t)>;
// Answers whether the run shall stop.
using AbortCallback = std::function<bool()>;

struct Greedy {
    std::int32_t best_of = 1;
};

struct BeamSearch {
    std::int32_t beam_size = 5;
    float patience = -1.0f;
};

using SamplingStrategy = std::variant<Greedy, BeamSearch>;

class FullParams {
public:
    // The engine's defaults for the strategy's kind, with its candidate count
    // or beam size and patience, and the two trampolines installed (their
    // user data null).
    static FullParams create(SamplingStrategy);

    FullParams(FullParams&&) = default;
    FullParams& operator=(FullParams&&) = default;

    // None: the engine detects the language. A text is copied; one with a NUL
    // character is refused with "Language contains null byte" and the record
    // keeps its language.
    zevrat::Result<void> set_language(std::optional<std::string_view> language);

    // Install a callback in the process-wide slot, waiting for its lock; the
    // previous callback is released. A poisoned slot fails with "failed to
    // lock progress callback: " (or "... abort callback: ") and the lock's
    // error, and keeps its callback.
    static zevrat::Result<void> set_progress_callback(std::shared_ptr<ProgressCallback const>);
    static zevrat::Result<void> set_abort_callback(std::shared_ptr<AbortCallback const>);

    // The engine's record; set further fields here (`token_timestamps`,
    // `n_threads`). The language pointer belongs to this object.
    engine::whisper_full_params& raw() { return m_raw; }
    engine::whisper_full_params const& raw() const { return m_raw; }

private:
    FullParams() = default;

    engine::whisper_full_params m_raw {};
    // On the heap so that the record's pointer survives a move.
    std::unique_ptr<std::string> m_language;
};

// The trampolines installed in every record. They never wait for a slot: a
// slot that is locked or poisoned, or empty, drops the report (progress) or
// answers false (abort). Neither lets an exception out.
void progress_trampoline(engine::whisper_context*, engine::whisper_state*, int progress, void* user_data);
bool abort_trampoline(void* user_data);

}
