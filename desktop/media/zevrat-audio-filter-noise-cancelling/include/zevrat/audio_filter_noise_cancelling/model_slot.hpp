#pragma once

// The one model of an engine that every filter of one renderer shares. The
// first engine that finds the slot empty loads the model while it holds the
// lock, so engines on other threads wait and then copy the model instead of
// reading the file again. A failed load leaves the slot empty; the next
// caller tries again. A load that throws leaves the slot poisoned: every
// later call fails with "Poisoned lock", since whatever the loader was doing
// may be half done.

#include <zevrat/base/result.hpp>

#include <mutex>
#include <optional>

namespace zevrat::audio_filter_noise_cancelling {

template<typename Model> class ModelSlot {
public:
    // A copy of the slot's model, loaded by `load` (a callable returning
    // Result<Model>) first when the slot is empty.
    template<typename Load> Result<Model> get_or_load(Load&& load)
    {
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return Error("Poisoned lock");
        if (m_model)
            return *m_model;
        try {
            Result<Model> loaded = load();
            if (loaded)
                m_model = *loaded;
            return loaded;
        } catch (...) {
            m_poisoned = true;
            throw;
        }
    }

    bool loaded() const
    {
        std::lock_guard lock(m_mutex);
        return m_model.has_value();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Model> m_model;
    bool m_poisoned { false };
};

}
