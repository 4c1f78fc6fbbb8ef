// Result type: a value or an error, returned instead of thrown.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace wavescan::support {

// Wraps an error so that Result can be built from it without ambiguity.
template <class E>
struct Err {
    E error;
};

// Returns an Err holding the given error.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// Holds either a value of type T or an error of type E.
template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2>
        requires std::is_constructible_v<E, E2&&>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    // Moves the error out, for propagation: `return err(r.take_error());`.
    E take_error() { return std::get<1>(std::move(v_)); }
    T take() { return std::get<0>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success or an error of type E.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class E2>
        requires std::is_constructible_v<E, E2&&>
    Result(Err<E2> e) : e_(E(std::move(e.error))) {}

    bool ok() const noexcept { return !e_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    E& error() & { return *e_; }
    const E& error() const& { return *e_; }
    E take_error() { return std::move(*e_); }

private:
    std::optional<E> e_;
};

// Success value for Result<void, E>.
template <class E>
using Status = Result<void, E>;

}  // namespace wavescan::support
