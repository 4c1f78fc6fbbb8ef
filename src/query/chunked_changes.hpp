// The changes of a body scanned in chunks by worker threads, handed out in
// file order as one pass from the body's start would find them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "opened/opened_source.hpp"
#include "query/body_scanner.hpp"
#include "query/context.hpp"
#include "query/resolution.hpp"
#include "scan/chunked_scan.hpp"
#include "support/file.hpp"

namespace wavescan::query {

// The changes of a piece, packed into bytes: the consumer reads a few
// bytes per change in one run instead of a value object each, which keeps
// the traffic between the workers' cores and the consumer's small.
// Records: a time (tag, 8 bytes), or a change (tag, the address of its
// requested names, its value: one character, 8 or 16 integer bytes, 8 real
// bytes, or a 4-byte length and the text).
class PackedChanges {
public:
    enum Tag : char { Time, Char, Integer64, Integer128, RealValue, TextValue };

    void clear() {
        bytes_.clear();
        has_time_ = false;
    }
    std::size_t size() const noexcept { return bytes_.size(); }

    // Appends a change of the names at the given time.
    void add(std::uint64_t time, const std::vector<RequestedSignal>* names, const QueryValue& value);

    // Reads the change at offset into out, moving offset past it; false at the end.
    bool read(std::size_t& offset, std::uint64_t& time, ValueChange& out) const;

private:
    template <class T>
    void put(const T& v) {
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <class T>
    T get(std::size_t& offset) const {
        T v;
        std::memcpy(&v, bytes_.data() + offset, sizeof v);
        offset += sizeof v;
        return v;
    }

    std::string bytes_;
    bool has_time_ = false;
    std::uint64_t time_ = 0;
};

// What the workers look for: changes of the requested codes inside the
// window, up to the first time past its end.
class ChangeJob {
public:
    using Output = PackedChanges;

    ChangeJob(TimeWindow window, QueryContext context, const ResolvedSignals& signals)
        : window_(window), context_(std::move(context)), signals_(&signals) {}

    void clear(Output& out) const { out.clear(); }
    bool full(const Output& out) const { return out.size() >= bytes_per_piece; }

    // Packed bytes of one piece: the consumer starts on a chunk's changes
    // before the chunk is read to its end, and unconsumed changes stay small.
    static constexpr std::size_t bytes_per_piece = 256 * 1024;

    // The scan of one chunk: its current time, and the requested codes.
    class Chunk {
    public:
        explicit Chunk(const ChangeJob& job)
            : job_(job),
              small_(job.signals_->small_codes()),
              large_(job.signals_->has_large_codes()),
              start_(job.window_.start.value_or(0)),
              end_(job.window_.end.value_or(UINT64_MAX)) {}

        scan::Take take(const vcd::Command& cmd, Output& out) {
            switch (cmd.kind) {
                case vcd::CommandKind::Timestamp:
                    now_ = cmd.time;
                    if (may_interrupt(job_.context_) && !check_interrupt(job_.context_)) return scan::Take::Interrupt;
                    return now_ > end_ ? scan::Take::Stop : scan::Take::Continue;
                case vcd::CommandKind::ScalarChange:
                case vcd::CommandKind::VectorChange:
                case vcd::CommandKind::RealChange:
                case vcd::CommandKind::StringChange: {
                    const std::vector<RequestedSignal>* names = requested(cmd.id);
                    if (!names || now_ < start_ || now_ > end_) return scan::Take::Continue;
                    convert_change(cmd, value_);
                    out.add(now_, names, value_);
                    return scan::Take::Continue;
                }
                default: return scan::Take::Continue;
            }
        }

        bool interrupted() const { return !check_interrupt(job_.context_).ok(); }

    private:
        const std::vector<RequestedSignal>* requested(std::uint64_t code) const {
            if (code < small_.size()) return small_[code] < 0 ? nullptr : &job_.signals_->group(small_[code]);
            return large_ ? job_.signals_->find(code) : nullptr;
        }

        const ChangeJob& job_;
        std::span<const std::int32_t> small_;
        bool large_;
        std::uint64_t start_;
        std::uint64_t end_;
        std::uint64_t now_ = 0;
        QueryValue value_;
    };

private:
    TimeWindow window_;
    QueryContext context_;
    const ResolvedSignals* signals_;
};

// The change source of a scanner whose body is read by worker threads.
class ChunkedChanges {
public:
    // How a request for the next change ended.
    enum class Step : std::uint8_t { Change, End, Failed };

    // Starts the workers on file, a handle verified against source.
    ChunkedChanges(TimeWindow window, const QueryContext& context, opened::SourceRef source, support::File file,
                   ResolvedSignals signals);

    // Moves the next change into out (Change), or reports the end of the
    // body or of the window (End), or an error in error (Failed).
    Step next(ValueChange& out, std::optional<QueryError>& error);

    // Stops the workers and waits for them: the scan has ended.
    void stop() { scan_.stop(); }

    // Proves the file through the workers' handle and through a fresh one.
    support::Status<support::IoError> verify() { return opened::verify_handle_and_path(*source_, file_); }

private:
    QueryContext context_;
    opened::SourceRef source_;
    support::File file_;
    ResolvedSignals signals_;
    scan::ChunkedScan<ChangeJob> scan_;
    scan::ChunkedScan<ChangeJob>::Piece* piece_ = nullptr;
    std::size_t offset_ = 0;  // of the next change in piece_
    std::uint64_t time_ = 0;  // of the last time read from piece_
};

}  // namespace wavescan::query
