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
    std::vector<std::int32_t> dictionary_index;      // per position in the request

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

    // Appends a piece's rows; returns how many.
    std::int64_t append(const query::PackedChanges& changes) {
        std::int64_t rows = 0;
        RowBatch(changes, request_.resolved.names).for_each(
            [&](const query::RequestedName& name, std::uint64_t time, const query::ValueView& value) {
                signal_.append(request_.dictionary_index[static_cast<std::size_t>(name.position)]);
                time_.append(time);
                query::append_display_text(value, value_.data());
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
            });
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
    for (const std::string& name : signals) {
        auto [it, inserted] = seen.try_emplace(name, static_cast<std::int32_t>(request->dictionary.size()));
        if (inserted) request->dictionary.push_back(name);
        request->dictionary_index.push_back(it->second);
    }
    return std::unique_ptr<TableRequest>(std::move(request));
}

}  // namespace wavescan::ops::tables
