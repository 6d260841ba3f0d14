#pragma once

// The task actor's handle as the transcription actor's task framework. Apart
// from the actor's header, so that the actor's users do not see the task
// actor's names.

#include "process/main/runtime/actors/task/task_actor.hpp"
#include "process/main/runtime/actors/transcription/transcription_actor.hpp"

#include <memory>

namespace zevrat::process::main::runtime::actors::transcription {

// Requests are `Low`; a run closes the request's updates when it ends.
std::shared_ptr<TranscriptionTasks> task_actor_tasks(task::TaskActorHandle tasks);

}
