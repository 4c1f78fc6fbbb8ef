// The scan of one opened source's body for a job: on the calling thread, or
// by worker threads, its pieces handed to the caller in file order either
// way. The end is reported only after the file was verified again.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "opened/body_reader.hpp"
#include "opened/body_source.hpp"
#include "opened/opened_source.hpp"
#include "scan/context.hpp"
#include "scan/source_check.hpp"
#include "scan/chunked_scan.hpp"
#include "scan/sequential_scan.hpp"
#include "vcd/parse_error.hpp"

namespace wavescan::scan {

// Where a scan's kernel runs.
enum class ScanPlace : std::uint8_t {
    Auto,     // on worker threads where the settings and the body's size call for them
    Workers,  // on worker threads always (at least one), never on the calling thread
};

// What a scan proves when it ends.
enum class EndCheck : std::uint8_t {
    HandleAndPath,  // the file it read, and the file now at the source's path through a fresh handle
    Handle,         // the file it read only: the caller proves the path once for all its scans
};

// A running scan of one body.
template <class Job>
class BodyScan {
public:
    using Piece = scan::JobPiece<Job>;

    // Reopens the source, proves it against its identity and starts the
    // scan of what filter keeps; the context's cancel flag cancels it.
    // Throws std::bad_alloc when the system refuses a thread.
    static support::Result<std::unique_ptr<BodyScan>, support::AppError> start(opened::SourceRef source,
                                                                                 const CallContext& context,
                                                                                 scan::ScanFilter filter, Job job,
                                                                                 ScanPlace place = ScanPlace::Auto,
                                                                                 EndCheck end_check = EndCheck::HandleAndPath);

    BodyScan(const BodyScan&) = delete;
    BodyScan& operator=(const BodyScan&) = delete;
    ~BodyScan() { stop(); }

    // Returns the next piece in file order, kept until the next call; null
    // once the scan has ended and the file was verified; or the error that
    // ended the scan (a syntax or read error of the body, a failed
    // verification, or the cancellation). After the end or an error it
    // returns null. A final piece's output comes before its error.
    support::Result<const Piece*, support::AppError> next();

    // Ends the scan early, when the caller has what it needs: stops the
    // workers and verifies the file.
    CallStatus finish();

    // Returns the last time the scan read when it ended (0 before any), and
    // whether it ended at the end of the body rather than past the window.
    std::uint64_t last_time() const noexcept { return last_time_; }
    bool read_to_end() const noexcept { return read_to_end_; }

private:
    BodyScan(opened::SourceRef source, const CallContext& context, EndCheck end_check)
        : source_(std::move(source)), context_(context), end_check_(end_check) {}

    support::Result<const Piece*, support::AppError> fail(support::AppError e) {
        stop();
        done_ = true;
        return support::err(std::move(e));
    }
    // Stops the reads first, so that no worker waits for decoded bytes.
    void stop() {
        if (stream_) stream_->stop();
        if (reader_) reader_->stop();
        if (chunked_) chunked_->stop();
    }
    // Returns the error a failed scan reports. The file is proved first:
    // changed bytes on disk read as damaged data or text, and a file changed
    // while it was read fails as such. Then text that does not parse is
    // blamed only when the compressed data it came from passes its
    // checksums: damaged data fails as gzip -t says.
    support::AppError failure_of(const vcd::ParseError& error) {
        std::optional<support::IoError> damaged;
        if (error.kind() != vcd::ParseError::Kind::Io) {
            auto checked = reader_ ? reader_->check_decoded() : stream_->check_decoded();
            if (!checked) damaged = checked.take_error();
        }
        stop();
        if (auto s = poll_interrupt(context_); !s) return s.take_error();
        auto verified = verify_between_checks(context_, [this] { return verify(); });
        if (!verified) return verified.take_error();
        return damaged ? support::AppError::io(*damaged) : vcd::body_error(error, source_->header.lines);
    }
    // Proves the file through the scan's handle, then, as the end check
    // says, through a fresh one.
    support::Status<support::IoError> verify() {
        const bool and_path = end_check_ == EndCheck::HandleAndPath;
        if (!chunked_) return reader_->verify(and_path);
        return and_path ? opened::verify_handle_and_path(*source_, stream_->file())
                        : opened::verify_handle(*source_, stream_->file());
    }

    // Starts workers over the body's (decoded) bytes.
    support::Status<support::AppError> start_workers(const scan::ScanFilter& filter, Job job);

    opened::SourceRef source_;
    CallContext context_;
    EndCheck end_check_;
    std::unique_ptr<opened::BodyReader> reader_;       // on the calling thread
    std::unique_ptr<scan::SequentialScan<Job>> sequential_;
    std::unique_ptr<source::ByteSource> stream_;       // the workers' bytes
    std::unique_ptr<scan::ChunkedScan<Job>> chunked_;  // after stream_: stopped before it closes
    const Piece* last_ = nullptr;
    bool done_ = false;
    std::uint64_t last_time_ = 0;
    bool read_to_end_ = false;
};

template <class Job>
support::Result<std::unique_ptr<BodyScan<Job>>, support::AppError> BodyScan<Job>::start(opened::SourceRef source,
                                                                                      const CallContext& context,
                                                                                      scan::ScanFilter filter, Job job,
                                                                                      ScanPlace place,
                                                                                      EndCheck end_check) {
    if (auto s = check_interrupt(context); !s) return support::err(s.take_error());
    std::unique_ptr<BodyScan> scan(new BodyScan(std::move(source), context, end_check));
    filter.cancel = &scan->context_.cancel->requested;
    const identity::SourceIdentity& identity = scan->source_->header.identity;
    const bool plain = identity.compression == source::Compression::None;
    // A compressed body's decoded size is known only at its end: it is read
    // by workers whenever there are threads for them.
    const bool workers = place == ScanPlace::Workers ||
                         (plain ? context.scan.parallel_for(identity.size - identity.body_offset)
                                : context.scan.threads > 1);
    if (workers) {
        if (auto s = scan->start_workers(filter, std::move(job)); !s) return support::err(s.take_error());
        return scan;
    }
    auto reader = opened::BodyReader::open(scan->source_, opened::body_buffer_size, context.scan.threads, context.poll);
    if (!reader) return support::err(support::AppError::io(reader.take_error()));
    scan->reader_ = reader.take();
    scan->sequential_ = std::make_unique<scan::SequentialScan<Job>>(scan->reader_->parser(), filter, std::move(job));
    return scan;
}

template <class Job>
support::Status<support::AppError> BodyScan<Job>::start_workers(const scan::ScanFilter& filter, Job job) {
    const identity::SourceIdentity& identity = source_->header.identity;
    auto stream = opened::open_body_source(*source_, opened::body_decoding(context_.scan.threads, context_.poll));
    if (!stream) return support::err(support::AppError::io(stream.take_error()));
    stream_ = stream.take();
    // A plain body's chunks are sized by its length; a decoded one's is unknown.
    const scan::ScanSettings settings = stream_->holds_bytes()
                                            ? context_.scan
                                            : context_.scan.for_body(identity.size - identity.body_offset);
    chunked_ = std::make_unique<scan::ChunkedScan<Job>>(*stream_, identity.body_offset, settings, filter,
                                                        std::move(job));
    return {};
}

template <class Job>
support::Result<const typename BodyScan<Job>::Piece*, support::AppError> BodyScan<Job>::next() {
    if (done_) return static_cast<const Piece*>(nullptr);
    if (last_ && last_->end == scan::PieceEnd::Final) {
        last_time_ = last_->last_time;
        switch (last_->reason) {
            case scan::FinalReason::EndOfData:
            case scan::FinalReason::Stopped:
                read_to_end_ = last_->reason == scan::FinalReason::EndOfData;
                if (auto s = finish(); !s) return support::err(s.take_error());
                return static_cast<const Piece*>(nullptr);
            case scan::FinalReason::Failed: return fail(failure_of(*last_->error));
            case scan::FinalReason::Interrupted: break;
        }
        auto s = check_interrupt(context_);
        return fail(s ? support::AppError::cancelled() : s.take_error());
    }
    bool interrupted = false;
    auto ask = [&] {
        interrupted = !poll_interrupt(context_).ok();
        return interrupted;
    };
    last_ = chunked_ ? chunked_->next(ask) : sequential_->next(ask);
    if (!last_) return fail(support::AppError::cancelled());
    if (auto s = poll_interrupt(context_); !s) return fail(s.take_error());
    return last_;
}

template <class Job>
CallStatus BodyScan<Job>::finish() {
    if (done_) return {};
    done_ = true;
    // Workers may still be reading ahead past the end: nothing needs them now.
    stop();
    return verify_between_checks(context_, [this] { return verify(); });
}

}  // namespace wavescan::scan
