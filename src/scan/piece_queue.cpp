#include "scan/piece_queue.hpp"

#include <algorithm>

#include "support/internal_failure.hpp"

namespace wavescan::scan {

PieceQueue::PieceQueue(std::size_t window, std::size_t workers)
    : window_(std::max<std::size_t>(window, 2)), slots_(window_), workers_(workers) {}

std::optional<std::size_t> PieceQueue::claim(std::stop_token stop, std::size_t worker) {
    std::unique_lock lock(mutex_);
    workers_[worker].chunk = SIZE_MAX;
    workers_[worker].abandoned.store(false, std::memory_order_relaxed);
    for (;;) {
        if (stop.stop_requested() || closed_) return std::nullopt;
        claim_next_ = std::max(claim_next_, next_);
        // Where the consumer goes on with an earlier chunk, no chunk starts.
        if (claim_next_ == next_ && continued_) ++claim_next_;
        if (claim_next_ >= end_) return std::nullopt;
        if (claim_next_ < next_ + window_) {
            const std::size_t index = claim_next_++;
            workers_[worker].chunk = index;
            return index;
        }
        room_.wait(lock, stop, [&] { return closed_ || claim_next_ < next_ + window_ || claim_next_ >= end_; });
    }
}

void PieceQueue::end_of_chunks(std::size_t index) {
    const std::lock_guard lock(mutex_);
    end_ = std::min(end_, index);
    room_.notify_all();
}

bool PieceQueue::wait_for_room(std::stop_token stop, std::size_t worker, std::size_t index) {
    std::unique_lock lock(mutex_);
    const bool room = room_.wait(lock, stop, [&] {
        return closed_ || abandoned(worker) || index < next_ + window_;
    });
    return room && !closed_ && !abandoned(worker);
}

void PieceQueue::publish(std::size_t worker, std::size_t index, std::unique_ptr<PieceBase> piece) {
    const std::lock_guard lock(mutex_);
    const std::size_t chunk = workers_[worker].chunk;
    if (index < next_ || dead(chunk)) {
        recycle(std::move(piece));
        return;
    }
    if (index >= next_ + window_) support::fail_internal("scan piece published beyond the window");
    Slot& slot = slots_[index % window_];
    if (chunk == index) {
        slot.fresh = std::move(piece);
    } else {
        slot.continued.push_back({chunk, std::move(piece)});
    }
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
    Clock::time_point check_at = Clock::now() + check_interval;
    for (;;) {
        if (failure_ != WorkerFailure::None) {
            failure = failure_;
            return nullptr;
        }
        Slot& slot = slots_[next_ % window_];
        std::unique_ptr<PieceBase> piece;
        if (!continued_) {
            piece = std::move(slot.fresh);
        } else {
            for (Continuation& c : slot.continued) {
                if (c.chunk == chunk_) piece = std::move(c.piece);
            }
        }
        if (piece) {
            if (!continued_) chunk_ = next_;
            piece->continued = continued_;
            recycle(slot);
            ++next_;
            continued_ = piece->end == PieceEnd::Continues;
            // Chunks that start at an index already passed, other than the
            // one the consumer is in, start inside a command.
            for (Worker& w : workers_) {
                if (dead(w.chunk)) w.abandoned.store(true, std::memory_order_relaxed);
            }
            room_.notify_all();
            return piece;
        }
        piece_ready_.wait_until(lock, check_at);
        if (Clock::now() >= check_at) {
            lock.unlock();
            const bool stop = interrupted();
            lock.lock();
            if (stop) return nullptr;
            check_at = Clock::now() + check_interval;
        }
    }
}

void PieceQueue::give_back(std::unique_ptr<PieceBase> piece) {
    const std::lock_guard lock(mutex_);
    recycle(std::move(piece));
}

void PieceQueue::recycle(std::unique_ptr<PieceBase> piece) {
    if (piece) free_.push_back(std::move(piece));
}

void PieceQueue::recycle(Slot& slot) {
    recycle(std::move(slot.fresh));
    for (Continuation& c : slot.continued) recycle(std::move(c.piece));
    slot.continued.clear();
}

}  // namespace wavescan::scan
