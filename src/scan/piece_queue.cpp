/*
 * Passes scan pieces from worker threads to a consumer in file order. Workers claim chunks and
 * publish pieces into a ring with one slot per stretch of the window; the consumer takes them with
 * next and gives them back for reuse. How a piece ends decides whether the following stretch is
 * read from its own chunk or from the scan running on. One mutex guards the shared state, while
 * the abandoned flags are atomic so that workers can read them without it.
 */
#include "scan/piece_queue.hpp"

#include <algorithm>

#include "support/internal_failure.hpp"

namespace wavescan::scan {

// With a window of one, nothing could be claimed while a scan runs on across a chunk start, since
// the next claim is then next_ + 1.
PieceQueue::PieceQueue(std::size_t window, std::size_t workers)
    : window_(std::max<std::size_t>(window, 2)), stretches_(window_), workers_(workers) {}

std::size_t PieceQueue::next_claim() const noexcept {
    // claim_next_ falls behind next_ when one scan runs across several chunk starts; the chunks
    // passed over are skipped.
    std::size_t index = std::max(claim_next_, next_);
    // Where the consumer goes on with an earlier chunk, no chunk starts.
    if (index == next_ && continued_) ++index;
    return index;
}

bool PieceQueue::claimable() const noexcept {
    if (closed_) return true;
    const std::size_t index = next_claim();
    // Answers true so that a waiting claim wakes and returns nothing instead of waiting for good.
    if (index >= end_) return true;
    // Past a stretch where a scan stopped at the end of its window, chunks
    // are read only if that scan turns out not to be the body's.
    const bool stop_ahead = stopped_at_ != SIZE_MAX && stopped_at_ >= next_;
    // With next_ at 5 and a window of 4, chunks up to 8 can be claimed; a stop recorded at 6 holds
    // back 7 and 8 until next_ reaches 7.
    return index < next_ + window_ && !(stop_ahead && index > stopped_at_);
}

std::optional<std::size_t> PieceQueue::claim(std::stop_token stop, std::size_t worker) {
    std::unique_lock lock(mutex_);
    Worker& w = workers_[worker];
    // SIZE_MAX is never below next_, so a worker still waiting for a chunk is not marked
    // abandoned.
    w.chunk = SIZE_MAX;
    w.handed = 0;
    w.abandoned.store(false, std::memory_order_relaxed);
    if (!room_.wait(lock, stop, [&] { return claimable(); }) || closed_) return std::nullopt;
    const std::size_t index = next_claim();
    if (index >= end_) return std::nullopt;
    claim_next_ = index + 1;
    w.chunk = index;
    return index;
}

void PieceQueue::end_of_chunks(std::size_t index) {
    const std::lock_guard lock(mutex_);
    end_ = std::min(end_, index);
    room_.notify_all();
}

bool PieceQueue::wait_for_room(std::stop_token stop, std::size_t worker, std::size_t index) {
    std::unique_lock lock(mutex_);
    const Worker& w = workers_[worker];
    const bool room = room_.wait(lock, stop, [&] {
        return closed_ || abandoned(worker) || (index < next_ + window_ && w.handed < pieces_per_chunk);
    });
    // The wait also ends on closing or abandonment, so both are tested again here.
    return room && !closed_ && !abandoned(worker);
}

void PieceQueue::publish(std::size_t worker, std::size_t index, std::unique_ptr<PieceBase> piece) {
    const std::lock_guard lock(mutex_);
    Worker& w = workers_[worker];
    if (index < next_ || dead(w.chunk)) {
        recycle(std::move(piece));
        return;
    }
    if (index >= next_ + window_) support::fail_internal("scan piece handed over beyond the window");
    if (piece->end == PieceEnd::Final && piece->reason == FinalReason::Stopped &&
        (stopped_at_ == SIZE_MAX || stopped_at_ < next_ || index < stopped_at_)) {
        stopped_at_ = index;
    }
    stretches_[index % window_].push_back({w.chunk, worker, std::move(piece)});
    ++w.handed;
    // Later stretches need no signal, because next looks into the slot before it waits.
    if (index == next_) piece_ready_.notify_one();
}

std::unique_ptr<PieceBase> PieceQueue::reuse() {
    const std::lock_guard lock(mutex_);
    if (free_.empty()) return nullptr;
    std::unique_ptr<PieceBase> piece = std::move(free_.back());
    free_.pop_back();
    return piece;
}

void PieceQueue::fail(WorkerFailure failure) {
    const std::lock_guard lock(mutex_);
    if (failure_ == WorkerFailure::None) failure_ = failure;
    piece_ready_.notify_one();
}

void PieceQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    room_.notify_all();
}

std::unique_ptr<PieceBase> PieceQueue::next(const std::function<bool()>& interrupted, WorkerFailure& failure) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    Clock::time_point check_at = Clock::now() + poll_interval;
    for (;;) {
        if (failure_ != WorkerFailure::None) {
            failure = failure_;
            return nullptr;
        }
        std::vector<Entry>& stretch = stretches_[next_ % window_];
        // After chunk 3's piece of stretch 3 ends with Continues, next_ is 4 but chunk 3 is still
        // expected, so chunk 4's entries are passed over.
        const std::size_t expected = continued_ ? chunk_ : next_;
        const auto found = std::find_if(stretch.begin(), stretch.end(), [&](const Entry& e) { return e.chunk == expected; });
        if (found != stretch.end()) {
            std::unique_ptr<PieceBase> piece = std::move(found->piece);
            Worker& w = workers_[found->worker];
            // A worker that has since claimed another chunk restarted its count at zero, so older
            // pieces must not lower it.
            if (w.chunk == found->chunk) --w.handed;
            stretch.erase(found);
            piece->continued = continued_;
            chunk_ = expected;
            continued_ = true;
            if (piece->end == PieceEnd::Seam || piece->end == PieceEnd::Continues) {
                // What is left comes from scans that lost this stretch; the slot must be empty
                // before stretch next_ + window_ uses it.
                for (Entry& e : stretch) drop(e);
                stretch.clear();
                ++next_;
                continued_ = piece->end == PieceEnd::Continues;
            }
            // Chunks that start at a stretch already begun, other than the
            // one the consumer is in, start inside a command.
            for (Worker& other : workers_) {
                if (dead(other.chunk)) other.abandoned.store(true, std::memory_order_relaxed);
            }
            room_.notify_all();
            return piece;
        }
        piece_ready_.wait_until(lock, check_at);
        if (Clock::now() >= check_at) {
            // Unlocked during the callback so that workers can go on publishing; the loop then
            // looks for a piece again before waiting.
            lock.unlock();
            const bool stop = interrupted();
            lock.lock();
            if (stop) return nullptr;
            check_at = Clock::now() + poll_interval;
        }
    }
}

void PieceQueue::give_back(std::unique_ptr<PieceBase> piece) {
    const std::lock_guard lock(mutex_);
    recycle(std::move(piece));
}

void PieceQueue::drop(Entry& entry) {
    Worker& w = workers_[entry.worker];
    if (w.chunk == entry.chunk) --w.handed;
    recycle(std::move(entry.piece));
}

void PieceQueue::recycle(std::unique_ptr<PieceBase> piece) {
    if (piece) free_.push_back(std::move(piece));
}

}  // namespace wavescan::scan
