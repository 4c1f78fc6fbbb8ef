// sample: one row per edge of a clock, each signal's value at the edge.
#include <optional>

#include "ops/change_job.hpp"
#include "ops/tables/columns.hpp"
#include "ops/tables/tables.hpp"
#include "scan/body_scan.hpp"

namespace wavescan::ops::tables {

using support::err;

namespace {

// A batch closes once either limit is reached. The limits are checked between pieces of the scan
// and a piece is applied whole, so a batch can exceed both.
constexpr std::int64_t rows_per_batch = 64 * 1024;
constexpr std::size_t bytes_per_batch = 64 * 1024 * 1024;

// What a stream reads while it runs. Streams keep a reference to it, so it must outlive them.
struct SampleRequest final : TableRequest {
    opened::SourceRef source;
    scan::ResolvedSignals resolved;  // the signals, then the clock
    std::vector<std::string> signals;
    // Two columns may share a slot, and a column may share the clock's, when the same signal is
    // requested twice.
    std::vector<std::uint32_t> column_slots;  // per signal
    std::uint32_t clock_slot = 0;
    Edge edge = Edge::Rising;
    bool at_step_end = false;
    TimeBounds window;

    std::unique_ptr<TableStream> stream(const scan::CallContext& context) const override;
};

// The level of a clock's value: 0, 1, or neither (x, z, any other value).
enum class Level : std::uint8_t { Low, High, Other };

// A number above 1 is neither level, so a clock going from 0 to 2 makes no rising edge. A scalar's
// text must hold at least one character.
Level level_of(const values::ValueView& value) {
    switch (value.kind) {
        case values::ValueKind::Scalar:
            return value.text[0] == '0' ? Level::Low : value.text[0] == '1' ? Level::High : Level::Other;
        case values::ValueKind::Binary:
            return value.number == 0 ? Level::Low : value.number == 1 ? Level::High : Level::Other;
        default: return Level::Other;
    }
}

// What a slot holds: its value now, and the value it held before the time
// step of its last change. A step is named by its place in the body (its
// count from the body's start, from 1), not by its time: where times go
// back, one time may name several steps.
struct SlotState {
    values::HeldValue current;
    // Means something only while changed_in is the step under way; otherwise it is left from an
    // older step and is not read.
    values::HeldValue before;
    std::uint64_t changed_in = 0;  // the step of the last change; 0: none
};

// Pulls pieces of the scan and replays their changes in order. Edges are only counted as they are
// met, and their rows are written when the time step ends, because other signals may still change
// in that step after the clock does. The step under way is kept in members, so it may span several
// pieces and several batches.
class SampleStream final : public TableStream {
public:
    SampleStream(const SampleRequest& request, const scan::CallContext& context)
        : request_(request), context_(context), states_(request.resolved.names.size()),
          values_(request.signals.size()) {}

    void schema(ArrowSchema* out) const override {
        std::vector<FieldSpec> fields;
        fields.push_back({"time", "L", false, {}});
        for (const std::string& name : request_.signals) fields.push_back({name, "u", true, {}});
        export_schema(fields, out);
    }

    support::Status<support::AppError> next(ArrowArray* out) override {
        // Also the state after a failure, so a call following an error reports the end.
        if (ended_ && rows_ == 0) {
            out->release = nullptr;
            return {};
        }
        if (!scan_ && !ended_) {
            // The scan starts at the body's start: a value held at the window's
            // start was set before it.
            const scan::Window window{0, request_.window.end.value_or(UINT64_MAX)};
            auto scan = scan::BodyScan<ChangeJob>::start(request_.source, context_, {&request_.resolved.slots, window},
                                                          ChangeJob(request_.resolved.slots.size()));
            if (!scan) return fail(scan.take_error());
            scan_ = scan.take();
        }
        while (!ended_ && rows_ < rows_per_batch && bytes() < bytes_per_batch) {
            auto piece = scan_->next();
            if (!piece) return fail(piece.take_error());
            if (!piece.value()) {
                // No later change will close the last step, so it is closed here.
                end_step();
                ended_ = true;
                scan_.reset();
                break;
            }
            apply(piece.value()->out);
        }
        if (rows_ == 0) {
            out->release = nullptr;
            return {};
        }
        std::vector<ArrowArray> columns(1 + values_.size());
        time_.finish(&columns[0]);
        for (std::size_t i = 0; i < values_.size(); ++i) values_[i].finish(&columns[1 + i]);
        finish_batch(rows_, columns, out);
        rows_ = 0;
        return {};
    }

private:
    // Counts only the text of the values, not times, offsets or bitmaps.
    std::size_t bytes() const {
        std::size_t total = 0;
        for (const TextColumn& column : values_) total += column.bytes();
        return total;
    }

    // Ends the stream and drops the pending rows: the columns are finished into a throwaway batch
    // that is released at once. Its length of 0 is seen by no consumer.
    support::Status<support::AppError> fail(support::AppError error) {
        ended_ = true;
        scan_.reset();
        std::vector<ArrowArray> columns(1 + values_.size());
        time_.finish(&columns[0]);
        for (std::size_t i = 0; i < values_.size(); ++i) values_[i].finish(&columns[1 + i]);
        ArrowArray dropped{};
        finish_batch(0, columns, &dropped);
        dropped.release(&dropped);
        rows_ = 0;
        return err(std::move(error));
    }

    // Applies a piece's changes in order, writing the rows of each time
    // step that ends.
    void apply(const values::PackedChanges& changes) {
        std::size_t offset = 0;
        values::PackedChanges::Change change;
        while (changes.read(offset, change)) {
            // The count is tested too because the first change may come at time 0, which step_
            // already holds. Times 10, 20, 10 make three steps.
            if (step_number_ == 0 || change.time != step_) {
                // Must run before step_ and step_number_ move on, since it writes rows with both.
                end_step();
                step_ = change.time;
                ++step_number_;
            }
            SlotState& state = states_[change.slot];
            // Only the first change in a step saves the old value. If a signal holds 5 and goes to
            // 6 and then 7 in one step, before stays 5.
            if (state.changed_in != step_number_) {
                if (state.current.empty()) {
                    state.before.clear();
                } else {
                    state.before = state.current;
                }
                state.changed_in = step_number_;
            }
            if (change.slot == request_.clock_slot) {
                // The clock's first value is no edge, even when it is 1. The old level must be
                // read before assign replaces it.
                const bool had = !state.current.empty();
                const Level from = had ? level_of(state.current.view()) : Level::Other;
                state.current.assign(change);
                const Level to = level_of(state.current.view());
                // Edges add up within a step: 0, 1, 0, 1 at one time counts two rising edges, or
                // three with Edge::Both.
                if (had && is_edge(from, to)) ++edges_;
            } else {
                state.current.assign(change);
            }
        }
    }

    // A change from x to 1 rises and from x to 0 falls, but from 1 to x is neither. At most one of
    // the two holds, so Both counts a change once.
    bool is_edge(Level from, Level to) const {
        const bool rising = to == Level::High && from != Level::High;
        const bool falling = to == Level::Low && from != Level::Low;
        switch (request_.edge) {
            case Edge::Rising: return rising;
            case Edge::Falling: return falling;
            case Edge::Both: return rising || falling;
        }
        return false;
    }

    // Writes a row for each edge of the step that ends.
    void end_step() {
        const std::uint64_t edges = edges_;
        // Cleared before the early return, so that edges ahead of the window are not carried into
        // a later step.
        edges_ = 0;
        // Steps before the window's start give no rows, yet their changes have updated the states.
        // The window's end is left to the scan.
        if (edges == 0 || step_ < request_.window.start.value_or(0)) return;
        // Two edges in one step give two rows alike.
        for (std::uint64_t e = 0; e < edges; ++e) {
            time_.append(step_);
            for (std::size_t i = 0; i < values_.size(); ++i) {
                const SlotState& state = states_[request_.column_slots[i]];
                const bool changed_now = state.changed_in == step_number_;
                // If the clock and a signal both change at 10, the signal from a to b, the row
                // shows a, or b with at_step_end. A signal last changed at 8 shows its current
                // value either way.
                const values::HeldValue& value = !request_.at_step_end && changed_now ? state.before : state.current;
                // Also true when the signal's first change ever falls in this step and the value
                // before it is wanted.
                if (value.empty()) {
                    values_[i].append_null();
                } else {
                    // Written straight into the column's bytes, which end_value then closes as one
                    // row.
                    values::append_display_text(value.view(), values_[i].data());
                    values_[i].end_value(true);
                }
            }
            ++rows_;
        }
    }

    const SampleRequest& request_;
    scan::CallContext context_;
    std::unique_ptr<scan::BodyScan<ChangeJob>> scan_;
    bool ended_ = false;
    std::vector<SlotState> states_;
    std::uint64_t step_ = 0;         // the time of the step under way
    std::uint64_t step_number_ = 0;  // its place in the body; 0 before the first
    // Clock edges of the step under way, not yet written as rows.
    std::uint64_t edges_ = 0;
    // Rows written since the last batch was handed over.
    std::int64_t rows_ = 0;
    FixedColumn<std::uint64_t> time_;
    std::vector<TextColumn> values_;
};

std::unique_ptr<TableStream> SampleRequest::stream(const scan::CallContext& context) const {
    return std::make_unique<SampleStream>(*this, context);
}

}  // namespace

OpResult<std::unique_ptr<TableRequest>> sample_table(const std::string& path, const std::vector<std::string>& signals,
                                                     const std::string& clock, Edge edge, bool at_step_end,
                                                     TimeBounds window, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    std::vector<std::string> requested = signals;
    // Last in the list, so the clock's position equals signals.size().
    requested.push_back(clock);
    auto resolved = scan::resolve_signals(source.value()->header.catalog, requested);
    if (!resolved) return err(resolved.take_error());
    auto request = std::make_unique<SampleRequest>();
    request->source = source.take();
    request->resolved = resolved.take();
    request->signals = signals;
    request->column_slots.resize(signals.size());
    // Turns names grouped by slot into a slot per position. With signals a and b and clock c,
    // positions 0 and 1 fill column_slots and position 2 sets clock_slot. A clock that is also a
    // signal has both positions under one slot.
    for (std::uint32_t slot = 0; slot < request->resolved.names.size(); ++slot) {
        for (const scan::RequestedName& name : request->resolved.names[slot]) {
            if (name.position < signals.size()) {
                request->column_slots[static_cast<std::size_t>(name.position)] = slot;
            } else {
                request->clock_slot = slot;
            }
        }
    }
    request->edge = edge;
    request->at_step_end = at_step_end;
    request->window = window;
    return std::unique_ptr<TableRequest>(std::move(request));
}

}  // namespace wavescan::ops::tables
