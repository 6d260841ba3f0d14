/*
 * Turns the sample format known at run time into the matching instance of `fill`. Each case must
 * view the buffer as the type its format names, as both the silence and the conversion are chosen
 * by that type.
 */
#include <zevrat/audio_sink/output.hpp>

namespace zevrat::audio_sink {

void OutputFiller::operator()(OutputBuffer const& buffer)
{
    switch (buffer.format) {
    case SampleFormat::I8: return fill(buffer.as<std::int8_t>());
    case SampleFormat::I16: return fill(buffer.as<std::int16_t>());
    case SampleFormat::I32: return fill(buffer.as<std::int32_t>());
    case SampleFormat::I64: return fill(buffer.as<std::int64_t>());
    case SampleFormat::U8: return fill(buffer.as<std::uint8_t>());
    case SampleFormat::U16: return fill(buffer.as<std::uint16_t>());
    case SampleFormat::U32: return fill(buffer.as<std::uint32_t>());
    case SampleFormat::U64: return fill(buffer.as<std::uint64_t>());
    case SampleFormat::F32: return fill(buffer.as<float>());
    case SampleFormat::F64: return fill(buffer.as<double>());
    }
}

}
