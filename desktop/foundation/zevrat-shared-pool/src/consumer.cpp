#include <zevrat/shared_pool/consumer.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/base/repeat.hpp>

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace zevrat::shared_pool {

namespace {

    constexpr char const* consumer_pool_target = "zevrat_shared_pool::consumer::pool";
    constexpr std::chrono::milliseconds idle_limit { 1000 };

    // A slot: the reference without its version. Looked up by a view of the
    // reference's scope, so a frame's open copies no text.
    struct BufferKey {
        std::string scope;
        std::uint64_t size;
        std::uint64_t index;
    };
    struct BufferKeyView {
        std::string_view scope;
        std::uint64_t size;
        std::uint64_t index;
    };
    BufferKeyView key_view(BufferKey const& key) { return { key.scope, key.size, key.index }; }
    BufferKeyView key_view(BufferKeyView key) { return key; }

    struct BufferKeyHash {
        using is_transparent = void;
        template<typename Key> std::size_t operator()(Key const& key) const
        {
            auto view = key_view(key);
            std::size_t hash = std::hash<std::string_view> {}(view.scope);
            hash ^= std::hash<std::uint64_t> {}(view.size) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
            hash ^= std::hash<std::uint64_t> {}(view.index) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
            return hash;
        }
    };
    struct BufferKeyEqual {
        using is_transparent = void;
        template<typename A, typename B> bool operator()(A const& a, B const& b) const
        {
            auto x = key_view(a);
            auto y = key_view(b);
            return x.size == y.size && x.index == y.index && x.scope == y.scope;
        }
    };

    BufferKeyView key_of(SharedBufferRef const& reference)
    {
        return { reference.scope, reference.size.value, reference.index.value };
    }

    struct ConsumerEntry {
        std::optional<SharedMemory> memory; // absent while viewed, and once released
        std::optional<std::chrono::steady_clock::time_point> released_at;
        bool in_use { false };
        // The consumer lock, kept with the mapping so a steady stream of
        // frames in one slot does not open its lock file again each time.
        std::shared_ptr<named_lock::NamedLock> lock;
    };

}

struct ConsumerState {
    Clock now;
    std::mutex mutex;
    // Entries are added by the first open of a slot that gives a view and
    // stay for the pool's life.
    std::unordered_map<BufferKey, ConsumerEntry, BufferKeyHash, BufferKeyEqual> entries;
    // Per slot, the opens in a row that found no usable object: a stream of
    // references to a buffer that is gone is logged at doubling counts, not
    // once a packet. A slot leaves once it gives a view again (the slots are
    // the producers' few, so the map stays small).
    std::unordered_map<BufferKey, RepeatedFailure, BufferKeyHash, BufferKeyEqual> open_failures;
};

SharedBufferView::SharedBufferView(SharedBufferRef reference, SharedMemory memory, named_lock::NamedLockGuard guard,
    std::shared_ptr<ConsumerState> pool)
    : m_reference(std::move(reference))
    , m_memory(std::move(memory))
    , m_guard(std::move(guard))
    , m_pool(std::move(pool))
{
}

SharedBufferView::~SharedBufferView()
{
    {
        std::lock_guard lock(m_pool->mutex);
        // The view's own entry: added by its open, never removed.
        auto& entry = m_pool->entries.find(key_of(m_reference))->second;
        entry.in_use = false;
        entry.memory = std::move(m_memory);
        entry.released_at = m_pool->now();
    }
    // The mapping is back in the pool before the lock is free, so a producer
    // that sees the lock free finds no view of the buffer left here.
    m_guard.reset();
}

ConsumerPool::ConsumerPool(Clock now)
    : m_state(std::make_shared<ConsumerState>())
{
    m_state->now = std::move(now);
}

Result<std::unique_ptr<SharedBufferView>> ConsumerPool::open(SharedBufferRef const& reference) const
{
    ZV_TRY(auto opened, open_logged(reference));
    return std::move(opened.view);
}

Result<Opened> ConsumerPool::open_logged(SharedBufferRef const& reference) const
{
    auto& state = *m_state;
    std::lock_guard lock(state.mutex);
    auto key = key_of(reference);
    auto found = state.entries.find(key);

    std::optional<SharedMemory> memory;
    std::shared_ptr<named_lock::NamedLock> consumer;
    // Buffers of this process's session only: another session's objects of
    // the same scope are not ours to read.
    std::string session;
    if (found != state.entries.end()) {
        if (found->second.in_use)
            return Error(fmt::format("Buffer {} is already in use", buffer_name(reference)));
        memory = std::move(found->second.memory);
        found->second.memory.reset();
        consumer = std::move(found->second.lock);
        // A kept mapping at another version than the reference's is of an
        // object its producer no longer fills under this name: a producer
        // that came after (a new service of the same scope) made the name's
        // object and lock file anew, and the kept ones are of the removed
        // ones. The name is opened again; only a reference older than the
        // object it names gives no view.
        if (memory && memory->version() != reference.version) {
            memory.reset();
            consumer.reset();
        }
    }
    if (!memory) {
        // No usable object: counted for the slot and logged at doubling
        // counts.
        auto refuse = [&](std::string const& why) {
            if (auto note = state.open_failures[BufferKey { reference.scope, key.size, key.index }].count())
                ZV_WARN(consumer_pool_target, "Failed to open shared memory: {}{}", why, *note);
            return Opened { nullptr, true };
        };
        if (reference.size.value == 0)
            return refuse("Size must be greater than 0");
        session = session_identity();
        auto opened = SharedMemory::open(buffer_name(reference), session);
        if (auto const* error = std::get_if<SharedMemoryError>(&opened))
            return refuse(error->text());
        memory = std::move(std::get<SharedMemory>(opened));
        memory->set_size(reference.size);
        // An object too short for the reference's size would have us read
        // past the mapping: no view.
        if (!memory->holds_payload())
            return refuse(fmt::format("{} is shorter than {} bytes", memory->name(), reference.size + header_size));
    }

    if (memory->version() != reference.version)
        return Opened {};

    if (!consumer) {
        if (session.empty())
            session = session_identity();
        ZV_TRY(consumer, consumer_lock(reference, named_lock::LockMode::Multithreaded, session));
    }
    auto taken = consumer->try_lock();
    if (auto const* error = std::get_if<named_lock::NamedLockError>(&taken)) {
        if (error->kind == named_lock::NamedLockError::Kind::WouldBlock)
            return Error("Consumer lock is already held by another process");
        return Error(fmt::format("Failed to acquire consumer lock: {}", error->text()));
    }
    auto guard = std::get<named_lock::NamedLockGuard>(std::move(taken));
    // The header was read before the lock was taken, and the producer may
    // have reused the slot in between; under the lock it can no longer.
    if (memory->version() != reference.version)
        return Opened {};

    if (found == state.entries.end())
        found = state.entries.emplace(BufferKey { reference.scope, key.size, key.index }, ConsumerEntry {}).first;
    auto& entry = found->second;
    entry.in_use = true;
    entry.lock = std::move(consumer);
    if (auto failed = state.open_failures.find(key); failed != state.open_failures.end())
        state.open_failures.erase(failed);
    return Opened { std::make_unique<SharedBufferView>(reference, std::move(*memory), std::move(guard), m_state) };
}

Result<void> ConsumerPool::collect_garbage() const
{
    auto& state = *m_state;
    std::lock_guard lock(state.mutex);
    auto now = state.now();
    for (auto& [key, entry] : state.entries) {
        if (entry.in_use || !entry.released_at)
            continue;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - *entry.released_at) > idle_limit) {
            entry.memory.reset();
            entry.lock.reset();
        }
    }
    return {};
}

}
