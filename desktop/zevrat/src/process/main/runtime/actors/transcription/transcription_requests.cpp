/*
 * Wraps each public call's arguments in one alternative of the request variant and passes it
 * through the private send, the one place here that touches the queue. describe turns the same
 * variant into a readable line.
 */
#include "process/main/runtime/actors/transcription/transcription_requests.hpp"

#include <fmt/format.h>

namespace zevrat::process::main::runtime::actors::transcription {

// Gives the number of medias, not their ids, so long lists stay short: three ids in project p read
// "transcribe 3 medias of project p".
std::string describe(TranscriptionActorRequest const& request)
{
    if (auto* r = std::get_if<request::TranscribePendingMedias>(&request))
        return fmt::format("transcribe pending medias of project {}", r->project_id);
    if (auto* r = std::get_if<request::TranscribeMedias>(&request))
        return fmt::format("transcribe {} medias of project {}", r->media_ids.size(), r->project_id);
    if (auto* r = std::get_if<request::CancelTranscriptions>(&request))
        return fmt::format("cancel transcriptions of {} medias of project {}", r->media_ids.size(), r->project_id);
    // Reached for CancelAllTranscriptions; an alternative added to the variant without a branch
    // above would get this text too.
    return "cancel all transcriptions";
}

asio::awaitable<Result<void>> TranscriptionActorHandle::send(TranscriptionActorRequest request) const
{
    // m_sender is reached through the handle, so the handle must stay alive until this wait ends.
    co_return co_await m_sender.send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::transcribe_pending_medias(std::string project_id) const
{
    TranscriptionActorRequest request = request::TranscribePendingMedias { std::move(project_id) };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::transcribe_medias(
    std::string project_id, std::vector<std::string> media_ids) const
{
    // An empty id list is queued like any other.
    TranscriptionActorRequest request = request::TranscribeMedias { std::move(project_id), std::move(media_ids) };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::cancel_transcriptions(
    std::string project_id, std::vector<std::string> media_ids) const
{
    TranscriptionActorRequest request = request::CancelTranscriptions { std::move(project_id), std::move(media_ids) };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::cancel_all_transcriptions() const
{
    TranscriptionActorRequest request = request::CancelAllTranscriptions {};
    co_return co_await send(std::move(request));
}

}
