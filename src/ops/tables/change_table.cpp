// extract_table: extract's rows as Arrow record batches.
#include <charconv>
#include <unordered_map>

#include "ops/tables/columns.hpp"
#include "ops/tables/tables.hpp"
#include "scan/body_scan.hpp"
#include "values/held_before.hpp"
#include "values/initial_values.hpp"

namespace wavescan::ops::tables {

using support::err;

namespace {

// The opened source and the resolved names of a change table.
struct ChangeRequest final : TableRequest {
    opened::SourceRef source;
    scan::ResolvedSignals resolved;
    TimeBounds window;
    bool initial_column = false;  // the initial column was asked for
    bool keep_before = false;     // and there is a start: the scan keeps the changes before it
    std::vector<std::string> dictionary;             // distinct requested names, in order of first request
    // The rows of a change of slot s are those of names[slot_begin[s]] up
    // to names[slot_begin[s + 1]], in request order.
    struct NameRow {
        std::int32_t dictionary_index;
        std::uint32_t width;
    };
    std::vector<std::uint32_t> slot_begin;
    std::vector<NameRow> names;

    std::unique_ptr<TableStream> stream(const scan::CallContext& context) const override;
};

// The uint64 of a logic value of only 0 and 1 digits, of a signal declared
// at most 64 bits wide; false for any other value.
bool logic_number(const values::ValueView& value, std::uint32_t width, std::uint64_t& out) {
    if (value.kind == values::ValueKind::Scalar) {
        if (value.text[0] != '0' && value.text[0] != '1') return false;
        out = value.text[0] == '1' ? 1 : 0;
        return true;
    }
    if (value.kind != values::ValueKind::Binary || width > 64 || (value.number >> 64) != 0) return false;
    out = static_cast<std::uint64_t>(value.number);
    return true;
}

// The rows of one piece of the scan, as columns: built on the thread that
// scans the piece, handed over by the consumer, which moves them out.
struct ChangeColumns {
    FixedColumn<std::int32_t> signal;  // indices into the request's dictionary
    FixedColumn<std::uint64_t> time;
    TextColumn value;
    FixedColumn<std::uint64_t> value_uint;
    FixedColumn<double> value_real;
    FlagColumn initial;  // only where the request asks for it
    std::int64_t rows = 0;
    // The changes before the window's start, read before the chunk's first
    // change inside it, each signal's last one (see values::HeldBefore): they
    // tell what each signal held when the window opened.
    values::PackedChanges before;

    void clear() noexcept {
        signal.clear();
        time.clear();
        value.clear();
        value_uint.clear();
        value_real.clear();
        initial.clear();
        rows = 0;
        before.clear();
    }
    // Appends other's rows (not its changes before the start).
    void append_from(const ChangeColumns& other) {
        signal.append_from(other.signal);
        time.append_from(other.time);
        value.append_from(other.value);
        value_uint.append_from(other.value_uint);
        value_real.append_from(other.value_real);
        initial.append_from(other.initial);
        rows += other.rows;
    }
};

// Appends a row for every requested name of slot: its change to value at
// time, or the value it held at the window's start where initial.
[[gnu::always_inline]] inline void append_rows(const ChangeRequest& request, std::uint64_t time, std::uint32_t slot,
                                               const values::ValueView& value, bool initial, ChangeColumns& out) {
    const std::uint32_t end = request.slot_begin[slot + 1];
    for (std::uint32_t i = request.slot_begin[slot]; i != end; ++i) {
        const ChangeRequest::NameRow& name = request.names[i];
        out.signal.append(name.dictionary_index);
        out.time.append(time);
        // Scalars and small numbers are one character.
        if (value.kind == values::ValueKind::Scalar) {
            out.value.data().push_back(value.text[0]);
        } else if (value.kind == values::ValueKind::Binary && (value.number >> 64) == 0) {
            // Numbers of up to 64 bits, with std::to_chars' two digits a step.
            char digits[20];
            const auto done = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(value.number));
            out.value.data().append(digits, static_cast<std::size_t>(done.ptr - digits));
        } else {
            values::append_display_text(value, out.value.data());
        }
        out.value.end_value(true);
        std::uint64_t number = 0;
        if (logic_number(value, name.width, number)) {
            out.value_uint.append(number);
        } else {
            out.value_uint.append_null();
        }
        if (value.kind == values::ValueKind::Real) {
            out.value_real.append(value.real);
        } else {
            out.value_real.append_null();
        }
        if (request.initial_column) out.initial.append(initial);
        ++out.rows;
    }
}

// Rows of a piece: a piece this full is handed over as a batch of its own.
constexpr std::int64_t rows_per_piece = 16 * 1024;
// Value bytes of a piece, at most as far as a change allows.
constexpr std::size_t bytes_per_piece = 16 * 1024 * 1024;

// The kernel's job of a change table: each kept change becomes a row for
// every requested name of its code, written into the piece's columns.
class ColumnsJob {
public:
    using Output = ChangeColumns;
    static constexpr bool every_change = false;

    explicit ColumnsJob(const ChangeRequest& request) : request_(&request) {}

    // Empties a piece and makes room for its rows at once: the columns of
    // a piece handed over left with its batch, and growing step by step
    // would copy them again and again.
    void clear(Output& out) const {
        out.clear();
        constexpr auto room = static_cast<std::size_t>(rows_per_piece + rows_per_piece / 8);
        out.signal.reserve(room);
        out.time.reserve(room);
        out.value.reserve(room);
        out.value.data().reserve(4 * room);
        out.value_uint.reserve(room);
        out.value_real.reserve(room);
    }
    bool full(const Output& out) const { return out.rows >= rows_per_piece || out.value.bytes() >= bytes_per_piece; }

    struct Chunk {
        explicit Chunk(const ColumnsJob& job)
            : request(job.request_), held(job.request_->resolved.slots.size(), job.request_->keep_before) {}

        void change(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd, Output& out) {
            held.inside(out.before);
            append_rows(*request, time, slot, values::view_of(cmd, scratch), false, out);
        }
        void before(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd, Output&) {
            held.before(time, slot, cmd);
        }
        void end_piece(Output& out) { held.end_piece(out.before); }

        const ChangeRequest* request;
        values::BeforeWindow held;
        std::string scratch;
    };

private:
    const ChangeRequest* request_;
};

class ChangeStream final : public TableStream {
public:
    ChangeStream(const ChangeRequest& request, const scan::CallContext& context)
        : request_(request),
          context_(context),
          dictionary_(request.dictionary),
          held_(request.keep_before ? request.resolved.slots.size() : 0) {}

    void schema(ArrowSchema* out) const override {
        std::vector<FieldSpec> fields{{"signal", "i", false, "u"},
                                      {"time", "L", false, {}},
                                      {"value", "u", false, {}},
                                      {"value_uint", "L", true, {}},
                                      {"value_real", "g", true, {}}};
        if (request_.initial_column) fields.push_back({"initial", "b", false, {}});
        export_schema(fields, out);
    }

    support::Status<support::AppError> next(ArrowArray* out) override {
        if (ended_ && gathered_.rows == 0) {
            out->release = nullptr;
            return {};
        }
        if (!scan_ && !ended_) {
            auto scan = scan::BodyScan<ColumnsJob>::start(
                request_.source, context_, {&request_.resolved.slots, request_.window.window()}, ColumnsJob(request_));
            if (!scan) return fail(scan.take_error());
            scan_ = scan.take();
        }
        while (!ended_) {
            auto piece = scan_->next();
            if (!piece) return fail(piece.take_error());
            if (!piece.value()) {
                ended_ = true;
                scan_.reset();
                if (request_.keep_before && !held_.opened()) open_window();
                break;
            }
            // The piece is the consumer's until the next call of next(): its
            // columns are moved out, and the piece is cleared when reused.
            ChangeColumns& columns = const_cast<ChangeColumns&>(piece.value()->out);
            if (request_.keep_before && !held_.opened()) {
                held_.hold_before(columns.before, *request_.window.start);
                // The piece's changes before the start were read before its first row.
                if (columns.rows != 0) open_window();
            }
            if (columns.rows == 0) continue;
            if (gathered_.rows == 0 && columns.rows >= rows_per_piece / 4) {
                hand_over(columns, out);
                return {};
            }
            // Small pieces (a chunk's last, or tiny chunks) are gathered into one batch.
            gathered_.append_from(columns);
            if (gathered_.rows >= rows_per_piece) break;
        }
        if (gathered_.rows == 0) {
            out->release = nullptr;
            return {};
        }
        hand_over(gathered_, out);
        return {};
    }

private:
    // Opens the window: the values held at its start go first, as rows of their own.
    void open_window() {
        values::PackedChanges opening;
        held_.open(*request_.window.start, opening);
        std::size_t offset = 0;
        values::PackedChanges::Change change;
        while (opening.read(offset, change)) {
            append_rows(request_, change.time, change.slot, change.value(), true, gathered_);
        }
    }

    support::Status<support::AppError> fail(support::AppError error) {
        ended_ = true;
        scan_.reset();
        // The rows gathered are not a result.
        gathered_.clear();
        return err(std::move(error));
    }

    // Hands the columns over as a batch, leaving them empty.
    void hand_over(ChangeColumns& columns, ArrowArray* out) const {
        const std::int64_t rows = columns.rows;
        std::vector<ArrowArray> arrays(request_.initial_column ? 6 : 5);
        dictionary_.finish(columns.signal, &arrays[0]);
        columns.time.finish(&arrays[1]);
        columns.value.finish(&arrays[2]);
        columns.value_uint.finish(&arrays[3]);
        columns.value_real.finish(&arrays[4]);
        if (request_.initial_column) columns.initial.finish(&arrays[5]);
        columns.rows = 0;
        finish_batch(rows, arrays, out);
    }

    const ChangeRequest& request_;
    scan::CallContext context_;
    std::unique_ptr<scan::BodyScan<ColumnsJob>> scan_;
    bool ended_ = false;
    DictionaryColumn dictionary_;
    ChangeColumns gathered_;
    values::InitialValues held_;
};

std::unique_ptr<TableStream> ChangeRequest::stream(const scan::CallContext& context) const {
    return std::make_unique<ChangeStream>(*this, context);
}

}  // namespace

OpResult<std::unique_ptr<TableRequest>> change_table(const std::string& path, const std::vector<std::string>& signals,
                                                     TimeBounds window, bool initial, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    auto resolved = scan::resolve_signals(source.value()->header.catalog, signals);
    if (!resolved) return err(resolved.take_error());
    auto request = std::make_unique<ChangeRequest>();
    request->source = source.take();
    request->resolved = resolved.take();
    request->window = window;
    request->initial_column = initial;
    request->keep_before = initial && window.start.value_or(0) > 0;
    std::unordered_map<std::string, std::int32_t> seen;
    std::vector<std::int32_t> dictionary_index;  // per position in the request
    for (const std::string& name : signals) {
        auto [it, inserted] = seen.try_emplace(name, static_cast<std::int32_t>(request->dictionary.size()));
        if (inserted) request->dictionary.push_back(name);
        dictionary_index.push_back(it->second);
    }
    for (const std::vector<scan::RequestedName>& names : request->resolved.names) {
        request->slot_begin.push_back(static_cast<std::uint32_t>(request->names.size()));
        for (const scan::RequestedName& name : names) {
            request->names.push_back({dictionary_index[static_cast<std::size_t>(name.position)], name.width});
        }
    }
    request->slot_begin.push_back(static_cast<std::uint32_t>(request->names.size()));
    return std::unique_ptr<TableRequest>(std::move(request));
}

}  // namespace wavescan::ops::tables
