#include "state.hpp"

namespace zevrat::whisper::engine {

int run_full(whisper_context&, whisper_state&, whisper_full_params const&, float const*, int)
{
    engine_log(4, "whisper_full: the recogniser is not built yet");
    return WHISPER_ERROR_SPECTROGRAM;
}

}
