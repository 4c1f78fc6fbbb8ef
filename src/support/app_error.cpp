/*
 * Renders an application error as the text callers see: a fixed phrase for its kind, followed by
 * the payload where there is one.
 */
#include "support/app_error.hpp"

namespace wavescan::support {

std::string AppError::message() const {
    switch (kind_) {
        // The io() factory alone builds this kind and always fills io_, so the dereference needs
        // no check.
        case Kind::Io: return "I/O error: " + io_->text();
        case Kind::MissingEnddefinitions: return "missing $enddefinitions marker in VCD file";
        case Kind::DuplicateSignal: return "duplicate signal name detected: " + text_;
        case Kind::SignalsNotFound: return "signals not found in VCD: " + text_;
        case Kind::SignalNotFound: return "signal not found in VCD: " + text_;
        case Kind::InvalidOccurrence: return "occurrence must be >= 1";
        case Kind::Parse: return "unexpected parse error: " + text_;
        // Callers have always read a body's syntax errors after this prefix.
        case Kind::Syntax: return "I/O error: " + text_;
        case Kind::Cancelled: return "unexpected parse error: query cancelled";
        case Kind::InvalidTarget: return text_;
    }
    // Each enumerator returns above; this only satisfies the function's return type.
    return {};
}

}  // namespace wavescan::support
