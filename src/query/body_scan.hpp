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
#include "query/context.hpp"
#include "query/source_check.hpp"
#include "scan/chunked_scan.hpp"
#include "scan/sequential_scan.hpp"
#include "support/file.hpp"
#include "vcd/parse_error.hpp"

namespace wavescan::query {

// Where a scan's kernel runs.
enum class ScanPlace : std::uint8_t {
    Auto,     // on worker threads where the settings and the body's size call for them
    Workers,  // on worker threads always (at least one), never on the calling thread
};

// A running scan of one body.
template <class Job>
class BodyScan {
public:
    using Piece = scan::JobPiece<Job>;

    // Reopens the source, proves it against its identity and starts the
    // scan. Throws std::bad_alloc when the system refuses a thread.
    static support::Result<std::unique_ptr<BodyScan>, support::AppError> start(opened::SourceRef source,
                                                                                 const QueryContext& context,
                                                                                 Job job,
                                                                                 ScanPlace place = ScanPlace::Auto);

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
    QueryStatus finish();

    // Returns the last time the scan read when it ended (0 before any), and
    // whether it ended at the end of the body rather than past the window.
    std::uint64_t last_time() const noexcept { return last_time_; }
    bool read_to_end() const noexcept { return read_to_end_; }

private:
    BodyScan(opened::SourceRef source, const QueryContext& context) : source_(std::move(source)), context_(context) {}

    support::Result<const Piece*, support::AppError> fail(support::AppError e) {
        stop();
        done_ = true;
        return support::err(std::move(e));
    }
    // Stops the decoding first, so that no worker waits for decoded bytes.
    void stop() {
        if (stream_) stream_->stop();
        if (reader_) reader_->stop_decoding();
        if (chunked_) chunked_->stop();
    }
    // Returns the error a failed scan reports. A compressed file is proved
    // first: changed bytes on disk decode to damaged data or text, and a
    // file changed while it was read fails as a plain one does. Then text
    // that does not parse is blamed only when the compressed data it came
    // from passes its checksums: damaged data fails as gzip -t says.
    support::AppError failure_of(const vcd::ParseError& error) {
        if (!source_->header.identity.decoded) return vcd::body_error(error);
        std::optional<support::IoError> damaged;
        if (error.kind() != vcd::ParseError::Kind::Io) {
            auto checked = reader_ ? reader_->check_decoded() : stream_->check_decoded();
            if (!checked) damaged = checked.take_error();
        }
        stop();
        if (auto s = poll_interrupt(context_); !s) return s.take_error();
        auto verified = verify_between_checks(context_, [this]() -> support::Status<support::IoError> {
            if (chunked_) return opened::verify_handle_and_path(*source_, workers_file());
            return reader_->verify_at_position();
        });
        if (!verified) return verified.take_error();
        return damaged ? support::AppError::io(*damaged) : vcd::body_error(error);
    }
    // Returns the workers' handle on the file.
    support::File& workers_file() noexcept { return stream_ ? stream_->file() : file_; }

    // Starts workers over the body of a plain file, or of a compressed one's decoded stream.
    support::Status<support::AppError> start_workers(Job job);

    opened::SourceRef source_;
    QueryContext context_;
    std::unique_ptr<opened::BodyReader> reader_;       // on the calling thread
    std::unique_ptr<scan::SequentialScan<Job>> sequential_;
    support::File file_;                               // the workers' handle on a plain file
    std::unique_ptr<source::ByteSource> stream_;       // the workers' decoded stream of a compressed one
    std::unique_ptr<scan::ChunkedScan<Job>> chunked_;  // after file_ and stream_: stopped before they close
    const Piece* last_ = nullptr;
    bool done_ = false;
    std::uint64_t last_time_ = 0;
    bool read_to_end_ = false;
};

template <class Job>
support::Result<std::unique_ptr<BodyScan<Job>>, support::AppError> BodyScan<Job>::start(opened::SourceRef source,
                                                                                      const QueryContext& context,
                                                                                      Job job, ScanPlace place) {
    if (auto s = check_interrupt(context); !s) return support::err(s.take_error());
    std::unique_ptr<BodyScan> scan(new BodyScan(std::move(source), context));
    const identity::SourceIdentity& identity = scan->source_->header.identity;
    const std::uint64_t body_bytes = identity.decoded ? 0 : identity.size - identity.body_offset;
    // A compressed body's decoded size is known only at its end: it is read
    // by workers whenever there are threads for them.
    const bool workers = place == ScanPlace::Workers ||
                         (identity.decoded ? context.scan.threads > 1 : context.scan.parallel_for(body_bytes));
    if (workers) {
        if (auto s = scan->start_workers(std::move(job)); !s) return support::err(s.take_error());
        return scan;
    }
    auto reader =
        opened::BodyReader::open(scan->source_, opened::body_buffer_size, context.scan.threads, context.poll);
    if (!reader) return support::err(support::AppError::io(reader.take_error()));
    scan->reader_ = reader.take();
    scan->sequential_ = std::make_unique<scan::SequentialScan<Job>>(scan->reader_->parser(), std::move(job));
    return scan;
}

template <class Job>
support::Status<support::AppError> BodyScan<Job>::start_workers(Job job) {
    const identity::SourceIdentity& identity = source_->header.identity;
    if (identity.decoded) {
        auto stream = opened::open_body_source(*source_, opened::body_decoding(context_.scan.threads, context_.poll));
        if (!stream) return support::err(support::AppError::io(stream.take_error()));
        stream_ = stream.take();
        chunked_ = std::make_unique<scan::ChunkedScan<Job>>(*stream_, identity.body_offset, context_.scan,
                                                            std::move(job));
        return {};
    }
    auto file = opened::open_verified(*source_);
    if (!file) return support::err(support::AppError::io(file.take_error()));
    file_ = file.take();
    const std::uint64_t body_bytes = identity.size - identity.body_offset;
    chunked_ = std::make_unique<scan::ChunkedScan<Job>>(file_, identity.body_offset, context_.scan.for_body(body_bytes),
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
QueryStatus BodyScan<Job>::finish() {
    if (done_) return {};
    done_ = true;
    // Workers may still be reading ahead past the end: nothing needs them now.
    stop();
    return verify_between_checks(context_, [this]() -> support::Status<support::IoError> {
        if (chunked_) return opened::verify_handle_and_path(*source_, workers_file());
        return reader_->verify_at_position();
    });
}

}  // namespace wavescan::query
