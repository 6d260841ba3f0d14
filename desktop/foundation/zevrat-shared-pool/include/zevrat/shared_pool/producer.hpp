#pragma once

// The writing side of the shared-memory pool. A producer pool hands out
// buffers of an exact payload size and takes them back when their holder is
// done; it keeps every mapping it has made and reuses an idle slot of the
// same size once `drop_delay_ms` have passed since the slot's last hand-out
// and no consumer holds the slot's consumer lock. Pools that exist at the
// same time in the processes of one session need different scopes; the
// session (`session_identity`, taken when the pool is created) keeps those of
// other sessions apart.
//
// Releasing the pool removes the names of the objects it made and the files
// of their consumer locks, so a run leaves none of them behind.
//
// Any thread may allocate and release buffers at once: one mutex guards the
// pool, held for a whole allocate (mapping creation and lock probes included).

#include <zevrat/shared_pool/shared_memory.hpp>

#include <zevrat/base/result.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zevrat::shared_pool {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct ProducerPoolOptions {
    std::uint64_t drop_delay_ms { 1000 };
    // Part of every object name of the pool: no ':' and no '_'.
    std::string scope { "default" };
    // When set, releasing the pool waits until its youngest slot is
    // `drop_delay_ms` old, so late consumers still find their buffers.
    bool delay_drop { false };
    // The monotonic clock and the wait of `delay_drop`; tests drive both.
    Clock now { [] { return std::chrono::steady_clock::now(); } };
    std::function<void(std::chrono::milliseconds)> sleep {};
};

struct ProducerState;

// A slot handed out. Releasing it gives the slot back to its pool (on any
// thread) without touching the header or the payload, so a consumer that
// opens the reference later still reads this content.
class SharedBuffer {
public:
    ~SharedBuffer();
    SharedBuffer(SharedBuffer const&) = delete;
    SharedBuffer& operator=(SharedBuffer const&) = delete;

    SharedBufferRef const& reference() const { return m_reference; }
    std::span<std::byte const> data() const { return m_memory->payload(); }
    std::span<std::byte> data_mut() { return m_memory->payload_mut(); }
    // A handle of the buffer's object for a peer that maps it itself (the X
    // server writes frames into it), or the system's error number.
    std::variant<platform::OwnedHandle, int> open_handle() const
    {
        return platform::SharedMapping::open_handle(m_memory->name());
    }

    SharedBuffer(SharedBufferRef reference, SharedMemory memory, std::shared_ptr<ProducerState> pool);

private:
    SharedBufferRef m_reference;
    std::optional<SharedMemory> m_memory;
    std::shared_ptr<ProducerState> m_pool; // keeps the pool alive
};

class ProducerPool {
public:
    // Builds the empty pool; nothing is created until the first allocate.
    static Result<ProducerPool> create(ProducerPoolOptions options = {});

    // A buffer of exactly `size` payload bytes: an idle slot of that size,
    // first fit in index order, or a new slot at the end of the size's list.
    Result<std::unique_ptr<SharedBuffer>> allocate(std::uint64_t size) const;

    ProducerPoolOptions const& options() const;

private:
    explicit ProducerPool(std::shared_ptr<ProducerState> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<ProducerState> m_state;
};

}
