// A body scanned in chunks by worker threads, its pieces handed to one
// consumer in file order. The consumer sees exactly what one pass over the
// body from its start would see: a chunk's scan is used only when the chunk
// before it ended at the chunk's first line, between commands and outside
// any $dump block; otherwise that scan goes on past the chunk's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "source/byte_source.hpp"
#include "scan/chunk_plan.hpp"
#include "scan/chunk_reader.hpp"
#include "scan/kernel.hpp"
#include "scan/piece_queue.hpp"
#include "scan/scan_settings.hpp"
#include "support/file.hpp"
#include "support/internal_failure.hpp"
#include "support/thread_exceptions.hpp"
#include "vcd/command.hpp"
#include "vcd/parser.hpp"

namespace wavescan::scan {

// One piece of a scan with its job's output.
template <class Job>
struct JobPiece final : PieceBase {
    typename Job::Output out;
};

// Bytes of each worker's parser buffer.
constexpr std::size_t chunk_parser_buffer = 256 * 1024;

// Returns how many chunk indices a scan with this many threads keeps in
// flight: a few per thread, whatever the body's size.
constexpr std::size_t chunks_in_flight(unsigned threads) { return 2 * std::size_t{threads} + 2; }

// Runs Job (see scan/kernel.hpp) over a body with worker threads. The
// workers ask the filter's cancel flag every few thousand commands.
template <class Job>
class ChunkedScan {
public:
    using Piece = JobPiece<Job>;

    // Starts settings.threads workers over the body in bytes from
    // body_offset. What bytes reads must outlive the scan. Throws
    // std::bad_alloc when the system refuses a thread, after the workers
    // already started have ended.
    ChunkedScan(source::ByteSource& bytes, std::uint64_t body_offset, const ScanSettings& settings,
                const ScanFilter& filter, Job job)
        : bytes_(bytes),
          filter_(filter),
          plan_(bytes, body_offset, settings.chunk_bytes),
          queue_(chunks_in_flight(settings.threads), settings.threads),
          job_(std::move(job)) {
        workers_.reserve(settings.threads);
        try {
            for (std::size_t w = 0; w < settings.threads; ++w) {
                workers_.emplace_back([this, w](std::stop_token stop) { work(stop, w); });
            }
        } catch (const std::system_error&) {
            // A thread is refused for want of memory for its stack, or of
            // the system's allowance of threads: the call fails as out of
            // memory, as any other want of memory does.
            stop();
            throw std::bad_alloc();
        }
    }
    ~ChunkedScan() { stop(); }
    ChunkedScan(const ChunkedScan&) = delete;
    ChunkedScan& operator=(const ChunkedScan&) = delete;

    // Returns the next piece in file order, kept until the next call; an
    // error's line counts from the body's first line. While it waits it asks
    // interrupted() every few milliseconds and returns null when it answers
    // true. A worker's own failure is raised here: memory exhaustion as
    // std::bad_alloc, anything else as an internal failure.
    template <class Interrupted>
    Piece* next(Interrupted&& interrupted) {
        if (current_) queue_.give_back(std::move(current_));
        WorkerFailure failure = WorkerFailure::None;
        std::unique_ptr<PieceBase> piece = queue_.next(std::forward<Interrupted>(interrupted), failure);
        if (failure == WorkerFailure::OutOfMemory) throw std::bad_alloc();
        if (failure == WorkerFailure::Internal) support::fail_internal("a scan worker failed");
        if (!piece) return nullptr;
        release_before(*piece);
        if (!piece->continued) chunk_lines_ = next_chunk_lines_;
        if (piece->end == PieceEnd::Seam) next_chunk_lines_ = chunk_lines_ + piece->lines;
        if (piece->error) piece->error = std::move(*piece->error).moved_down(chunk_lines_);
        current_ = std::move(piece);
        return static_cast<Piece*>(current_.get());
    }

    // Stops every worker and waits until each has ended.
    void stop() {
        for (std::jthread& w : workers_) w.request_stop();
        queue_.close();
        workers_.clear();
    }

private:
    // Lets the bytes before the stretch of piece go: every scan still
    // needed reads at or past its start, and no chunk start before it is
    // looked for again.
    void release_before(const PieceBase& piece) {
        if (!bytes_.holds_bytes()) return;
        if (stretch_ != released_stretch_) {
            if (const std::optional<std::uint64_t> start = plan_.start(stretch_)) bytes_.release_below(*start);
            released_stretch_ = stretch_;
        }
        if (piece.end == PieceEnd::Seam || piece.end == PieceEnd::Continues) ++stretch_;
    }

    void work(std::stop_token stop, std::size_t worker) {
        // Nothing a worker meets leaves it as an exception: the consumer
        // learns of it through the queue.
        support::prepare_thread_for_exceptions();
        try {
            ChunkReader reader(bytes_, plan_, stop, queue_, worker);
            while (const auto index = queue_.claim(stop, worker)) scan_chunk(stop, worker, reader, *index);
        } catch (const std::bad_alloc&) {
            queue_.fail(WorkerFailure::OutOfMemory);
        } catch (...) {
            queue_.fail(WorkerFailure::Internal);
        }
    }

    // Returns an empty piece, reused where one was given back.
    std::unique_ptr<Piece> empty_piece() {
        std::unique_ptr<Piece> piece;
        if (std::unique_ptr<PieceBase> old = queue_.reuse()) {
            piece.reset(static_cast<Piece*>(old.release()));
        } else {
            piece = std::make_unique<Piece>();
        }
        piece->end = PieceEnd::Final;
        piece->reason = FinalReason::EndOfData;
        piece->lines = 0;
        piece->error.reset();
        job_.clear(piece->out);
        return piece;
    }

    // Scans the chunk at index from its start until the scan ends, or until
    // it reaches a later chunk's start between commands.
    void scan_chunk(const std::stop_token& stop, std::size_t worker, ChunkReader& reader, std::size_t index) {
        const std::optional<std::uint64_t> start = plan_.start(index);
        if (!start) {
            queue_.end_of_chunks(index);
            return;
        }
        vcd::Parser parser(reader, chunk_parser_buffer);
        reader.start(index, *start, parser);
        ChunkScanner<Job> scanner(filter_, job_, parser);
        std::unique_ptr<Piece> piece = empty_piece();
        std::size_t at = index;   // the piece's index
        std::size_t crossed = 0;  // chunk starts passed and dealt with
        struct Watch {
            const std::stop_token& token;
            const ChunkReader& reader;
            const PieceQueue& queue;
            const ScanFilter& filter;
            std::size_t worker;
            const std::size_t& passed;
            bool crossed() const noexcept { return reader.crossings() != passed; }
            bool stop_now() const { return token.stop_requested() || queue.abandoned(worker); }
            bool stop() const { return stop_now() || filter.cancelled(); }
        } watch{stop, reader, queue_, filter_, worker, crossed};
        auto finish = [&](FinalReason reason) {
            piece->end = PieceEnd::Final;
            piece->reason = reason;
            piece->last_time = scanner.now();
            queue_.publish(worker, at, std::move(piece));
        };
        for (;;) {
            switch (scanner.run(piece->out, watch)) {
                case Event::Crossed:
                    // The command just read made the parser read past a later
                    // chunk's start. A time cannot begin before that start,
                    // which follows a line feed: its "#" would stand alone on
                    // a line, and the time read would be the start's own
                    // "#..." token, which no number begins with. So a time
                    // read there began at the start, and the chunk ends at it.
                    if (scanner.held_read() && scanner.held().kind == vcd::CommandKind::Timestamp &&
                        !scanner.block_open() && reader.crossings() == crossed + 1) {
                        piece->end = PieceEnd::Seam;
                        piece->lines = reader.lines_before_crossing();
                        queue_.publish(worker, at, std::move(piece));
                        return;
                    }
                    // Anything else runs across it: this scan goes on, and the
                    // command belongs to the next piece.
                    for (; crossed != reader.crossings(); ++crossed) {
                        piece->end = PieceEnd::Continues;
                        queue_.publish(worker, at, std::move(piece));
                        ++at;
                        if (!queue_.wait_for_room(stop, worker, at)) return;
                        piece = empty_piece();
                    }
                    continue;
                case Event::Full:
                    piece->end = PieceEnd::More;
                    queue_.publish(worker, at, std::move(piece));
                    if (!queue_.wait_for_room(stop, worker, at)) return;
                    piece = empty_piece();
                    continue;
                case Event::EndOfData:
                    if (watch.stop_now()) return;
                    return finish(FinalReason::EndOfData);
                case Event::Failed:
                    // A read that failed because the chunk was abandoned is no error of the body.
                    if (watch.stop_now()) return;
                    piece->error = parser.take_error();
                    return finish(FinalReason::Failed);
                case Event::Stopped: return finish(FinalReason::Stopped);
                case Event::Interrupted:
                    if (watch.stop_now()) return;
                    return finish(FinalReason::Interrupted);
            }
        }
    }

    source::ByteSource& bytes_;
    const ScanFilter filter_;
    ChunkPlan plan_;
    PieceQueue queue_;
    const Job job_;
    std::unique_ptr<PieceBase> current_;
    std::uint64_t chunk_lines_ = 0;       // newlines before the chunk of the current piece
    std::uint64_t next_chunk_lines_ = 0;  // newlines before the chunk that starts after a seam
    std::size_t stretch_ = 0;             // the stretch of the next piece
    std::size_t released_stretch_ = 0;    // the stretch whose start the bytes were last released below
    std::vector<std::jthread> workers_;   // last: stopped and joined before the rest goes
};

}  // namespace wavescan::scan
