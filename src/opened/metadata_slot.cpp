/*
 * The first request to find the slot Idle marks it Building, runs build with the mutex released
 * and stores the outcome; requests arriving meanwhile sleep on the condition variable and then
 * answer from that outcome. Success is kept as one shared object, failure as a code with optional
 * text, from which rebuild_failure makes a new error for each later requester. The state and the
 * stored outcome are guarded by lock_, and leaving Building is followed by a wake-up of the
 * waiters.
 */
#include "opened/metadata_slot.hpp"

#include "support/internal_failure.hpp"

namespace wavescan::opened {

using support::AppError;
using support::err;
using support::IoError;

MetadataSlot::State MetadataSlot::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

// Needs lock_ held, as request holds it. A failure stored without text is rebuilt with an empty
// one.
AppError MetadataSlot::rebuild_failure() const {
    const std::string text = failure_text_ ? *failure_text_ : std::string();
    switch (failure_) {
        case FailureCode::GenerationMismatch: return AppError::io(IoError::generation_mismatch());
        case FailureCode::Io: return AppError::io(IoError::with_message(failure_io_kind_, text));
        case FailureCode::MissingEnddefinitions: return AppError::missing_enddefinitions();
        case FailureCode::DuplicateSignal: return AppError::duplicate_signal(text);
        case FailureCode::SignalsNotFound: return AppError::signals_not_found(text);
        case FailureCode::SignalNotFound: return AppError::signal_not_found(text);
        case FailureCode::InvalidOccurrence: return AppError::invalid_occurrence();
        case FailureCode::Parse: return AppError::parse(text);
        case FailureCode::BuilderPanicked: return AppError::parse("metadata builder panicked");
        case FailureCode::Syntax: return AppError::syntax(text);
    }
    // Reached only if failure_ holds none of the enumerators; leaving out a default label lets
    // compilers warn about an unhandled one.
    return AppError::parse(text);
}

support::Result<MetadataSlot::Shared, AppError> MetadataSlot::request(const Build& build) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return state_ != State::Building; });
    if (state_ == State::Ready) return ready_;
    if (state_ == State::Failed) return err(rebuild_failure());

    // Checked before the state changes, so the slot stays Idle and no waiter is left behind.
    if (next_attempt_id_ == UINT64_MAX) return err(AppError::parse("metadata attempt identifier space exhausted"));
    const std::uint64_t attempt = next_attempt_id_++;
    state_ = State::Building;
    attempt_id_ = attempt;
    // build may be slow, so it runs unlocked and state() can still answer. It must not call
    // request on this same slot, which would wait for itself forever.
    guard.unlock();

    support::Result<VcdMetadata, AppError> outcome = err(AppError::parse(""));
    try {
        outcome = build();
    } catch (...) {
        // The attempt ended in an internal failure: later requesters learn
        // that the builder panicked; the failure itself goes on up.
        {
            // The inner scope frees the mutex before the waiters are woken and the exception goes
            // on.
            std::lock_guard again(lock_);
            if (state_ == State::Building && attempt_id_ == attempt) {
                state_ = State::Failed;
                failure_ = FailureCode::BuilderPanicked;
                failure_text_.reset();
            }
        }
        changed_.notify_all();
        throw;
    }

    guard.lock();
    // Other requesters wait while the state is Building, so neither the state nor the attempt
    // number can have moved.
    if (state_ != State::Building || attempt_id_ != attempt) {
        support::fail_internal("metadata attempt changed while its builder was active");
    }
    support::Result<Shared, AppError> result = err(AppError::parse(""));
    if (outcome) {
        ready_ = std::make_shared<const VcdMetadata>(outcome.value());
        state_ = State::Ready;
        result = ready_;
    } else {
        const AppError& e = outcome.error();
        failure_text_.reset();
        switch (e.kind()) {
            case AppError::Kind::Io:
                if (e.io_error()->is_generation_mismatch()) {
                    failure_ = FailureCode::GenerationMismatch;
                } else {
                    failure_ = FailureCode::Io;
                    failure_io_kind_ = e.io_error()->kind();
                    // Kept apart from the payload, because the rebuilt error needs both the kind
                    // and this text.
                    failure_text_ = std::make_shared<const std::string>(e.io_error()->text());
                }
                break;
            case AppError::Kind::MissingEnddefinitions: failure_ = FailureCode::MissingEnddefinitions; break;
            case AppError::Kind::DuplicateSignal: failure_ = FailureCode::DuplicateSignal; break;
            case AppError::Kind::SignalsNotFound: failure_ = FailureCode::SignalsNotFound; break;
            case AppError::Kind::SignalNotFound: failure_ = FailureCode::SignalNotFound; break;
            case AppError::Kind::InvalidOccurrence: failure_ = FailureCode::InvalidOccurrence; break;
            case AppError::Kind::Parse: failure_ = FailureCode::Parse; break;
            case AppError::Kind::Syntax: failure_ = FailureCode::Syntax; break;
        }
        if (!failure_text_ && !e.payload().empty()) failure_text_ = std::make_shared<const std::string>(e.payload());
        state_ = State::Failed;
        // Taken last, since e refers into outcome and is read until here.
        result = err(outcome.take_error());
    }
    guard.unlock();
    // Wakes every waiter, as each can now be answered from the stored outcome.
    changed_.notify_all();
    return result;
}

}  // namespace wavescan::opened
