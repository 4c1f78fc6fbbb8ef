// The meeting point of a parallel scan's workers and its consumer: chunk
// claims, a bounded window of chunks in flight, and the pieces of each
// chunk handed over in file order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "vcd/parse_error.hpp"

namespace wavescan::scan {

// How a piece of a chunk's scan ended.
enum class PieceEnd : std::uint8_t {
    More,       // the piece was full: the same scan goes on before the next chunk's start
    Seam,       // at the next chunk's start, between commands, no $dump block open: that chunk's own scan follows
    Continues,  // a command or a $dump block runs across the next chunk's start: the same scan goes on there
    Final,      // the body's scan ends with this piece
};

// Why a scan ended with a piece.
enum class FinalReason : std::uint8_t {
    EndOfData,    // the reader found no more bytes
    Stopped,      // the job asked to stop
    Failed,       // the parser or the reader failed; the piece holds the error
    Interrupted,  // the job's interruption check failed
};

// A failure of a worker thread itself, raised again on the consumer's thread.
enum class WorkerFailure : std::uint8_t { None, OutOfMemory, Internal };

// What a worker found in a stretch of a chunk's scan, besides the output of
// its job (which a derived type holds).
struct PieceBase {
    virtual ~PieceBase() = default;
    PieceEnd end = PieceEnd::Final;
    FinalReason reason = FinalReason::EndOfData;
    // Whether the piece goes on with a chunk whose scan an earlier piece began.
    bool continued = false;
    // At a seam: the newlines between the chunk's start and the seam.
    std::uint64_t lines = 0;
    std::optional<vcd::ParseError> error;
    // In a final piece: the last time read.
    std::uint64_t last_time = 0;
};

// Orders the pieces of a scan. The body's stretch i lies between chunk
// starts i and i + 1; its pieces come either from the scan of chunk i, when
// the stretch before it ended at a seam, or from the scan that went on
// across start i. Workers scan at most `window` stretches ahead of the
// consumer and hand over at most a few pieces of a chunk ahead of it;
// chunks found to start inside a command are abandoned.
class PieceQueue {
public:
    // Most pieces of one chunk handed over and not yet taken.
    static constexpr std::size_t pieces_per_chunk = 4;

    // How often the consumer asks whether to stop while it waits.
    static constexpr std::chrono::milliseconds poll_interval{10};

    PieceQueue(std::size_t window, std::size_t workers);

    // Returns the next chunk for worker to scan from its start, waiting while
    // it lies too far ahead or past a chunk whose scan stopped; nothing once
    // stop is requested, the queue is closed or no chunk is left.
    std::optional<std::size_t> claim(std::stop_token stop, std::size_t worker);
    // Records that no chunk starts at index or later.
    void end_of_chunks(std::size_t index);
    // Waits until worker may fill a new piece for stretch index; false when
    // its chunk was abandoned, stop was requested or the queue was closed.
    bool wait_for_room(std::stop_token stop, std::size_t worker, std::size_t index);
    // Returns whether the consumer no longer needs worker's chunk.
    bool abandoned(std::size_t worker) const noexcept {
        return workers_[worker].abandoned.load(std::memory_order_relaxed);
    }
    // Hands over worker's piece of stretch index. Pieces nobody needs any
    // more are kept for reuse.
    void publish(std::size_t worker, std::size_t index, std::unique_ptr<PieceBase> piece);
    // Returns a piece given back earlier, or null.
    std::unique_ptr<PieceBase> reuse();
    // Records a worker's own failure; the consumer raises the first one.
    void fail(WorkerFailure failure);
    // Wakes every waiting worker for good.
    void close();

    // Returns the next piece in file order, waiting for it; asks interrupted
    // every few milliseconds while it waits and returns null when it answers
    // true, or when a worker failed (failure then tells how).
    std::unique_ptr<PieceBase> next(const std::function<bool()>& interrupted, WorkerFailure& failure);
    // Takes a piece back for reuse.
    void give_back(std::unique_ptr<PieceBase> piece);

private:
    struct Entry {
        std::size_t chunk;
        std::size_t worker;
        std::unique_ptr<PieceBase> piece;
    };
    struct Worker {
        std::size_t chunk = SIZE_MAX;  // the chunk it scans, from its start
        std::size_t handed = 0;        // pieces of that chunk handed over, not yet taken
        std::atomic<bool> abandoned{false};
    };

    // Returns whether chunk is known not to start between commands.
    bool dead(std::size_t chunk) const noexcept { return chunk < next_ && chunk != chunk_; }
    // Returns the chunk a claim would take now.
    std::size_t next_claim() const noexcept;
    // Returns whether a claim can be answered now.
    bool claimable() const noexcept;
    // Drops an entry's piece, keeping it for reuse.
    void drop(Entry& entry);
    void recycle(std::unique_ptr<PieceBase> piece);

    const std::size_t window_;
    mutable std::mutex mutex_;
    std::condition_variable_any piece_ready_;  // the consumer waits on it
    std::condition_variable_any room_;         // workers wait on it
    std::vector<std::vector<Entry>> stretches_;    // entries of stretch i: stretches_[i % window_], in handing order
    std::vector<Worker> workers_;
    std::vector<std::unique_ptr<PieceBase>> free_;
    std::size_t next_ = 0;         // the stretch the consumer waits for
    bool continued_ = false;       // whether its pieces come from chunk_ (else from chunk next_)
    std::size_t chunk_ = 0;        // the chunk the consumer is in
    std::size_t claim_next_ = 0;
    std::size_t end_ = SIZE_MAX;   // no chunk starts at this index or later
    std::size_t stopped_at_ = SIZE_MAX;  // the first stretch where a scan stopped
    WorkerFailure failure_ = WorkerFailure::None;
    bool closed_ = false;
};

}  // namespace wavescan::scan
