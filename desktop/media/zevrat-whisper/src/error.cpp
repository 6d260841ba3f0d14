/*
 * Builds the error values of the whisper binding and turns them into text. A table indexed by kind
 * supplies the names and the fixed messages, while the named factories format a message from their
 * arguments and then store those arguments, so that debug() can print them again. The kinds share
 * a few members, so the kind alone decides what a stored number means.
 */
#include <zevrat/whisper/error.hpp>

#include <fmt/format.h>

#include <array>

namespace zevrat::whisper {

namespace {

    // Both views point at string literals, so they stay valid for the whole run.
    struct KindText {
        std::string_view name;
        std::string_view message; // the whole message of a kind without fields
    };

    // Indexed by ErrorKind. The kinds with fields build their message below.
    constexpr std::array<KindText, 19> kind_texts { {
        { "InitError", "Failed to create a new whisper context." },
        { "SpectrogramNotInitialized", "User didn't initialize spectrogram." },
        { "EncodeNotComplete", "Encode was not called." },
        { "DecodeNotComplete", "Decode was not called." },
        { "UnableToCalculateSpectrogram", "Failed to calculate the spectrogram for some reason." },
        { "UnableToCalculateEvaluation", "Failed to evaluate model." },
        { "FailedToEncode", "Failed to run the encoder." },
        { "FailedToDecode", "Failed to run the decoder." },
        { "InvalidMelBands", "Invalid number of mel bands." },
        { "InvalidThreadCount", "Invalid thread count." },
        { "InvalidUtf8", "" },
        { "NullByteInString", "" },
        { "NullPointer", "Whisper returned a null pointer." },
        { "GenericError", "" },
        { "InvalidText", "Whisper failed to convert the provided text into tokens." },
        { "FailedToCreateState", "Creating a state pointer failed." },
        { "NoSamples", "Input sample buffer was empty." },
        { "InputOutputLengthMismatch", "" },
        { "HalfSampleMissing", "" },
    } };

}

std::string_view kind_name(ErrorKind kind)
{
    // The enumerator's value is the row number, so ErrorKind and the table must keep the same
    // order, and the value must be below 19.
    return kind_texts[static_cast<std::size_t>(kind)].name;
}

WhisperError::WhisperError(ErrorKind kind, std::string message)
    : zevrat::Error(std::move(message))
    , m_kind(kind)
{
}

WhisperError WhisperError::of(ErrorKind kind)
{
    // Suits the kinds whose row holds a message: NoSamples gives "Input sample buffer was empty.",
    // while a kind with fields would get an empty text.
    return WhisperError(kind, std::string(kind_texts[static_cast<std::size_t>(kind)].message));
}

WhisperError WhisperError::invalid_utf8(std::uint64_t valid_up_to, std::optional<std::uint64_t> error_len)
{
    // The optional is tested before it is read; without a length the sentence ends after the
    // index, as in "Index: 3."
    WhisperError error(ErrorKind::InvalidUtf8,
        error_len ? fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.", valid_up_to,
                        *error_len)
                  : fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.", valid_up_to));
    // m_first is the valid length here, but an index, an input length or a sample count for other
    // kinds.
    error.m_first = valid_up_to;
    error.m_error_len = error_len;
    return error;
}

WhisperError WhisperError::null_byte_in_string(std::uint64_t idx)
{
    WhisperError error(
        ErrorKind::NullByteInString, fmt::format("A null byte was detected in a user-provided string. Index: {}", idx));
    error.m_first = idx;
    return error;
}

WhisperError WhisperError::generic(std::int32_t code)
{
    WhisperError error(ErrorKind::GenericError,
        fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code));
    error.m_code = code;
    return error;
}

WhisperError WhisperError::input_output_length_mismatch(std::uint64_t input_len, std::uint64_t output_len)
{
    WhisperError error(ErrorKind::InputOutputLengthMismatch,
        fmt::format(
            "Input and output slices were not the same length. Input: {}, Output: {}", input_len, output_len));
    error.m_first = input_len;
    error.m_second = output_len;
    return error;
}

WhisperError WhisperError::half_sample_missing(std::uint64_t len)
{
    // Meant for an odd len, where len + 1 is the next even number: 7 gives "got 7, expected 8".
    WhisperError error(ErrorKind::HalfSampleMissing,
        fmt::format("Input slice was not an even number of samples, got {}, expected {}", len, len + 1));
    error.m_first = len;
    return error;
}

std::string WhisperError::debug() const
{
    auto name = kind_name(m_kind);
    // Each case reads the members that its factory set, so a new kind with fields needs a factory
    // and a case here. Doubled braces print as single ones: generic(-3) gives "GenericError {
    // code: -3 }".
    switch (m_kind) {
    case ErrorKind::InvalidUtf8:
        return m_error_len ? fmt::format("{} {{ valid_up_to: {}, error_len: {} }}", name, m_first, *m_error_len)
                           : fmt::format("{} {{ valid_up_to: {}, error_len: none }}", name, m_first);
    case ErrorKind::NullByteInString:
        return fmt::format("{} {{ idx: {} }}", name, m_first);
    case ErrorKind::GenericError:
        return fmt::format("{} {{ code: {} }}", name, m_code);
    case ErrorKind::InputOutputLengthMismatch:
        return fmt::format("{} {{ input_len: {}, output_len: {} }}", name, m_first, m_second);
    case ErrorKind::HalfSampleMissing:
        return fmt::format("{} {{ len: {} }}", name, m_first);
    default:
        return std::string(name);
    }
}

}
