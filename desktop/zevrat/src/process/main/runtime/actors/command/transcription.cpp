// Transcriptions: the page names the medias, the transcription actor decides
// what is scheduled, skipped or cancelled. Each handler queues one request
// and ends; the list goes as it came (order, repeats, an empty list).

#include "process/main/runtime/actors/command/actor_requests.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    asio::awaitable<Result<void>> dispatch_project_transcribe_medias(
        transcription::TranscriptionActorHandle transcription, std::string project_id, std::vector<std::string> medias)
    {
        co_return co_await transcription.transcribe_medias(std::move(project_id), std::move(medias));
    }

    asio::awaitable<Result<void>> dispatch_cancel_all_transcriptions(
        transcription::TranscriptionActorHandle transcription)
    {
        co_return co_await transcription.cancel_all_transcriptions();
    }

}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectTranscribeMedias const& transcribe)
{
    // The scope rule has made sure of the project.
    return dispatch_project_transcribe_medias(context.transcription, *checked.project_id, transcribe.medias);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestCancelAllTranscriptions const&)
{
    return dispatch_cancel_all_transcriptions(context.transcription);
}

}
