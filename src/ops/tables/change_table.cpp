// extract_table: extract's rows as Arrow record batches.
#include <unordered_map>

#include "ops/change_job.hpp"
#include "ops/tables/columns.hpp"
#include "ops/tables/tables.hpp"
#include "query/body_scan.hpp"

namespace wavescan::ops::tables {

using support::err;

namespace {

// Rows of one batch, at least: a batch ends with the piece that reaches it.
constexpr std::int64_t rows_per_batch = 64 * 1024;
// Value bytes of one batch, at most as far as a piece allows: far below
// the 2 GiB that 32-bit offsets reach.
constexpr std::size_t bytes_per_batch = 64 * 1024 * 1024;

// The opened source and the resolved names of a change table.
struct ChangeRequest final : TableRequest {
    opened::SourceRef source;
    query::ResolvedSignals resolved;
    TimeBounds window;
    std::vector<std::string> dictionary;             // distinct requested names, in order of first request
    // The rows of a change of slot s are those of names[slot_begin[s]] up
    // to names[slot_begin[s + 1]], in request order.
    struct NameRow {
        std::int32_t dictionary_index;
        std::uint32_t width;
    };
    std::vector<std::uint32_t> slot_begin;
    std::vector<NameRow> names;

    std::unique_ptr<TableStream> stream(const query::QueryContext& context) const override;
};

// The uint64 of a logic value of only 0 and 1 digits, of a signal declared
// at most 64 bits wide; false for any other value.
bool logic_number(const query::ValueView& value, std::uint32_t width, std::uint64_t& out) {
    if (value.kind == query::ValueKind::Scalar) {
        if (value.text[0] != '0' && value.text[0] != '1') return false;
        out = value.text[0] == '1' ? 1 : 0;
        return true;
    }
    if (value.kind != query::ValueKind::Binary || width > 64 || (value.number >> 64) != 0) return false;
    out = static_cast<std::uint64_t>(value.number);
    return true;
}

class ChangeStream final : public TableStream {
public:
    ChangeStream(const ChangeRequest& request, const query::QueryContext& context)
        : request_(request), context_(context), signal_(request.dictionary) {}

    void schema(ArrowSchema* out) const override {
        export_schema({{"signal", "i", false, "u"},
                       {"time", "L", false, {}},
                       {"value", "u", false, {}},
                       {"value_uint", "L", true, {}},
                       {"value_real", "g", true, {}}},
                      out);
    }

    support::Status<support::AppError> next(ArrowArray* out) override {
        if (ended_) {
            out->release = nullptr;
            return {};
        }
        if (!scan_) {
            auto scan = query::BodyScan<ChangeJob>::start(request_.source, context_,
                                                          ChangeJob(request_.resolved.slots, request_.window.window(), context_));
            if (!scan) return fail(scan.take_error());
            scan_ = scan.take();
        }
        std::int64_t rows = 0;
        reserve();
        while (rows < rows_per_batch && value_.bytes() < bytes_per_batch) {
            auto piece = scan_->next();
            if (!piece) return fail(piece.take_error());
            if (!piece.value()) {
                ended_ = true;
                scan_.reset();
                break;
            }
            rows += append(piece.value()->out);
        }
        if (rows == 0) {
            out->release = nullptr;
            return {};
        }
        std::vector<ArrowArray> columns(5);
        signal_.finish(&columns[0]);
        time_.finish(&columns[1]);
        value_.finish(&columns[2]);
        value_uint_.finish(&columns[3]);
        value_real_.finish(&columns[4]);
        finish_batch(rows, columns, out);
        return {};
    }

private:
    support::Status<support::AppError> fail(support::AppError error) {
        ended_ = true;
        scan_.reset();
        // The rows of the batch under way are not a result.
        ArrowArray dropped{};
        std::vector<ArrowArray> columns(5);
        signal_.finish(&columns[0]);
        time_.finish(&columns[1]);
        value_.finish(&columns[2]);
        value_uint_.finish(&columns[3]);
        value_real_.finish(&columns[4]);
        finish_batch(0, columns, &dropped);
        dropped.release(&dropped);
        return err(std::move(error));
    }

    // Makes room for a batch's rows, most batches needing no more.
    void reserve() {
        constexpr auto rows = static_cast<std::size_t>(rows_per_batch + rows_per_batch / 2);
        signal_.reserve(rows);
        time_.reserve(rows);
        value_.reserve(rows);
        value_uint_.reserve(rows);
        value_real_.reserve(rows);
    }

    // Appends a piece's rows; returns how many.
    std::int64_t append(const query::PackedChanges& changes) {
        std::int64_t rows = 0;
        std::size_t offset = 0;
        query::PackedChanges::Change change;
        const std::uint32_t* slot_begin = request_.slot_begin.data();
        const ChangeRequest::NameRow* names = request_.names.data();
        while (changes.read(offset, change)) {
            const query::ValueView value = change.value();
            const std::uint64_t time = change.time;
            for (std::uint32_t i = slot_begin[change.slot]; i != slot_begin[change.slot + 1]; ++i) {
                const ChangeRequest::NameRow& name = names[i];
                signal_.append(name.dictionary_index);
                time_.append(time);
                // Scalars and small numbers are one character.
                if (value.kind == query::ValueKind::Scalar) {
                    value_.data().push_back(value.text[0]);
                } else if (value.kind == query::ValueKind::Binary && value.number < 10) {
                    value_.data().push_back(static_cast<char>('0' + static_cast<int>(value.number)));
                } else {
                    query::append_display_text(value, value_.data());
                }
                value_.end_value(true);
                std::uint64_t number = 0;
                if (logic_number(value, name.width, number)) {
                    value_uint_.append(number);
                } else {
                    value_uint_.append_null();
                }
                if (value.kind == query::ValueKind::Real) {
                    value_real_.append(value.real);
                } else {
                    value_real_.append_null();
                }
                ++rows;
            }
        }
        return rows;
    }

    const ChangeRequest& request_;
    query::QueryContext context_;
    std::unique_ptr<query::BodyScan<ChangeJob>> scan_;
    bool ended_ = false;
    DictionaryColumn signal_;
    FixedColumn<std::uint64_t> time_;
    TextColumn value_;
    FixedColumn<std::uint64_t> value_uint_;
    FixedColumn<double> value_real_;
};

std::unique_ptr<TableStream> ChangeRequest::stream(const query::QueryContext& context) const {
    return std::make_unique<ChangeStream>(*this, context);
}

}  // namespace

OpResult<std::unique_ptr<TableRequest>> change_table(const std::string& path, const std::vector<std::string>& signals,
                                                     TimeBounds window, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    auto resolved = query::resolve_signals(source.value()->header.catalog, signals);
    if (!resolved) return err(resolved.take_error());
    auto request = std::make_unique<ChangeRequest>();
    request->source = source.take();
    request->resolved = resolved.take();
    request->window = window;
    std::unordered_map<std::string, std::int32_t> seen;
    std::vector<std::int32_t> dictionary_index;  // per position in the request
    for (const std::string& name : signals) {
        auto [it, inserted] = seen.try_emplace(name, static_cast<std::int32_t>(request->dictionary.size()));
        if (inserted) request->dictionary.push_back(name);
        dictionary_index.push_back(it->second);
    }
    for (const std::vector<query::RequestedName>& names : request->resolved.names) {
        request->slot_begin.push_back(static_cast<std::uint32_t>(request->names.size()));
        for (const query::RequestedName& name : names) {
            request->names.push_back({dictionary_index[static_cast<std::size_t>(name.position)], name.width});
        }
    }
    request->slot_begin.push_back(static_cast<std::uint32_t>(request->names.size()));
    return std::unique_ptr<TableRequest>(std::move(request));
}

}  // namespace wavescan::ops::tables
