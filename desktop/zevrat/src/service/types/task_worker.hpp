/*
 * Declares the messages that hand tasks to a worker and bring their outcome back. A request goes
 * out with an id; cancellations, updates and results carry a request_id of the same 64-bit type
 * instead of repeating the request. A result wraps a TaskOutcome, which holds either the task's
 * value or a TaskError, so failure travels as data and not as a missing reply. Arguments, results
 * and updates are raw JSON values, and reading them needs knowledge of the task that these types
 * do not have.
 */
#pragma once

// The messages of the `task_worker` service. Task arguments, results and
// updates are type-tagged task values of the task framework; until its
// registry exists they travel here as their JSON objects, untouched.

#include <zevrat/json/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace zevrat::service {

namespace priority {
    struct Critical {
        bool operator==(Critical const&) const = default;
    };
    struct High {
        bool operator==(High const&) const = default;
    };
    struct Normal {
        bool operator==(Normal const&) const = default;
    };
    struct Low {
        bool operator==(Low const&) const = default;
    };
    struct Background {
        bool operator==(Background const&) const = default;
    };
}

// The alternatives run from Critical to Low and Background, and the default is the first,
// Critical, so a request with no priority set asks for the highest one.
struct TaskPriority
    : std::variant<priority::Critical, priority::High, priority::Normal, priority::Low, priority::Background> {
    using variant::variant;
};

struct TaskRequest {
    // The full 64-bit range is allowed. A JSON reader that keeps numbers as doubles is exact only
    // up to 2^53 = 9007199254740992.
    std::uint64_t id { 0 };
    std::string kind;
    json::Value args; // a tagged task value: {"type": ..., fields}
    std::string hash;
    TaskPriority priority;
    bool poisonous { false };
    std::uint64_t max_concurrency { 0 };
    bool operator==(TaskRequest const&) const = default;
};

namespace task_error {
    struct Cancelled {
        bool operator==(Cancelled const&) const = default;
    };
    struct Busy {
        bool operator==(Busy const&) const = default;
    };
    struct Crashed {
        bool operator==(Crashed const&) const = default;
    };
    // The only error with text; for the other three the alternative is all the information there
    // is.
    struct Other {
        std::string message;
        bool operator==(Other const&) const = default;
    };
}

// A default-constructed error is Cancelled, so an Err whose error was not filled in reads as a
// cancellation.
struct TaskError : std::variant<task_error::Cancelled, task_error::Busy, task_error::Crashed, task_error::Other> {
    using variant::variant;
};

namespace task_outcome {
    struct Ok {
        json::Value result; // a tagged task result
        bool operator==(Ok const&) const = default;
    };
    struct Err {
        TaskError error;
        bool operator==(Err const&) const = default;
    };
}

// The default outcome is Ok with a default JSON value. Assign Err explicitly on each failure path,
// or the failure is reported as a success.
struct TaskOutcome : std::variant<task_outcome::Ok, task_outcome::Err> {
    using variant::variant;
};

struct TaskWorkerArgs {
    bool operator==(TaskWorkerArgs const&) const = default;
};

namespace task_worker_main {
    // The request is shared and const, so copying the message copies a pointer and no holder can
    // change the request through it. There is no operator==, since a defaulted one would compare
    // addresses.
    struct TaskRequest {
        // The service:: prefix is needed: inside this struct a plain TaskRequest names the struct
        // itself.
        std::shared_ptr<service::TaskRequest const> request;
    };
    struct CancelTask {
        std::uint64_t request_id { 0 };
        bool operator==(CancelTask const&) const = default;
    };
}

struct TaskWorkerMainMessage : std::variant<task_worker_main::TaskRequest, task_worker_main::CancelTask> {
    using variant::variant;
};

namespace task_worker_service {
    struct TaskResult {
        std::uint64_t request_id { 0 };
        TaskOutcome result;
        bool operator==(TaskResult const&) const = default;
    };
    // Has the same request_id as key but no outcome, so an update on its own never says whether
    // the task has ended.
    struct TaskUpdate {
        std::uint64_t request_id { 0 };
        json::Value update; // a tagged task update
        bool operator==(TaskUpdate const&) const = default;
    };
}

struct TaskWorkerServiceMessage : std::variant<task_worker_service::TaskResult, task_worker_service::TaskUpdate> {
    using variant::variant;
};

}

namespace zevrat::json {

template<> struct Describe<service::TaskPriority> {
    static constexpr auto def = external("TaskPriority", unit<service::priority::Critical>("Critical"),
        unit<service::priority::High>("High"), unit<service::priority::Normal>("Normal"),
        unit<service::priority::Low>("Low"), unit<service::priority::Background>("Background"));
};

template<> struct Describe<service::TaskRequest> {
    using T = service::TaskRequest;
    // The args value is written as it stands, nested under its own key, so its fields cannot clash
    // with those of the request.
    static constexpr auto def = record("TaskRequest", field("id", &T::id), field("kind", &T::kind),
        field("args", &T::args), field("hash", &T::hash), field("priority", &T::priority),
        field("poisonous", &T::poisonous), field("max_concurrency", &T::max_concurrency));
};

template<> struct Describe<service::TaskError> {
    static constexpr auto def = external("TaskError", unit<service::task_error::Cancelled>("Cancelled"),
        unit<service::task_error::Busy>("Busy"), unit<service::task_error::Crashed>("Crashed"),
        holds("Other", &service::task_error::Other::message));
};

template<> struct Describe<service::TaskOutcome> {
    // The described name is "Result", not the C++ type's name. The forms nest: a busy worker gives
    // {"Err":"Busy"}, another failure {"Err":{"Other":"disk full"}}.
    static constexpr auto def = external(
        "Result", holds("Ok", &service::task_outcome::Ok::result), holds("Err", &service::task_outcome::Err::error));
};

template<> struct Describe<service::TaskWorkerArgs> {
    static constexpr auto def = record("TaskWorkerArgs");
};

template<> struct Describe<service::TaskWorkerMainMessage> {
    // Both members follow their tag directly, so cancelling request 7 is {"CancelTask":7} and a
    // request's fields sit right under "TaskRequest".
    static constexpr auto def
        = external("TaskWorkerMainMessage", holds("TaskRequest", &service::task_worker_main::TaskRequest::request),
            holds("CancelTask", &service::task_worker_main::CancelTask::request_id));
};

template<> struct Describe<service::TaskWorkerServiceMessage> {
    using Result = service::task_worker_service::TaskResult;
    using Update = service::task_worker_service::TaskUpdate;
    // These alternatives have two members each and so keep the names:
    // {"TaskResult":{"request_id":7,"result":{"Ok": ...}}}.
    static constexpr auto def = external("TaskWorkerServiceMessage",
        with_fields<Result>(
            "TaskResult", "", field("request_id", &Result::request_id), field("result", &Result::result)),
        with_fields<Update>(
            "TaskUpdate", "", field("request_id", &Update::request_id), field("update", &Update::update)));
};

}
