#include <zevrat/shared_pool/producer.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/random.hpp>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zevrat::shared_pool {

namespace {

    constexpr char const* producer_pool_target = "zevrat_shared_pool::producer::pool";
    constexpr char const* producer_buffer_target = "zevrat_shared_pool::producer::buffer";

    struct ProducerEntry {
        std::optional<SharedMemory> memory; // absent while handed out
        std::chrono::steady_clock::time_point allocated_at;
        std::shared_ptr<named_lock::NamedLock> consumer_lock;
        std::uint32_t version { 0 };
        bool in_use { false };
        // The object the slot's name led to when the slot was made.
        std::uint64_t object { 0 };
        // The scope the slot's name and references carry: the pool's, or the
        // one it took when another user had made objects of its names.
        std::string scope;
    };

    // How many random scopes a new slot tries when each meets an object of
    // another user: a name nobody can guess, so a second refusal in a row is
    // already a fault of the system's, not a planted name.
    constexpr int random_scopes_tried = 4;

    std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point since)
    {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
        return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
    }

}

struct ProducerState {
    ProducerPoolOptions options;
    // The session of every object the pool makes, fixed at its creation so
    // its release removes the names it made.
    std::string session;
    // The version of every slot's first hand-out, drawn at the pool's
    // creation. A pool that follows another of the same scope (a restarted
    // service) makes the objects of the same names anew: a consumer that
    // still maps an object of the earlier pool under a name finds it at
    // another version than the new reference's, and opens the name again,
    // rather than read the earlier object.
    std::uint32_t first_version { 0 };
    // The scope new slots are named in: the pool's, until another user is
    // found to have made objects of its names; then one the pool draws at
    // random ("<scope>.<16 hex digits>"), which the references carry to the
    // consumers like any scope.
    std::string naming_scope;
    std::mutex mutex;
    // Payload size to the slots of that size; a slot's position is its index.
    std::map<std::uint64_t, std::vector<ProducerEntry>> slots;

    ~ProducerState();
    Result<void> free(SharedBufferRef const& reference, SharedMemory memory);
};

ProducerState::~ProducerState()
{
    if (options.delay_drop) {
        auto now = options.now();
        std::uint64_t longest = 0;
        for (auto const& [size, entries] : slots)
            for (auto const& entry : entries) {
                auto age = elapsed_ms(now, entry.allocated_at);
                if (age < options.drop_delay_ms)
                    longest = std::max(longest, options.drop_delay_ms - age);
            }
        if (longest > 0) {
            ZV_INFO(producer_pool_target, "Delaying shared memory drop for {} ms", longest);
            auto wait = std::chrono::milliseconds(longest);
            if (options.sleep)
                options.sleep(wait);
            else
                std::this_thread::sleep_for(wait);
        }
    }
    // Names go with the pool, and so do the files of their consumer locks (a
    // run that made buffers of many sizes leaves none of them behind).
    // Consumers that still map a buffer keep reading it, and a reference
    // that arrives later finds nothing, like a reused slot. A name that a
    // pool of the scope started since has made anew is that pool's now,
    // with its lock file: both are left to it.
    for (auto const& [size, entries] : slots)
        for (std::size_t index = 0; index < entries.size(); ++index) {
            auto const name = buffer_name(entries[index].scope, size, index);
            if (platform::SharedMapping::unlink_if_same(mapping_name(name, session), entries[index].object))
                named_lock::NamedLock::remove_lock_file(consumer_lock_name(name, session));
        }
}

Result<void> ProducerState::free(SharedBufferRef const& reference, SharedMemory memory)
{
    auto it = slots.find(reference.size);
    if (it == slots.end())
        return Error(fmt::format("No entry for buffer size {}", reference.size));
    if (reference.index >= it->second.size())
        return Error(fmt::format("Buffer index out of bounds: {} >= {}", reference.index, it->second.size()));
    auto& entry = it->second[reference.index];
    entry.in_use = false;
    entry.memory = std::move(memory);
    ZV_TRACE(producer_pool_target, "freed up memory for buffer {}", buffer_name(reference));
    return {};
}

SharedBuffer::SharedBuffer(SharedBufferRef reference, SharedMemory memory, std::shared_ptr<ProducerState> pool)
    : m_reference(std::move(reference))
    , m_memory(std::move(memory))
    , m_pool(std::move(pool))
{
}

SharedBuffer::~SharedBuffer()
{
    if (!m_memory)
        return;
    auto memory = std::move(*m_memory);
    m_memory.reset();
    std::lock_guard lock(m_pool->mutex);
    if (auto result = m_pool->free(m_reference, std::move(memory)); !result)
        ZV_ERROR(producer_buffer_target, "Failed to free shared buffer: {}", result.error().to_string());
}

Result<ProducerPool> ProducerPool::create(ProducerPoolOptions options)
{
    auto state = std::make_shared<ProducerState>();
    state->options = std::move(options);
    state->session = session_identity();
    state->first_version = static_cast<std::uint32_t>(platform::random_source().next_u64());
    state->naming_scope = state->options.scope;
    return ProducerPool(std::move(state));
}

ProducerPoolOptions const& ProducerPool::options() const
{
    return m_state->options;
}

Result<std::unique_ptr<SharedBuffer>> ProducerPool::allocate(std::uint64_t size) const
{
    auto& state = *m_state;
    std::lock_guard lock(state.mutex);
    auto& entries = state.slots[size];

    for (std::size_t index = 0; index < entries.size(); ++index) {
        auto& entry = entries[index];
        if (entry.in_use)
            continue;
        auto now = state.options.now();
        if (elapsed_ms(now, entry.allocated_at) < state.options.drop_delay_ms)
            continue;
        std::uint32_t version = entry.version + 1; // wraps at 2^32
        // A consumer that reads the buffer holds its lock. The probe writes
        // the new version while it holds the lock and releases it at once, so
        // the producer never keeps it: a consumer that takes the lock after
        // the probe finds the new version under it and gives no view for an
        // older reference, rather than reading the slot while it is refilled.
        {
            auto probe = entry.consumer_lock->try_lock();
            if (auto const* error = std::get_if<named_lock::NamedLockError>(&probe)) {
                if (error->kind == named_lock::NamedLockError::Kind::WouldBlock)
                    continue;
                return Error(fmt::format("Failed to check consumer lock status: {}", error->text()));
            }
            if (!entry.memory)
                return Error(fmt::format("Shared memory not found for buffer index {}", index));
            entry.memory->set_version(version);
        }
        auto memory = std::move(*entry.memory);
        entry.memory.reset();
        ZV_TRY(auto reference, make_ref(entry.scope, size, index, version));
        entry.in_use = true;
        entry.allocated_at = now;
        entry.version = version;
        return std::make_unique<SharedBuffer>(std::move(reference), std::move(memory), m_state);
    }

    // A name another user made first is refused (its object is not ours to
    // map): the slot, and every later one of the pool, is named in a scope
    // drawn at random instead, which nobody can have made objects of before.
    std::uint64_t index = entries.size();
    for (int random_scopes = 0;; ++random_scopes) {
        ZV_TRY(auto reference, make_ref(state.naming_scope, size, index, state.first_version));
        auto name = buffer_name(reference);
        auto made = SharedMemory::create_or_open(name, size, state.session);
        if (!made) {
            if (!SharedMemory::taken_by_another(name, state.session))
                return std::move(made).error();
            if (random_scopes == random_scopes_tried)
                return Error(fmt::format("Failed to create shared memory for buffers of {} bytes: another user made "
                                         "objects of {} names drawn at random",
                    size, random_scopes_tried));
            state.naming_scope
                = fmt::format("{}.{:016x}", state.options.scope, platform::random_source().next_u64());
            ZV_WARN(producer_pool_target, "Shared memory {} was made by another user; naming the pool's buffers in {}",
                mapping_name(name, state.session), state.naming_scope);
            continue;
        }
        auto memory = std::move(made).value();
        memory.set_version(state.first_version);
        auto const object = memory.object();
        auto probe_lock = consumer_lock(reference, named_lock::LockMode::Direct, state.session);
        if (!probe_lock) {
            // The slot is never handed out: its object goes with the failure.
            platform::SharedMapping::unlink(mapping_name(name, state.session));
            return std::move(probe_lock).error();
        }
        entries.push_back(ProducerEntry {
            std::nullopt, state.options.now(), std::move(probe_lock).value(), state.first_version, true, object,
            reference.scope });
        return std::make_unique<SharedBuffer>(std::move(reference), std::move(memory), m_state);
    }
}

}
