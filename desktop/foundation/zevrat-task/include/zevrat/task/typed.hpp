#pragma once

// The typed layer between the erased values that travel and the concrete
// types that task bodies are written against. A typed task is a class with:
//
//   static constexpr std::string_view kind;       // "export_video"
//   static constexpr std::string_view type_name;  // "zevrat::tasks::export_video::ExportVideoTask"
//   static constexpr std::uint64_t max_concurrency;
//   static constexpr bool poisonous, cacheable;
//   using Args;    // derives from TaskArgs
//   using Result;  // derives from TaskResult, copyable
//   using Update;  // derives from TaskUpdate, copyable
//   static asio::awaitable<TaskBodyOutcome<Result>> run(Args const&, SharedTaskContext);

#include <zevrat/task/blake3.hpp>
#include <zevrat/task/task.hpp>

#include <concepts>
#include <typeinfo>

namespace zevrat::task {

template<typename R> using TaskBodyOutcome = std::variant<R, TaskError>;

template<typename T>
concept TypedTask = requires {
    typename T::Args;
    typename T::Result;
    typename T::Update;
    { T::kind } -> std::convertible_to<std::string_view>;
    { T::type_name } -> std::convertible_to<std::string_view>;
    { T::max_concurrency } -> std::convertible_to<std::uint64_t>;
    { T::poisonous } -> std::convertible_to<bool>;
    { T::cacheable } -> std::convertible_to<bool>;
} && std::derived_from<typename T::Args, TaskArgs> && std::derived_from<typename T::Result, TaskResult>
    && std::derived_from<typename T::Update, TaskUpdate>;

// BLAKE3 of the kind, ":" and the arguments' own digest, as hex. Depends only
// on the kind and the arguments' JSON: ids and priorities do not enter it.
inline Result<std::string> request_hash(std::string_view kind, TaskArgs const& args)
{
    ZV_TRY(auto digest, args.hash());
    std::string text;
    text.reserve(kind.size() + 1 + digest.size());
    text.append(kind).append(":").append(digest);
    return blake3_hex(text);
}

// The erased run of kind `T`, the `run` of its row in the kind table. Checks
// that the request's arguments are exactly `T::Args` (else fails with "Invalid
// task arguments for task '<kind>'" and never enters the body), runs the body
// and shares its result; a body's `TaskError` passes through unchanged.
template<TypedTask T> asio::awaitable<TaskOutcome> run_erased(SharedTaskContext context, SharedTaskRequest request)
{
    TaskArgs const* erased = request->args.get();
    if (!erased || typeid(*erased) != typeid(typename T::Args))
        co_return TaskError::other("Invalid task arguments for task '" + std::string(T::kind) + "'");
    auto const& args = static_cast<typename T::Args const&>(*erased);
    auto outcome = co_await T::run(args, context);
    if (auto* error = std::get_if<TaskError>(&outcome))
        co_return std::move(*error);
    co_return SharedTaskResult(std::make_shared<typename T::Result const>(std::get<0>(std::move(outcome))));
}

template<TypedTask T> constexpr TaskDescriptor descriptor_of(std::uint8_t second_mode = 0)
{
    return TaskDescriptor { T::kind, &run_erased<T>, { 1, second_mode } };
}

// The caller's own copy of a result that must be `T::Result`.
template<TypedTask T> Result<std::shared_ptr<typename T::Result const>> downcast_result(SharedTaskResult result)
{
    TaskResult const* value = result.get();
    if (!value || typeid(*value) != typeid(typename T::Result))
        return Error("Executor returned a result of unexpected type for task " + std::string(T::kind));
    return std::make_shared<typename T::Result const>(static_cast<typename T::Result const&>(*value));
}

template<TypedTask T> Result<typename T::Update> downcast_update(SharedTaskUpdate update)
{
    TaskUpdate const* value = update.get();
    if (!value || typeid(*value) != typeid(typename T::Update))
        return Error("update is not of type " + std::string(T::type_name) + "::Update");
    return typename T::Update(static_cast<typename T::Update const&>(*value));
}

}
