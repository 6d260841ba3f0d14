#pragma once

// The reading side of the shared-memory pool. A consumer pool turns a
// received reference into a view of the buffer's payload: it maps the buffer
// (or reuses the mapping it kept from an earlier view of the slot), checks
// that the header still holds the reference's version, and holds the
// buffer's consumer lock while the view lives, so the producer cannot reuse
// the slot under the reader. Released views leave their mapping in the pool;
// `collect_garbage` unmaps those idle for more than 1000 ms.
//
// One mutex guards the pool; any thread may open, release views and collect.

#include <zevrat/shared_pool/producer.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/named_lock/named_lock.hpp>

#include <memory>
#include <optional>
#include <span>

namespace zevrat::shared_pool {

struct ConsumerState;

// A buffer read in place. Releasing it (on any thread) puts the mapping back
// into the pool first and releases the consumer lock after.
class SharedBufferView {
public:
    ~SharedBufferView();
    SharedBufferView(SharedBufferView const&) = delete;
    SharedBufferView& operator=(SharedBufferView const&) = delete;

    SharedBufferRef const& reference() const { return m_reference; }
    std::span<std::byte const> data() const { return m_memory->payload(); }

    SharedBufferView(SharedBufferRef reference, SharedMemory memory, named_lock::NamedLockGuard guard,
        std::shared_ptr<ConsumerState> pool);

private:
    SharedBufferRef m_reference;
    std::optional<SharedMemory> m_memory;
    std::optional<named_lock::NamedLockGuard> m_guard;
    std::shared_ptr<ConsumerState> m_pool;
};

// What an open gives: a view, or none. `logged` when there is none and the
// pool has logged why (the buffer is gone, or its object is too short),
// counted per slot and logged at doubling counts, so its caller does not
// log it again. A slot reused since the reference was made gives no view
// and is not logged.
struct Opened {
    std::unique_ptr<SharedBufferView> view;
    bool logged { false };
};

class ConsumerPool {
public:
    explicit ConsumerPool(Clock now = [] { return std::chrono::steady_clock::now(); });

    // A view of the buffer `reference` names; null when the buffer is gone
    // (a warning record) or its slot has been reused since the reference was
    // made; an error when this pool already has a view of the slot ("Buffer
    // <name> is already in use") or another process holds its consumer lock
    // ("Consumer lock is already held by another process").
    Result<std::unique_ptr<SharedBufferView>> open(SharedBufferRef const& reference) const;
    // As `open`, saying whether the pool has logged why there is no view.
    Result<Opened> open_logged(SharedBufferRef const& reference) const;

    // Unmaps every mapping that no view has used for more than 1000 ms.
    Result<void> collect_garbage() const;

private:
    std::shared_ptr<ConsumerState> m_state;
};

}
