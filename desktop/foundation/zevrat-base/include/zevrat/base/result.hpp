#pragma once

// Errors are values: every fallible function returns `Result<T>`, and the caller
// either handles the error or adds its own context and passes it up. The chain
// of contexts reads outermost first: "Failed to open project: Failed to read
// file: No such file or directory".

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zevrat {

class Error {
public:
    explicit Error(std::string message)
        : m_message(std::move(message))
    {
    }

    // The error of a failed system call: `context` followed by the system's text.
    static Error from_errno(std::string_view context, int error_number);

    // Wraps this error under a new outer message.
    [[nodiscard]] Error context(std::string message) const&
    {
        Error outer(std::move(message));
        outer.m_cause = std::make_shared<Error const>(*this);
        return outer;
    }
    [[nodiscard]] Error context(std::string message) &&
    {
        Error outer(std::move(message));
        outer.m_cause = std::make_shared<Error const>(std::move(*this));
        return outer;
    }

    // The outermost message alone.
    std::string const& message() const { return m_message; }
    Error const* cause() const { return m_cause.get(); }
    Error const& root_cause() const
    {
        Error const* e = this;
        while (e->m_cause)
            e = e->m_cause.get();
        return *e;
    }

    // Every message of the chain, outermost first, joined by ": ".
    std::string to_string() const;
    // The form for a log record that must show the whole chain: the message,
    // then, when there are causes, "\n\nCaused by:" and one line
    // "    <n>: <cause>" per cause, innermost last.
    std::string detailed() const;

    bool operator==(Error const& other) const { return to_string() == other.to_string(); }

private:
    std::string m_message;
    std::shared_ptr<Error const> m_cause;
};

// Holds either a value or an error. The storage is written out rather than a
// `std::variant<T, Error>`: every fallible function of the program names its
// own `Result<T>`, and the variant's machinery (its storage layers, its
// visitation tables, a checked `get` per access) then stood for about a tenth
// of the code each large compile unit of the sanitizer builds generated.
// Reading the value of an error (or the error of a value) throws
// std::bad_variant_access, as the variant did.
template<typename T> class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_has_value(true)
    {
        std::construct_at(&m_value, std::move(value));
    }
    template<typename U>
    requires(
        std::is_constructible_v<T,
            U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
        Result(U&& value)
        : m_has_value(true)
    {
        std::construct_at(&m_value, T(std::forward<U>(value)));
    }
    Result(Error error)
        : m_has_value(false)
    {
        std::construct_at(&m_error, std::move(error));
    }

    Result(Result const& other) requires std::is_copy_constructible_v<T>
        : m_has_value(other.m_has_value)
    {
        if (m_has_value)
            std::construct_at(&m_value, other.m_value);
        else
            std::construct_at(&m_error, other.m_error);
    }
    Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
        requires std::is_move_constructible_v<T>
        : m_has_value(other.m_has_value)
    {
        if (m_has_value)
            std::construct_at(&m_value, std::move(other.m_value));
        else
            std::construct_at(&m_error, std::move(other.m_error));
    }
    Result& operator=(Result const& other) requires(std::is_copy_constructible_v<T>&& std::is_copy_assignable_v<T>)
    {
        if (this == &other)
            return *this;
        if (m_has_value && other.m_has_value) {
            m_value = other.m_value;
        } else if (!m_has_value && !other.m_has_value) {
            m_error = other.m_error;
        } else {
            // As the variant did: a copy first, so a throwing copy leaves this one as it was.
            Result copy(other);
            destroy();
            construct_from(std::move(copy));
        }
        return *this;
    }
    Result& operator=(Result&& other) noexcept(
        std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>)
        requires(std::is_move_constructible_v<T>&& std::is_move_assignable_v<T>)
    {
        if (this == &other)
            return *this;
        if (m_has_value && other.m_has_value) {
            m_value = std::move(other.m_value);
        } else if (!m_has_value && !other.m_has_value) {
            m_error = std::move(other.m_error);
        } else {
            destroy();
            construct_from(std::move(other));
        }
        return *this;
    }
    ~Result() { destroy(); }

    bool has_value() const { return m_has_value; }
    bool is_error() const { return !m_has_value; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        check(true);
        return m_value;
    }
    T const& value() const&
    {
        check(true);
        return m_value;
    }
    T&& value() &&
    {
        check(true);
        return std::move(m_value);
    }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    Error& error() &
    {
        check(false);
        return m_error;
    }
    Error const& error() const&
    {
        check(false);
        return m_error;
    }
    Error&& error() &&
    {
        check(false);
        return std::move(m_error);
    }

    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

    // Adds an outer message to an error; passes a value through unchanged.
    Result context(std::string message) &&
    {
        if (has_value())
            return std::move(*this);
        return std::move(error()).context(std::move(message));
    }

private:
    void check(bool value_wanted) const
    {
        if (m_has_value != value_wanted) [[unlikely]]
            throw std::bad_variant_access();
    }
    void destroy()
    {
        if (m_has_value)
            std::destroy_at(&m_value);
        else
            std::destroy_at(&m_error);
    }
    // Constructs into storage whose member was destroyed.
    void construct_from(Result&& other)
    {
        m_has_value = other.m_has_value;
        if (m_has_value)
            std::construct_at(&m_value, std::move(other.m_value));
        else
            std::construct_at(&m_error, std::move(other.m_error));
    }

    union {
        T m_value;
        Error m_error;
    };
    bool m_has_value;
};

template<> class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    Result() = default;
    Result(Error error)
        : m_error(std::make_unique<Error>(std::move(error)))
    {
    }
    Result(Result const& other)
        : m_error(other.m_error ? std::make_unique<Error>(*other.m_error) : nullptr)
    {
    }
    Result(Result&&) noexcept = default;
    Result& operator=(Result const& other)
    {
        m_error = other.m_error ? std::make_unique<Error>(*other.m_error) : nullptr;
        return *this;
    }
    Result& operator=(Result&&) noexcept = default;

    bool has_value() const { return !m_error; }
    bool is_error() const { return static_cast<bool>(m_error); }
    explicit operator bool() const { return has_value(); }
    void value() const { }

    Error& error() & { return *m_error; }
    Error const& error() const& { return *m_error; }
    Error&& error() && { return std::move(*m_error); }

    Result context(std::string message) &&
    {
        if (has_value())
            return {};
        return std::move(*m_error).context(std::move(message));
    }

private:
    std::unique_ptr<Error> m_error;
};

namespace detail {

    inline Error propagate(Error&& error)
    {
        return std::move(error);
    }
    inline Error propagate(Error&& error, std::string context)
    {
        return std::move(error).context(std::move(context));
    }

}

}

#define ZV_CONCAT_INNER(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)

// ZV_TRY(declaration, expression[, context]): evaluates `expression` (a Result),
// returns its error from the enclosing function (wrapped in `context` if given),
// or binds its value to `declaration`.
#define ZV_TRY(decl, expr, ...)                                                                                        \
    auto ZV_CONCAT(zv_try_, __LINE__) = (expr);                                                                        \
    if (!ZV_CONCAT(zv_try_, __LINE__))                                                                                 \
        return ::zevrat::detail::propagate(                                                                            \
            std::move(ZV_CONCAT(zv_try_, __LINE__)).error() __VA_OPT__(, ) __VA_ARGS__);                               \
    decl = std::move(ZV_CONCAT(zv_try_, __LINE__)).value()

// ZV_TRY_VOID(expression[, context]): the same for a Result<void> or a value
// that is dropped.
#define ZV_TRY_VOID(expr, ...)                                                                                         \
    do {                                                                                                               \
        auto zv_try_void_result = (expr);                                                                              \
        if (!zv_try_void_result)                                                                                       \
            return ::zevrat::detail::propagate(std::move(zv_try_void_result).error() __VA_OPT__(, ) __VA_ARGS__);      \
    } while (0)

// The coroutine forms: the same with co_return. `expr` may contain co_await.
#define ZV_CO_TRY(decl, expr, ...)                                                                                     \
    auto ZV_CONCAT(zv_co_try_, __LINE__) = (expr);                                                                     \
    if (!ZV_CONCAT(zv_co_try_, __LINE__))                                                                              \
        co_return ::zevrat::detail::propagate(                                                                         \
            std::move(ZV_CONCAT(zv_co_try_, __LINE__)).error() __VA_OPT__(, ) __VA_ARGS__);                            \
    decl = std::move(ZV_CONCAT(zv_co_try_, __LINE__)).value()

#define ZV_CO_TRY_VOID(expr, ...)                                                                                      \
    do {                                                                                                               \
        auto zv_co_try_void_result = (expr);                                                                           \
        if (!zv_co_try_void_result)                                                                                    \
            co_return ::zevrat::detail::propagate(                                                                     \
                std::move(zv_co_try_void_result).error() __VA_OPT__(, ) __VA_ARGS__);                                  \
    } while (0)
