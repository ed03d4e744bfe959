#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/app_exception.h"

namespace korvessa {

template <class T>
struct Success {
    T value;
};

template <>
struct Success<void> {};

struct Failure {
    AppException exception;
};

// Every fallible provider operation answers a Result instead of throwing:
// exactly one of Success (with the value, none for Result<void>) or Failure.
template <class T = void>
class [[nodiscard]] Result {
public:
    Result(Success<T> s) : m_state(std::move(s)) {}  // NOLINT(google-explicit-constructor)
    Result(Failure f) : m_state(std::move(f)) {}     // NOLINT(google-explicit-constructor)
    template <class E, class = std::enable_if_t<std::is_base_of_v<AppException, E>>>
    Result(E e) : m_state(Failure{AppException(std::move(e))}) {}  // NOLINT

    static Result ok() requires std::is_void_v<T> { return Success<void>{}; }
    template <class U = T>
    static Result ok(U&& v) requires(!std::is_void_v<T>) { return Success<T>{std::forward<U>(v)}; }

    bool isSuccess() const noexcept { return m_state.index() == 0; }
    bool isFailure() const noexcept { return m_state.index() == 1; }
    explicit operator bool() const noexcept { return isSuccess(); }

    template <class U = T>
    requires(!std::is_void_v<U>) const U& value() const& { return std::get<0>(m_state).value; }
    template <class U = T>
    requires(!std::is_void_v<U>) U& value() & { return std::get<0>(m_state).value; }
    template <class U = T>
    requires(!std::is_void_v<U>) U&& value() && { return std::move(std::get<0>(m_state).value); }

    const AppException& exception() const { return std::get<1>(m_state).exception; }

    // Calls `success` with the value (or with nothing for Result<void>) or
    // `failure` with the exception, and returns what the called function returns.
    template <class S, class F>
    decltype(auto) when(S&& success, F&& failure) const {
        if (isFailure()) return failure(exception());
        if constexpr (std::is_void_v<T>)
            return success();
        else
            return success(value());
    }

private:
    std::variant<Success<T>, Failure> m_state;
};

}  // namespace korvessa
