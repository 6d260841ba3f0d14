/*
 * Supplies four small task kinds whose endings are fixed in advance (updates then a result, a wait
 * for cancellation, an error, an exception), together with the argument, update and result values
 * they exchange. The readers in the registration arrays turn parsed JSON back into those values,
 * and the write methods produce the same keys through one template for both kinds of sink. The
 * kind table and the registries are handed out whether or not the switch is on; the switch is only
 * stored and reported here.
 */
#include <zevrat/tasks/scripted.hpp>

#include <zevrat/json/texts.hpp>
#include <zevrat/json/writers.hpp>

#include <atomic>
#include <stdexcept>

namespace zevrat::tasks::scripted {

namespace {

    // Returns null both for an absent key and for a value that is not an object, so callers report
    // a missing field in either case. The first match wins. The pointer leads into `members` and
    // must not outlive it.
    json::Value const* member(json::Value const& members, std::string_view key)
    {
        if (members.kind() != json::Kind::Object)
            return nullptr;
        for (auto const& m : members.as_object())
            if (m.key.view() == key)
                return &m.value;
        return nullptr;
    }

    Result<std::uint64_t> read_u64(json::Value const& members, std::string_view key)
    {
        auto const* value = member(members, key);
        if (!value)
            return Error(json::texts::missing_field_message(key));
        // Nothing is converted: a string "3" or a number held as another kind is an invalid type,
        // not a 3.
        if (value->kind() != json::Kind::U64)
            return Error(json::texts::invalid_type_message(json::describe(*value), "u64"));
        return value->as_u64();
    }

    template<typename Sink> void write_one(Sink& sink, std::string_view key, std::uint64_t value)
    {
        sink.begin_object();
        sink.key(key);
        sink.u64(value);
        sink.end_object();
    }

    // One template serves the text sink and the value sink, so the two forms cannot drift apart.
    // The key names are the ones read_args looks up.
    template<typename Sink> void write_args(Sink& sink, ScriptedTaskArgs const& args)
    {
        sink.begin_object();
        sink.key("project");
        sink.string(args.project);
        sink.key("steps");
        sink.u64(args.steps);
        sink.end_object();
    }

    // `project` is checked before `steps`, so an object with neither is reported as lacking
    // `project`. Keys other than these two are not looked at.
    Result<std::unique_ptr<task::TaskArgs>> read_args(json::Value const& members)
    {
        auto args = std::make_unique<ScriptedTaskArgs>();
        auto const* project = member(members, "project");
        if (!project)
            return Error(json::texts::missing_field_message("project"));
        if (project->kind() != json::Kind::String)
            return Error(json::texts::invalid_type_message(json::describe(*project), "a string"));
        args->project = std::string(project->as_string());
        ZV_TRY(args->steps, read_u64(members, "steps"));
        return std::unique_ptr<task::TaskArgs>(std::move(args));
    }

    Result<std::unique_ptr<task::TaskUpdate>> read_update(json::Value const& members)
    {
        auto update = std::make_unique<ScriptedTaskUpdate>();
        ZV_TRY(update->n, read_u64(members, "n"));
        return std::unique_ptr<task::TaskUpdate>(std::move(update));
    }

    Result<std::unique_ptr<task::TaskResult>> read_result(json::Value const& members)
    {
        auto result = std::make_unique<ScriptedTaskResult>();
        ZV_TRY(result->steps, read_u64(members, "steps"));
        return std::unique_ptr<task::TaskResult>(std::move(result));
    }

    // Arguments of another type, or none, count as zero steps: run_updates then sends nothing and
    // ends at once with a result of 0.
    std::uint64_t steps_of(task::TaskRequest const& request)
    {
        auto const* args = dynamic_cast<ScriptedTaskArgs const*>(request.args.get());
        return args ? args->steps : 0;
    }

    // Context and request are taken by value, so the coroutine holds its own handles across every
    // suspension.
    asio::awaitable<task::TaskOutcome> run_updates(task::SharedTaskContext context, task::SharedTaskRequest request)
    {
        auto steps = steps_of(*request);
        // Counts from 1 up to and including `steps`: 3 steps send 1, 2 and 3.
        for (std::uint64_t n = 1; n <= steps; ++n) {
            auto update = std::make_shared<ScriptedTaskUpdate>();
            update->n = n;
            // Each send is awaited before the next update is made, which keeps them in order. The
            // first failed send ends the task with its error and no result.
            auto sent = co_await context->send_update(std::move(update));
            if (!sent)
                co_return task::TaskError::other(sent.error());
        }
        auto result = std::make_shared<ScriptedTaskResult>();
        result->steps = steps;
        co_return task::SharedTaskResult(std::move(result));
    }

    // Has no end of its own: whatever `steps` says, it finishes only once the context is
    // cancelled, and then as cancelled.
    asio::awaitable<task::TaskOutcome> run_wait(task::SharedTaskContext context, task::SharedTaskRequest)
    {
        co_await context->cancellation().cancelled();
        co_return task::TaskError::cancelled();
    }

    // The error is returned as an outcome, whereas run_throw lets an exception escape the body.
    asio::awaitable<task::TaskOutcome> run_failure(task::SharedTaskContext, task::SharedTaskRequest)
    {
        co_return task::TaskError::other(std::string("scripted failure"));
    }

    asio::awaitable<task::TaskOutcome> run_throw(task::SharedTaskContext, task::SharedTaskRequest)
    {
        throw std::runtime_error("scripted throw");
        // Never reached, but it makes this function a coroutine: the exception then surfaces when
        // the task is awaited, not from the plain call that creates it.
        co_return task::TaskError::crashed();
    }

    task::TaskDescriptor const scripted_kinds[] = {
        { "scripted_updates", run_updates, { 1, 0 } },
        { "scripted_wait", run_wait, { 1, 0 } },
        { "scripted_failure", run_failure, { 1, 0 } },
        { "scripted_throw", run_throw, { 1, 0 } },
    };

    task::TaskRegistration<task::TaskArgs> const args_registrations[] = { { "ScriptedTaskArgs", read_args } };
    task::TaskRegistration<task::TaskUpdate> const update_registrations[] = { { "ScriptedTaskUpdate", read_update } };
    task::TaskRegistration<task::TaskResult> const result_registrations[] = { { "ScriptedTaskResult", read_result } };

}

namespace {
    // Atomic, so one thread may switch it on while another asks. It starts off, and nothing here
    // turns it off again.
    std::atomic<bool> switched_on { false };
}

void enable() { switched_on = true; }

bool enabled() { return switched_on; }

// The span views a table with static storage, so it stays valid after the call.
std::span<task::TaskDescriptor const> kinds() { return scripted_kinds; }

wire::Registries const& registries()
{
    // Built on the first call and kept to the end of the program. `all` holds only pointers to the
    // three registries, so they must be static too.
    static task::TaskValueRegistry<task::TaskArgs> const args("TaskArgs", args_registrations);
    static task::TaskValueRegistry<task::TaskUpdate> const updates("TaskUpdate", update_registrations);
    static task::TaskValueRegistry<task::TaskResult> const results("TaskResult", result_registrations);
    static wire::Registries const all { &args, &updates, &results };
    return all;
}

void ScriptedTaskArgs::write(json::TextSink& sink) const { write_args(sink, *this); }
void ScriptedTaskArgs::write(json::ValueSink& sink) const { write_args(sink, *this); }
// Requests for the same project get equal affinities; `steps` plays no part.
task::TaskAffinity ScriptedTaskArgs::affinity() const
{
    return task::TaskAffinity::from_pairs({ { "scripted", "true" }, { "project", project } });
}

// The keys must stay those that read_update and read_result ask for: `n` for an update, `steps`
// for a result.
void ScriptedTaskUpdate::write(json::TextSink& sink) const { write_one(sink, "n", n); }
void ScriptedTaskUpdate::write(json::ValueSink& sink) const { write_one(sink, "n", n); }
void ScriptedTaskResult::write(json::TextSink& sink) const { write_one(sink, "steps", steps); }
void ScriptedTaskResult::write(json::ValueSink& sink) const { write_one(sink, "steps", steps); }

}
