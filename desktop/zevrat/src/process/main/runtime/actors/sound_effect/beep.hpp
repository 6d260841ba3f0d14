#pragma once

// The countdown beep built into the program: a WAV file of 32-bit float mono
// samples at 44100 Hz, about 0.11 s of a 2.5 kHz tone, made at build time by
// tools/gen/beep_wav.py.

#include <cstddef>
#include <span>

namespace zevrat::process::main::runtime::actors::sound_effect {

std::span<std::byte const> beep_asset();

}
