#pragma once

// The error of every operation of the whisper binding: one closed set of 19
// kinds. A `WhisperError` is a `zevrat::Error` whose message is the kind's
// display text, so the transcriber passes it up or wraps it like any other
// error; code that must tell the kinds apart matches on `kind()`.
//
// Binding calls return `whisper::Result<T>`, usable with ZV_TRY: inside the
// binding the error keeps its kind; with a context message, or returned from a
// function whose result is a `zevrat::Result`, it becomes a plain error.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zevrat::whisper {

enum class ErrorKind : std::uint8_t {
    InitError,
    SpectrogramNotInitialized,
    EncodeNotComplete,
    DecodeNotComplete,
    UnableToCalculateSpectrogram,
    UnableToCalculateEvaluation,
    FailedToEncode,
    FailedToDecode,
    InvalidMelBands,
    InvalidThreadCount,
    InvalidUtf8,
    NullByteInString,
    NullPointer,
    GenericError,
    InvalidText,
    FailedToCreateState,
    NoSamples,
    InputOutputLengthMismatch,
    HalfSampleMissing,
};

std::string_view kind_name(ErrorKind);

class WhisperError : public zevrat::Error {
public:
    // The kinds without fields.
    static WhisperError of(ErrorKind);
    // `valid_up_to`: how many bytes from the start are valid UTF-8;
    // `error_len`: the length of the invalid sequence, none when the text
    // ends inside a sequence.
    static WhisperError invalid_utf8(std::uint64_t valid_up_to, std::optional<std::uint64_t> error_len);
    static WhisperError null_byte_in_string(std::uint64_t idx);
    static WhisperError generic(std::int32_t code);
    static WhisperError input_output_length_mismatch(std::uint64_t input_len, std::uint64_t output_len);
    static WhisperError half_sample_missing(std::uint64_t len);

    ErrorKind kind() const { return m_kind; }
    bool is(ErrorKind kind) const { return m_kind == kind; }

    // The fields, meaningful for their kinds only (0 or none otherwise).
    std::uint64_t valid_up_to() const { return m_first; }
    std::optional<std::uint64_t> error_len() const { return m_error_len; }
    std::uint64_t idx() const { return m_first; }
    std::int32_t code() const { return static_cast<std::int32_t>(m_code); }
    std::uint64_t input_len() const { return m_first; }
    std::uint64_t output_len() const { return m_second; }
    std::uint64_t len() const { return m_first; }

    // The kind's name with its fields by name: "InvalidUtf8 { valid_up_to: 3,
    // error_len: none }", "GenericError { code: -2 }", "NoSamples".
    std::string debug() const;

private:
    WhisperError(ErrorKind, std::string message);

    ErrorKind m_kind;
    std::uint64_t m_first = 0;
    std::uint64_t m_second = 0;
    std::int64_t m_code = 0;
    std::optional<std::uint64_t> m_error_len;
};

template<typename T> class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(WhisperError error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_storage); }
    T const& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T* operator->() { return &value(); }
    T& operator*() & { return value(); }

    WhisperError& error() & { return std::get<1>(m_storage); }
    WhisperError const& error() const& { return std::get<1>(m_storage); }
    WhisperError&& error() && { return std::get<1>(std::move(m_storage)); }

private:
    std::variant<T, WhisperError> m_storage;
};

template<> class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    Result() = default;
    Result(WhisperError error)
        : m_error(std::move(error))
    {
    }

    bool has_value() const { return !m_error; }
    explicit operator bool() const { return has_value(); }
    void value() const { }

    WhisperError& error() & { return *m_error; }
    WhisperError const& error() const& { return *m_error; }
    WhisperError&& error() && { return std::move(*m_error); }

private:
    std::optional<WhisperError> m_error;
};

}

namespace zevrat::detail {

// ZV_TRY without a context keeps the binding's error as it is.
inline whisper::WhisperError propagate(whisper::WhisperError&& error)
{
    return std::move(error);
}

}
