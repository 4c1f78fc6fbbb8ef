// A per-source single-flight cell that builds the source's metadata at
// most once and answers every later request from its outcome.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/app_error.hpp"
#include "support/result.hpp"

namespace wavescan::opened {

// The metadata of one opened source.
struct VcdMetadata {
    std::uint64_t signal_count = 0;
    std::uint64_t start_time = 0;
    std::uint64_t end_time = 0;
    std::uint32_t timescale_number = 0;
    std::uint8_t timescale_unit = 255;  // 0 s .. 5 fs; 255 without $timescale
};

// How a failed attempt is kept, so that an equal error can be rebuilt.
enum class FailureCode : std::uint8_t {
    GenerationMismatch = 0,
    Io = 1,
    MissingEnddefinitions = 2,
    DuplicateSignal = 3,
    SignalsNotFound = 4,
    SignalNotFound = 5,
    InvalidOccurrence = 6,
    Parse = 7,
    BuilderPanicked = 8,
    Syntax = 9,
};

// Idle, then Building, then Ready or Failed for good.
class MetadataSlot {
public:
    enum class State : std::uint8_t { Idle, Building, Ready, Failed };
    using Build = std::function<support::Result<VcdMetadata, support::AppError>()>;
    using Shared = std::shared_ptr<const VcdMetadata>;

    // Creates an idle slot whose first attempt gets first_attempt_id.
    explicit MetadataSlot(std::uint64_t first_attempt_id = 1) : next_attempt_id_(first_attempt_id) {}
    MetadataSlot(const MetadataSlot&) = delete;
    MetadataSlot& operator=(const MetadataSlot&) = delete;

    // Returns the metadata, running build if no attempt has started yet and
    // waiting for a running attempt of another requester.
    support::Result<Shared, support::AppError> request(const Build& build);

    // Returns the current state.
    State state() const;

private:
    support::AppError rebuild_failure() const;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    std::uint64_t next_attempt_id_;
    std::uint64_t attempt_id_ = 0;  // of the running or failed attempt
    Shared ready_;
    FailureCode failure_ = FailureCode::Parse;
    support::IoKind failure_io_kind_ = support::IoKind::Other;
    std::shared_ptr<const std::string> failure_text_;
};

}  // namespace wavescan::opened
