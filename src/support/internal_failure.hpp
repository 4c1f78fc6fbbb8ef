// The one exception type of the module: a broken invariant. Ordinary errors
// are values; only the Python boundary catches this.
#pragma once

#include <string>
#include <utility>

namespace wavescan::support {

// Signals a broken internal invariant; caught only at the Python boundary.
class InternalFailure {
public:
    explicit InternalFailure(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Throws an InternalFailure with the given message.
[[noreturn]] inline void fail_internal(std::string message) {
    throw InternalFailure(std::move(message));
}

}  // namespace wavescan::support
