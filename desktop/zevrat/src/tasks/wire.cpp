/*
 * Translates the task framework's requests, cancellations, updates and results into the service's
 * wire messages and back. Each write function has a read function that mirrors it: write_main with
 * read_main, write_service with read_service, and the request pair underneath the main one. Typed
 * payloads travel in boxes: writing puts the value into its box, and reading needs the registry
 * for that sort of payload (arguments, updates or results) to get a value out again. Nothing here
 * keeps state, and a payload that fails to convert fails the whole message.
 */
#include <zevrat/task/value_box.hpp>
#include <zevrat/tasks/wire.hpp>

namespace zevrat::tasks::wire {

using namespace zevrat::service;

namespace {

    // Background shares the final return, so a value outside the enumeration also goes out as
    // Background instead of running off the end of the function.
    service::TaskPriority wire_priority(task::TaskPriority priority)
    {
        switch (priority) {
        case task::TaskPriority::Critical:
            return priority::Critical {};
        case task::TaskPriority::High:
            return priority::High {};
        case task::TaskPriority::Normal:
            return priority::Normal {};
        case task::TaskPriority::Low:
            return priority::Low {};
        case task::TaskPriority::Background:
            break;
        }
        return priority::Background {};
    }

    // The wire variants are in the order of the task framework's enumeration.
    task::TaskPriority task_priority(service::TaskPriority const& priority)
    {
        return static_cast<task::TaskPriority>(priority.index());
    }

    // The message text goes along for Other alone; for the remaining kinds the kind is all that
    // the receiver learns.
    service::TaskError wire_error(task::TaskError const& error)
    {
        switch (error.kind) {
        case task::TaskError::Kind::Cancelled:
            return task_error::Cancelled {};
        case task::TaskError::Kind::Busy:
            return task_error::Busy {};
        case task::TaskError::Kind::Crashed:
            return task_error::Crashed {};
        case task::TaskError::Kind::Other:
            break;
        }
        return task_error::Other { error.message };
    }

    task::TaskError task_error_from(service::TaskError const& error)
    {
        if (auto const* other = std::get_if<task_error::Other>(&error))
            return task::TaskError::other(other->message);
        // The cast holds only while the wire alternatives stand in the same order as Kind.
        // Reordering one side alone would still compile and turn one error into another. These
        // kinds carry no text, so the message stays empty.
        return { static_cast<task::TaskError::Kind>(error.index()), {} };
    }

}

Result<service::TaskRequest> write_request(task::TaskRequest const& request)
{
    // Checked before boxing, so that a request without arguments is reported with its own summary.
    if (!request.args)
        return Error("Task request has no arguments: " + request.summary());
    ZV_TRY(auto args, task::TaskArgsBox::written(request.args));
    return service::TaskRequest { request.id, request.kind, std::move(args), request.hash, wire_priority(request.priority),
        request.poisonous, request.max_concurrency };
}

Result<task::SharedTaskRequest> read_request(service::TaskRequest const& wire, Registries const& registries)
{
    // Read before the request is allocated: on failure there is no half-filled request to give up.
    ZV_TRY(auto args, wire.args.read_with(registries.args));
    auto request = std::make_shared<task::TaskRequest>();
    request->id = wire.id;
    request->kind = wire.kind;
    request->args = std::move(args);
    request->hash = wire.hash;
    request->priority = task_priority(wire.priority);
    request->poisonous = wire.poisonous;
    request->max_concurrency = wire.max_concurrency;
    // The request is shared only now that every field is set.
    return task::SharedTaskRequest(std::move(request));
}

Result<TaskWorkerMainMessage> write_main(MainMessage const& message)
{
    if (auto const* cancel = std::get_if<CancelTask>(&message))
        return TaskWorkerMainMessage(task_worker_main::CancelTask { cancel->id });
    // The pointer is dereferenced below, so the caller must not pass a null request.
    auto const& request = std::get<task::SharedTaskRequest>(message);
    ZV_TRY(auto wire, write_request(*request));
    return TaskWorkerMainMessage(
        task_worker_main::TaskRequest { std::make_shared<service::TaskRequest const>(std::move(wire)) });
}

Result<MainMessage> read_main(TaskWorkerMainMessage const& message, Registries const& registries)
{
    if (auto const* cancel = std::get_if<task_worker_main::CancelTask>(&message))
        return MainMessage(CancelTask { cancel->request_id });
    auto const& wire = std::get<task_worker_main::TaskRequest>(message);
    // The wire message holds its request by pointer, which may be null; that becomes an error here
    // instead of a dereference.
    if (!wire.request)
        return Error("Task request message has no request");
    ZV_TRY(auto request, read_request(*wire.request, registries));
    return MainMessage(std::move(request));
}

Result<TaskWorkerServiceMessage> write_service(ServiceMessage const& message)
{
    if (auto const* update = std::get_if<UpdateMessage>(&message)) {
        ZV_TRY(auto value, task::TaskUpdateBox::written(update->update));
        return TaskWorkerServiceMessage(task_worker_service::TaskUpdate { update->id, std::move(value) });
    }
    auto const& result = std::get<ResultMessage>(message);
    // A failed task is still a message written successfully: its error travels as the Err outcome.
    // An Error returned from this function means that the message itself could not be made.
    if (auto const* error = std::get_if<task::TaskError>(&result.outcome))
        return TaskWorkerServiceMessage(
            task_worker_service::TaskResult { result.id, task_outcome::Err { wire_error(*error) } });
    ZV_TRY(auto value, task::TaskResultBox::written(std::get<task::SharedTaskResult>(result.outcome)));
    return TaskWorkerServiceMessage(task_worker_service::TaskResult { result.id, task_outcome::Ok { std::move(value) } });
}

Result<ServiceMessage> read_service(TaskWorkerServiceMessage const& message, Registries const& registries)
{
    if (auto const* update = std::get_if<task_worker_service::TaskUpdate>(&message)) {
        ZV_TRY(auto value, update->update.read_with(registries.updates));
        return ServiceMessage(UpdateMessage { update->request_id, std::move(value) });
    }
    auto const& result = std::get<task_worker_service::TaskResult>(message);
    if (auto const* error = std::get_if<task_outcome::Err>(&result.result))
        return ServiceMessage(ResultMessage { result.request_id, task_error_from(error->error) });
    // The results registry is consulted for an Ok outcome alone, so a task's failure can be read
    // whatever the registry holds.
    ZV_TRY(auto value, std::get<task_outcome::Ok>(result.result).result.read_with(registries.results));
    return ServiceMessage(ResultMessage { result.request_id, task::SharedTaskResult(std::move(value)) });
}

}
