#pragma once

// FFmpeg's integer failure codes as one closed set of error kinds. An
// `avbind::Error` is a `zevrat::Error` whose message is its display text
// ("AvbindError(Eof:-541478725)"), so code above the binding passes it up or
// wraps it like any other error; code that drives FFmpeg's send and receive
// loops matches on `kind()` (`Eof` and `Again` are ordinary signals there).
//
// Binding calls return `avbind::Result<T>`, shaped like `zevrat::Result<T>`
// and usable with ZV_TRY: inside the binding the error keeps its kind; with a
// context message, or returned from a function whose result is a
// `zevrat::Result`, it becomes a plain `zevrat::Error`.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zevrat::avbind {

enum class ErrorKind : std::uint8_t {
    Other, // a negated system error number other than EAGAIN
    Bug,
    Bug2,
    Unknown,
    Experimental,
    BufferTooSmall,
    Eof,
    Exit,
    External,
    InvalidData,
    PatchWelcome,
    Again,
    InputChanged,
    OutputChanged,
    BsfNotFound,
    DecoderNotFound,
    DemuxerNotFound,
    EncoderNotFound,
    OptionNotFound,
    MuxerNotFound,
    FilterNotFound,
    ProtocolNotFound,
    StreamNotFound,
    HttpBadRequest,
    HttpUnauthorized,
    HttpForbidden,
    HttpNotFound,
    HttpOther4xx,
    HttpServerError,
};

std::string_view kind_name(ErrorKind);

// `text` with each error of ours in it written in words, for what a user
// reads: "AvbindError(Os(28, No space left on device):28)" becomes "No space
// left on device", "AvbindError(InvalidData:-1094995529)" the library's own
// sentence ("Invalid data found when processing input"). The rest of the
// text is kept as it is.
std::string in_words(std::string_view text);

class Error : public zevrat::Error {
public:
    // Any negative FFmpeg return code; never fails. A code outside the named
    // set is `Other` with errno = -code.
    static Error from(int code);
    // The named kinds by their FFmpeg code (`Other` takes EINVAL).
    static Error of(ErrorKind);

    ErrorKind kind() const { return m_kind; }
    bool is(ErrorKind kind) const { return m_kind == kind; }
    // The FFmpeg code this error came from (negative).
    int code() const { return m_code; }
    // For `Other`: the positive system error number; 0 otherwise.
    int errno_value() const { return m_kind == ErrorKind::Other ? -m_code : 0; }

private:
    Error(ErrorKind, int code);

    ErrorKind m_kind;
    int m_code;
};

template<typename T> class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    bool is_error() const { return m_storage.index() == 1; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_storage); }
    T const& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    Error& error() & { return std::get<1>(m_storage); }
    Error const& error() const& { return std::get<1>(m_storage); }
    Error&& error() && { return std::get<1>(std::move(m_storage)); }

    // The same result as a `zevrat::Result`, for callers above the binding.
    zevrat::Result<T> plain() &&
    {
        if (has_value())
            return std::move(*this).value();
        return zevrat::Error(std::move(*this).error());
    }

private:
    std::variant<T, Error> m_storage;
};

template<> class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool has_value() const { return !m_error; }
    bool is_error() const { return m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { }

    Error& error() & { return *m_error; }
    Error const& error() const& { return *m_error; }
    Error&& error() && { return std::move(*m_error); }

    zevrat::Result<void> plain() &&
    {
        if (has_value())
            return {};
        return zevrat::Error(std::move(*m_error));
    }

private:
    std::optional<Error> m_error;
};

// Fails with the error of `code` when it is negative.
inline Result<void> check(int code)
{
    if (code < 0)
        return Error::from(code);
    return {};
}

}

namespace zevrat::detail {

// ZV_TRY without a context keeps the binding's error as it is.
inline avbind::Error propagate(avbind::Error&& error)
{
    return std::move(error);
}

}
