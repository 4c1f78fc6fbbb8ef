#include "query/chunked_changes.hpp"

#include <utility>

namespace wavescan::query {

ChunkedChanges::ChunkedChanges(TimeWindow window, const QueryContext& context, opened::SourceRef source,
                               support::File file, catalog::ResolvedSignals signals)
    : context_(context),
      source_(std::move(source)),
      file_(std::move(file)),
      signals_(std::move(signals)),
      scan_(file_, source_->header.body_offset,
            context.scan.for_body(source_->header.identity.size - source_->header.body_offset),
            ChangeJob(window, context, signals_)) {}

ChunkedChanges::Step ChunkedChanges::next(ValueChange& out, std::optional<QueryError>& error) {
    for (;;) {
        if (piece_ && taken_ < piece_->out.count) {
            ValueChange& change = piece_->out.changes[taken_++];
            // Swapping keeps both text buffers alive for reuse.
            std::swap(out.value, change.value);
            out.requested = change.requested;
            out.time = change.time;
            return Step::Change;
        }
        if (piece_ && piece_->end == scan::PieceEnd::Final) {
            switch (piece_->reason) {
                case scan::FinalReason::EndOfData:
                case scan::FinalReason::Stopped: return Step::End;
                case scan::FinalReason::Failed:
                    error = QueryError::source(support::AppError::io(std::move(*piece_->error)));
                    return Step::Failed;
                case scan::FinalReason::Interrupted: break;
            }
            auto s = check_interrupt(context_);
            error = s ? QueryError::cancelled() : s.take_error();
            return Step::Failed;
        }
        QueryStatus interrupted;
        piece_ = scan_.next([&] {
            interrupted = poll_interrupt(context_);
            return !interrupted.ok();
        });
        taken_ = 0;
        if (!piece_) {
            error = interrupted.take_error();
            return Step::Failed;
        }
        if (auto s = poll_interrupt(context_); !s) {
            error = s.take_error();
            return Step::Failed;
        }
    }
}

}  // namespace wavescan::query
