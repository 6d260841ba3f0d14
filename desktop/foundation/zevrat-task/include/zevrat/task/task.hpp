#pragma once

// The vocabulary of the task framework: how one unit of long work is
// described (`TaskRequest`), numbered (`TaskRequestId`), ranked
// (`TaskPriority`) and failed (`TaskError`); which worker may run it
// (`TaskAffinity`); the three families of erased task values; the context a
// task body sees; and the rows of the kind table.
//
// A `TaskRequest` is immutable once built and shared by reference between the
// manager, the pool's queue, the worker and the waiter; any thread may read it.

#include <zevrat/base/result.hpp>
#include <zevrat/json/writers.hpp>
#include <zevrat/rt/cancel.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::task {

using TaskRequestId = std::uint64_t;

// A task id as the page sends it (a signed 32-bit number); below 0 fails.
Result<TaskRequestId> task_request_id_from_i32(std::int32_t id);

enum class TaskPriority : std::uint8_t {
    Critical,
    High,
    Normal,
    Low,
    Background,
};

// Critical 5 down to Background 1: a higher rank is more urgent.
constexpr int urgency(TaskPriority p) { return 5 - static_cast<int>(p); }
constexpr bool more_urgent(TaskPriority a, TaskPriority b) { return urgency(a) > urgency(b); }
std::string_view priority_name(TaskPriority);

struct TaskError {
    enum class Kind : std::uint8_t {
        Cancelled,
        Busy,
        Crashed,
        Other,
    };
    Kind kind = Kind::Other;
    std::string message; // Other only

    static TaskError cancelled() { return { Kind::Cancelled, {} }; }
    static TaskError busy() { return { Kind::Busy, {} }; }
    static TaskError crashed() { return { Kind::Crashed, {} }; }
    static TaskError other(std::string message) { return { Kind::Other, std::move(message) }; }
    // `Other` with the outermost message of `error` alone, without its causes.
    static TaskError other(Error const& error) { return other(error.message()); }

    // "cancelled", "busy", "crashed", "other " + message.
    std::string display() const;
    // The variant's name; Other("message") with the message quoted.
    std::string debug() const;

    bool operator==(TaskError const&) const = default;
};

// A `TaskError` carried inside the general error value, so that callers of the
// manager can still tell `Cancelled` from other failures. The error's message
// is the display text; `task_error_of` finds it again anywhere in a chain.
Error to_error(TaskError const&);
std::optional<TaskError> task_error_of(Error const&);

// The scope of a worker: an ordered map, so that names built from it are
// stable and equal maps compare equal whatever order they were built in.
class TaskAffinity {
public:
    TaskAffinity() = default;
    // Later pairs replace earlier ones with the same key.
    static TaskAffinity from_pairs(std::initializer_list<std::pair<std::string, std::string>> pairs);
    static TaskAffinity from_pairs(std::span<std::pair<std::string, std::string> const> pairs);

    std::map<std::string, std::string> const& entries() const { return m_entries; }
    // {"key": "value", ...} in key order, with the usual string escapes.
    std::string debug() const;

    bool operator==(TaskAffinity const&) const = default;

private:
    std::map<std::string, std::string> m_entries;
};

// The three families of erased task values. Each concrete type answers its
// registered name and writes its own form (fields only, no `type`) into
// either sink; the tagged forms are built from that (registry.hpp).
class TaskValue {
public:
    virtual ~TaskValue() = default;
    virtual std::string_view type_name() const = 0;
    virtual void write(json::TextSink&) const = 0;
    virtual void write(json::ValueSink&) const = 0;
};

class TaskArgs : public TaskValue {
public:
    virtual TaskAffinity affinity() const = 0;

    // The arguments' own digest: BLAKE3 of their compact JSON without `type`,
    // keys in declaration order, as 64 lowercase hex digits. Fails only when a
    // value cannot be written.
    Result<std::string> hash() const;
};

class TaskResult : public TaskValue { };
class TaskUpdate : public TaskValue { };

using SharedTaskResult = std::shared_ptr<TaskResult const>;
using SharedTaskUpdate = std::shared_ptr<TaskUpdate const>;

// What a run ends with: a shared result or a `TaskError`.
using TaskOutcome = std::variant<SharedTaskResult, TaskError>;

struct TaskRequest {
    TaskRequestId id = 0;
    std::string kind;
    // Shared, never changed: the wire message that carries the request holds
    // the same arguments.
    std::shared_ptr<TaskArgs const> args;
    std::string hash;
    TaskPriority priority = TaskPriority::Normal;
    bool poisonous = false;
    std::uint64_t max_concurrency = 0;

    // "[kind=export_video, id=12, priority=High, hash=...]"
    std::string summary() const;
};
using SharedTaskRequest = std::shared_ptr<TaskRequest const>;

// What a task body sees of the process that runs it. Shared by the body and
// the tasks it starts; valid while any of them holds it.
class TaskContext {
public:
    virtual ~TaskContext() = default;
    // The request's token, cancelled when the main process cancels it.
    virtual rt::CancellationToken cancellation() const = 0;
    // Queues one update for the main process; waits while the queue is full
    // and fails once the service no longer takes messages.
    virtual asio::awaitable<Result<void>> send_update(SharedTaskUpdate update) = 0;
};
using SharedTaskContext = std::shared_ptr<TaskContext>;

// One row of the kind table: the kind and the factory of its erased run. The
// factory does no work: the returned computation starts when first awaited.
struct TaskDescriptor {
    using Run = asio::awaitable<TaskOutcome> (*)(SharedTaskContext, SharedTaskRequest);
    std::string_view kind;
    Run run = nullptr;
    std::uint8_t mode[2] = { 1, 0 };
};

// The first row whose kind is byte-for-byte `kind`, or null.
TaskDescriptor const* find_task_kind(std::span<TaskDescriptor const> rows, std::string_view kind);

}
