#include "service/services/local_capture/record/encoder.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::service::services::local_capture::record::encoder {

namespace {
    constexpr char const* encoder_target = "zevrat::service::services::local_capture::record::encoder";

    Result<void> answer(rt::Sender<EncodeWorkerResponse>& responses, EncodeWorkerResponse response)
    {
        bool success = std::holds_alternative<worker_response::InitializationSuccess>(response)
            || std::holds_alternative<worker_response::FinalizationSuccess>(response);
        if (!responses.blocking_send(std::move(response)))
            return Error(success ? "Failed to send success response" : "Failed to send error response");
        return {};
    }

    // Finishes the file of a worker that will not be asked to: logged only.
    void force_finalize(encode::Encoder& encoder, std::string const& source)
    {
        auto finalized = encoder.finalize();
        if (!finalized)
            ZV_ERROR(encoder_target, "Encoder '{}' forced-finalization failed: {}", source,
                finalized.error().to_string());
        else
            ZV_INFO(encoder_target, "Encoder '{}' forced-finalized successfully", source);
    }
}

Result<void> run_worker(EncodeWorkerConfiguration configuration, EncoderFactory const& encoders,
    rt::Receiver<EncodeWorkerRequest> requests, rt::Sender<EncodeWorkerResponse> responses)
{
    auto const& source = configuration.source_id;
    auto created = encoders(configuration.options);
    if (!created)
        return answer(responses, worker_response::InitializationError { std::move(created).error() });
    auto encoder = std::move(created).value();
    ZV_TRY_VOID(answer(responses, worker_response::InitializationSuccess {}));

    for (;;) {
        auto request = requests.blocking_recv();
        if (!request) {
            ZV_WARN(encoder_target,
                "Recording session terminated before asking encoder '{}' to finalize, attempting forced finalization",
                source);
            force_finalize(*encoder, source);
            return {};
        }
        if (std::holds_alternative<Finalize>(*request)) {
            auto finalized = encoder->finalize();
            if (finalized)
                return answer(responses, worker_response::FinalizationSuccess {});
            return answer(responses, worker_response::FinalizationError { std::move(finalized).error() });
        }
        Result<void> encoded;
        char const* failure = nullptr;
        if (auto* frame = std::get_if<sample::VideoSamplePtr>(&*request)) {
            encoded = encoder->encode_video(std::move(*frame));
            failure = "Failed to encode video sample";
        } else {
            encoded = encoder->encode_audio(std::move(std::get<sample::AudioSamplePtr>(*request)));
            failure = "Failed to encode audio sample";
        }
        if (!encoded) {
            // The session learns of it from the closed queue and the join;
            // the file is still closed properly so what was written stays.
            auto error = std::move(encoded).error().context(failure);
            ZV_ERROR(encoder_target, "Encoder '{}': {}", source, error.to_string());
            requests.close();
            force_finalize(*encoder, source);
            return error;
        }
    }
}

}
