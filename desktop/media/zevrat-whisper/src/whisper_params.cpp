/*
 * Fills the engine's parameter record and routes its progress and abort callbacks to process-wide
 * slots. Records made here point at the same two trampolines with null user data, so a callback
 * set before or after a record was made serves them all.
 */
#include "callback_slot.hpp"

#include <zevrat/whisper/whisper_params.hpp>

#include <utility>

namespace zevrat::whisper {

namespace {

    detail::CallbackSlot<ProgressCallback>& progress_slot()
    {
        // Built on the first call, then shared by the setter and the trampoline.
        static detail::CallbackSlot<ProgressCallback> slot;
        return slot;
    }

    detail::CallbackSlot<AbortCallback>& abort_slot()
    {
        static detail::CallbackSlot<AbortCallback> slot;
        return slot;
    }

}

FullParams FullParams::create(SamplingStrategy strategy)
{
    FullParams params;
    if (auto const* greedy = std::get_if<Greedy>(&strategy)) {
        // The defaults overwrite the whole record, so the caller's values and the trampolines must
        // be written after them.
        params.m_raw = engine::whisper_full_default_params(engine::WHISPER_SAMPLING_GREEDY);
        params.m_raw.greedy.best_of = greedy->best_of;
    } else {
        auto const& beam = std::get<BeamSearch>(strategy);
        params.m_raw = engine::whisper_full_default_params(engine::WHISPER_SAMPLING_BEAM_SEARCH);
        params.m_raw.beam_search.beam_size = beam.beam_size;
        params.m_raw.beam_search.patience = beam.patience;
    }
    params.m_raw.progress_callback = progress_trampoline;
    params.m_raw.progress_callback_user_data = nullptr;
    params.m_raw.abort_callback = abort_trampoline;
    params.m_raw.abort_callback_user_data = nullptr;
    return params;
}

zevrat::Result<void> FullParams::set_language(std::optional<std::string_view> language)
{
    if (!language) {
        m_language.reset();
        m_raw.language = nullptr;
        return {};
    }
    // A C string would end at the null byte. Refusing here leaves the earlier language in place.
    if (language->find('\0') != std::string_view::npos)
        return zevrat::Error("Language contains null byte");
    // The string lives on the heap, so the pointer in m_raw stays valid when the FullParams is
    // moved.
    m_language = std::make_unique<std::string>(*language);
    m_raw.language = m_language->c_str();
    return {};
}

zevrat::Result<void> FullParams::set_progress_callback(std::shared_ptr<ProgressCallback const> callback)
{
    return progress_slot().install(std::move(callback), "failed to lock progress callback: ");
}

zevrat::Result<void> FullParams::set_abort_callback(std::shared_ptr<AbortCallback const> callback)
{
    return abort_slot().install(std::move(callback), "failed to lock abort callback: ");
}

void progress_trampoline(engine::whisper_context*, engine::whisper_state*, int progress, void*)
{
    progress_slot().try_use([progress](ProgressCallback const& callback) { callback(progress); });
}

bool abort_trampoline(void*)
{
    // Stays false, which asks for no stop, when the slot is busy or the callback throws.
    bool stop = false;
    abort_slot().try_use([&stop](AbortCallback const& callback) { stop = callback(); });
    return stop;
}

}
