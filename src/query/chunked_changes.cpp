/*
 * Packs changes into byte records and unpacks them again one at a time for the consumer.
 * ChangeJob's chunks fill a PackedChanges through add, and ChunkedChanges::next drains one piece
 * with read before it asks the scan for another. A time is written only when it differs from the
 * one before, so the reader carries the current time from record to record. How the final piece
 * ended decides between End and Failed.
 */
#include "query/chunked_changes.hpp"

#include <utility>

namespace wavescan::query {

void PackedChanges::add(std::uint64_t time, const std::vector<RequestedSignal>* names,
                        const QueryValue& value) {
    // Changes at times 5, 5 and 7 store two time records. has_time_ forces one at the start of
    // each cleared buffer, even for time 0; without it the consumer would go on with the previous
    // piece's time.
    if (!has_time_ || time != time_) {
        bytes_.push_back(Time);
        put(time);
        has_time_ = true;
        time_ = time;
    }
    const auto put_tag = [&](Tag tag) {
        bytes_.push_back(tag);
        // Only the address is stored, so the names must outlive the packed bytes.
        put(names);
    };
    switch (value.index()) {
        case Integer: {
            const support::u128 number = std::get<Integer>(value);
            const auto low = static_cast<std::uint64_t>(number);
            const auto high = static_cast<std::uint64_t>(number >> 64);
            // 5 takes one 8-byte half; 2^64 has low 0 and high 1 and takes both.
            put_tag(high == 0 ? Integer64 : Integer128);
            put(low);
            if (high != 0) put(high);
            return;
        }
        case Real:
            put_tag(RealValue);
            put(std::get<Real>(value));
            return;
        default: {
            const std::string& text = std::get<Text>(value);
            // One character needs no length field. Empty text takes the other form, with length 0.
            if (text.size() == 1) {
                put_tag(Char);
                bytes_.push_back(text[0]);
                return;
            }
            put_tag(TextValue);
            put(static_cast<std::uint32_t>(text.size()));
            bytes_.append(text);
            return;
        }
    }
}

// offset must be 0 or the value an earlier read left, since a record's fields are read without
// bounds checks. time is kept by the caller, because a change may rely on a time record read in an
// earlier call.
bool PackedChanges::read(std::size_t& offset, std::uint64_t& time, ValueChange& out) const {
    for (;;) {
        if (offset == bytes_.size()) return false;
        const auto tag = static_cast<Tag>(bytes_[offset++]);
        if (tag == Time) {
            time = get<std::uint64_t>(offset);
            continue;
        }
        out.requested = get<const std::vector<RequestedSignal>*>(offset);
        out.time = time;
        switch (tag) {
            case Integer64: out.value = support::u128{get<std::uint64_t>(offset)}; return true;
            case Integer128: {
                // Two statements fix the order, low half first as add wrote it; within one
                // expression the order of the reads would be open.
                const auto low = get<std::uint64_t>(offset);
                const auto high = get<std::uint64_t>(offset);
                out.value = (support::u128{high} << 64) | low;
                return true;
            }
            case RealValue: out.value = get<double>(offset); return true;
            case Char:
            case TextValue: {
                const std::size_t size = tag == Char ? 1 : get<std::uint32_t>(offset);
                // An output text keeps its buffer for the next one.
                if (out.value.index() != Text) out.value = std::string();
                std::get<Text>(out.value).assign(bytes_.data() + offset, size);
                offset += size;
                return true;
            }
            case Time: break;
        }
    }
}

// scan_ is declared after file_ and signals_, so it starts once they are filled and is destroyed
// before them. The job keeps the address of signals_, so this object must stay in place.
ChunkedChanges::ChunkedChanges(TimeWindow window, const QueryContext& context, opened::SourceRef source,
                               support::File file, ResolvedSignals signals)
    : context_(context),
      source_(std::move(source)),
      file_(std::move(file)),
      signals_(std::move(signals)),
      scan_(file_, source_->header.body_offset,
            context.scan.for_body(source_->header.identity.size - source_->header.body_offset),
            ChangeJob(window, context, signals_)) {}

ChunkedChanges::Step ChunkedChanges::next(ValueChange& out, std::optional<QueryError>& error) {
    for (;;) {
        // Packed changes go out before the piece's ending is looked at, so those found ahead of an
        // error are still delivered.
        if (piece_ && piece_->out.read(offset_, time_, out)) return Step::Change;
        if (piece_ && piece_->end == scan::PieceEnd::Final) {
            switch (piece_->reason) {
                case scan::FinalReason::EndOfData:
                case scan::FinalReason::Stopped: return Step::End;
                case scan::FinalReason::Failed:
                    error = QueryError::source(vcd::body_error(*piece_->error));
                    return Step::Failed;
                case scan::FinalReason::Interrupted: break;
            }
            // The interruption a worker saw may no longer show in a fresh check; the scan still
            // fails, as cancelled.
            auto s = check_interrupt(context_);
            error = s ? QueryError::cancelled() : s.take_error();
            return Step::Failed;
        }
        QueryStatus interrupted;
        piece_ = scan_.next([&] {
            interrupted = poll_interrupt(context_);
            return !interrupted.ok();
        });
        // time_ needs no reset, as a piece with changes begins with a time record.
        offset_ = 0;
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
