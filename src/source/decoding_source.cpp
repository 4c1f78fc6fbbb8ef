/*
 * Decodes a compressed file on worker threads and serves the result by offset. Workers plan units
 * in file order and may decode several at once; the head unit's buffers go to placed_ at the
 * frontier, where read_at finds them, while later units keep theirs until advance() reaches them.
 * One mutex guards this shared state and is let go around planning, decoding and copying. Readers
 * wait on read_cv_ and workers on work_cv_, with released_, demand_ and read_ahead_ setting how
 * far decoding may run. start() must come before the first read.
 */
#include "source/decoding_source.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "support/thread_exceptions.hpp"

namespace wavescan::source {

using support::err;
using support::IoError;
using support::IoKind;

namespace {

IoError stopped_error() { return IoError::with_message(IoKind::Other, std::string(stopped_text)); }

}  // namespace

// A read-ahead of 0 is allowed: then only the head unit is decoded, and only while demand_ lies
// past the frontier. Buffer size and thread count are raised to at least 1.
DecodingSource::DecodingSource(support::File file, Compression compression, const SourceSettings& settings)
    : ByteSource(std::move(file), compression),
      buffer_bytes_(std::max<std::size_t>(settings.buffer_bytes, 1)),
      read_ahead_(settings.read_ahead_bytes),
      threads_(std::max(settings.threads, 1u)),
      poll_(settings.poll) {}

// The workers use this object's members, so they are joined before those members go.
DecodingSource::~DecodingSource() { stop(); }

support::Status<IoError> DecodingSource::start(std::unique_ptr<Format> format) {
    format_ = std::move(format);
    const unsigned workers = std::max(format_->workers(threads_), 1u);
    // Room for units in work and some waiting: 4 workers allow 10 units in the queue.
    max_units_ = 2 * std::size_t{workers} + 2;
    try {
        workers_.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) {
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
        }
    } catch (const std::system_error&) {
        // Joins the threads that were already created before the error is returned.
        stop();
        return err(out_of_memory_error());
    } catch (const std::bad_alloc&) {
        stop();
        return err(out_of_memory_error());
    }
    return {};
}

support::Result<std::size_t, IoError> DecodingSource::read_at(char* dst, std::size_t n, std::uint64_t offset) const {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_ || readers_stopped_) return err(stopped_error());
        if (offset < frontier_) {
            // Below the frontier the bytes were decoded once, so if no buffer reaches down to
            // offset they have been dropped. Passing this test also means that the search below
            // cannot return the first buffer.
            if (placed_.empty() || offset < placed_.front().offset) {
                return err(IoError::with_message(IoKind::Other, "read below the released part of the stream"));
            }
            // Finds the first buffer that begins past offset; the one before it holds the byte, as
            // buffers lie end to end. With buffers at 0, 100 and 150, offset 120 hits the one at
            // 100, at is 20, and at most 30 bytes are copied.
            const auto after = std::upper_bound(placed_.begin(), placed_.end(), offset,
                                                [](std::uint64_t at, const Placed& p) { return at < p.offset; });
            const Placed& hit = *(after - 1);
            // The copy runs outside the lock; the buffer lives while it is shared.
            const std::shared_ptr<const Buffer> buffer = hit.buffer;
            const std::size_t at = static_cast<std::size_t>(offset - hit.offset);
            const std::size_t m = std::min(n, buffer->size - at);
            lock.unlock();
            std::memcpy(dst, buffer->data.get() + at, m);
            return m;
        }
        // Tested after the decoded range, so bytes in front of a failure can still be read.
        if (error_) return err(*error_);
        if (complete_ || n == 0) return std::size_t{0};
        // One past the wanted byte, so the head may advance until that byte is decoded: offset 500
        // sets 501, which still exceeds a frontier of 500 but not one of 501.
        if (demand_ <= offset) {
            demand_ = offset + 1;
            work_cv_.notify_all();
        }
        if (!wait_for_news(lock)) return err(stopped_error());
    }
}

// Returns with the lock held again, but the state may have changed meanwhile, so callers test
// everything anew. False means that the poll asked to stop.
bool DecodingSource::wait_for_news(std::unique_lock<std::mutex>& lock) const {
    if (!poll_) {
        read_cv_.wait(lock);
        return true;
    }
    // The poll may run the caller's own code: it is asked without the lock,
    // after a wake or an interval, and asks the caller itself at most once
    // per interval.
    read_cv_.wait_for(lock, support::StopPoll::default_interval);
    lock.unlock();
    const bool stop = poll_->stop_requested();
    lock.lock();
    return !stop;
}

support::Status<IoError> DecodingSource::check_decoded() {
    std::unique_lock lock(mutex_);
    readers_stopped_ = true;
    read_cv_.notify_all();
    // The bytes of the unit that holds the frontier are checked when it ends.
    const std::uint64_t target = frontier_;
    for (;;) {
        // units_end_ moves only past units that ended without error. If units ended at 1000 and
        // the frontier was 1300, this waits for the end of the unit holding byte 1299; a failure
        // in a later unit does not count.
        if (units_end_ >= target || complete_) return {};
        if (error_) return err(*error_);
        if (stopped_) return err(stopped_error());
        // Repeated whenever the frontier moves: demanding one more byte keeps the head decoding
        // even when read-ahead alone would not.
        if (released_ < frontier_ || demand_ <= frontier_) {
            // No reader is left: nothing decoded needs to be kept.
            released_ = frontier_;
            demand_ = frontier_ + 1;
            drop_released();
            work_cv_.notify_all();
        }
        if (!wait_for_news(lock)) return err(stopped_error());
    }
}

IoError DecodingSource::truncated() const {
    return data_error(std::string(compression_name(compression())) + " data is truncated");
}

void DecodingSource::release_below(std::uint64_t offset) {
    const std::lock_guard lock(mutex_);
    // The release point does not move back here. It may run ahead of the frontier; deliver() then
    // drops such bytes as they arrive.
    if (offset <= released_) return;
    const bool head_waited = !head_may_advance();
    const bool others_waited = !others_may_advance();
    released_ = offset;
    drop_released();
    // Threads are woken only when the release lets one of them go on: a
    // reader that releases after every small read must not wake them each time.
    if ((head_waited && head_may_advance()) || (others_waited && others_may_advance())) work_cv_.notify_all();
}

void DecodingSource::drop_released() {
    // Only whole buffers go: one of 50 bytes at 100 stays at release point 149 and is dropped at
    // 150. A reader still copying from it holds its own share.
    while (!placed_.empty() && placed_.front().offset + placed_.front().buffer->size <= released_) {
        placed_.pop_front();
    }
}

void DecodingSource::stop() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so a thread cannot miss the change between its test and its wait.
        stopped_ = true;
    }
    read_cv_.notify_all();
    work_cv_.notify_all();
    // Concurrent calls take turns, and a later one finds no workers left. Clearing joins the
    // threads, so mutex_ must be free here, as they need it to leave, and a worker must not call
    // this itself.
    const std::lock_guard lock(stop_mutex_);
    for (std::jthread& w : workers_) w.request_stop();
    workers_.clear();
}

std::uint64_t DecodingSource::held_bytes() const {
    const std::lock_guard lock(mutex_);
    std::uint64_t placed = 0;
    for (const Placed& p : placed_) placed += p.buffer->size;
    return placed + others_held_;
}

std::uint64_t DecodingSource::held_past_release() const noexcept {
    // The release point may be past the frontier, where the unsigned difference would wrap.
    return frontier_ > released_ ? frontier_ - released_ : 0;
}

bool DecodingSource::head_may_advance() const noexcept {
    // Demand overrides the read-ahead limit, or a read farther ahead than the limit would wait for
    // ever.
    return held_past_release() < read_ahead_ || demand_ > frontier_;
}

bool DecodingSource::others_may_advance() const noexcept {
    // No exception for demand here, since only the head moves the frontier. With a limit of 32, 20
    // held past release and 12 in later units, these stop while the head goes on.
    return held_past_release() + others_held_ < read_ahead_;
}

void DecodingSource::work(const std::stop_token& stop) {
    // Nothing leaves a decoding thread as an exception: a failure ends the
    // stream with an error that readers get.
    support::prepare_thread_for_exceptions();
    try {
        // Lives inside the try block, so it is released before a handler calls fail(), which locks
        // the same mutex.
        std::unique_lock lock(mutex_);
        for (;;) {
            if (finished() || stop.stop_requested()) return;
            if (Pending* pending = pick()) {
                run(*pending, lock);
            } else if (may_plan()) {
                plan(lock);
            } else {
                work_cv_.wait(lock);
            }
        }
    } catch (const std::bad_alloc&) {
        fail(out_of_memory_error());
    } catch (...) {
        fail(IoError::with_message(IoKind::Other, "decompression failed"));
    }
}

void DecodingSource::fail(IoError error) {
    {
        const std::lock_guard lock(mutex_);
        // The first error is kept, and a stream already complete stays so.
        if (!error_ && !complete_) error_ = std::move(error);
    }
    read_cv_.notify_all();
    work_cv_.notify_all();
}

DecodingSource::Pending* DecodingSource::pick() {
    if (units_.empty()) return nullptr;
    Pending& head = *units_.front();
    // The head comes first because readers wait for its bytes; later units get the workers it
    // leaves over.
    if (!head.owned && !head.done && head_may_advance()) return &head;
    if (!others_may_advance()) return nullptr;
    for (std::size_t i = 1; i < units_.size(); ++i) {
        Pending& p = *units_[i];
        if (!p.owned && !p.done) return &p;
    }
    return nullptr;
}

bool DecodingSource::may_plan() const {
    // next_position_ is empty while the last planned unit's end is unknown; planning then waits
    // until run() has decoded that unit and learned it.
    if (planning_ || planned_all_ || !next_position_ || units_.size() >= max_units_) return false;
    return units_.empty() ? head_may_advance() : others_may_advance();
}

void DecodingSource::plan(std::unique_lock<std::mutex>& lock) {
    // Keeps planning to one thread at a time, as a format may carry state from one plan to the
    // next.
    planning_ = true;
    const std::uint64_t position = *next_position_;
    const std::uint64_t generation = generation_;
    lock.unlock();
    std::optional<Unit> unit;
    std::optional<IoError> failure;
    try {
        unit = format_->plan(position);
    } catch (const std::bad_alloc&) {
        failure = out_of_memory_error();
    }
    lock.lock();
    planning_ = false;
    if (generation != generation_) {
        // The unit before this position ended elsewhere: the plan is void.
        work_cv_.notify_all();
        return;
    }
    if (failure || !unit) {
        planned_all_ = true;
        // Kept aside rather than reported now: advance() passes it on once the units planned
        // before it are finished.
        tail_error_ = std::move(failure);
        advance();
        return;
    }
    auto pending = std::make_unique<Pending>();
    next_position_ = unit->end;
    pending->unit = std::move(*unit);
    units_.push_back(std::move(pending));
    work_cv_.notify_all();
}

// Decodes one buffer per round until the unit ends or the limits say stop. A unit left unfinished
// keeps its decoder and stage, so another worker can resume it. The reference stays good while
// unlocked, because an owned unit is neither popped nor destroyed.
void DecodingSource::run(Pending& pending, std::unique_lock<std::mutex>& lock) {
    pending.owned = true;
    for (;;) {
        lock.unlock();
        std::shared_ptr<Buffer> buffer;
        Step step;
        try {
            buffer = std::make_shared<Buffer>();
            buffer->data = std::make_unique_for_overwrite<char[]>(buffer_bytes_);
            step = fill(pending, buffer->data.get(), buffer_bytes_);
            // With 1 MiB buffers, a step of under 256 KiB is copied to an allocation of its own
            // size.
            if (step.bytes > 0 && step.bytes < buffer_bytes_ / 4) {
                // A unit's last few bytes should not hold a whole buffer.
                auto exact = std::make_unique_for_overwrite<char[]>(step.bytes);
                std::memcpy(exact.get(), buffer->data.get(), step.bytes);
                buffer->data = std::move(exact);
            }
        } catch (const std::bad_alloc&) {
            // Clears the byte count too, so a buffer whose trimming failed is not delivered.
            step = Step{};
            step.error = out_of_memory_error();
        }
        lock.lock();
        // The unit was cut from the queue during decoding: its bytes are discarded, and erasing it
        // destroys pending, which must not be touched afterwards.
        if (pending.abandoned) {
            pending.owned = false;
            const auto at = std::find_if(abandoned_.begin(), abandoned_.end(),
                                         [&](const std::unique_ptr<Pending>& p) { return p.get() == &pending; });
            abandoned_.erase(at);
            work_cv_.notify_all();
            return;
        }
        bool done = false;
        if (buffer) {
            buffer->size = step.bytes;
            // Delivered before an error is recorded, so readers get the bytes that precede it.
            if (buffer->size > 0) deliver(pending, std::move(buffer));
        }
        if (step.error) {
            pending.error = std::move(step.error);
            done = true;
        } else if (step.done) {
            done = true;
            pending.end = step.end;
        }
        if (done) {
            pending.done = true;
            pending.owned = false;
            if (!pending.error && pending.end <= pending.unit.begin) {
                // Nothing was decoded and nothing moved: the file no longer
                // holds what planning found there. Planning again from the
                // same place would plan the same unit again.
                pending.error = truncated();
            }
            // A unit whose end was known only by decoding it tells where the next one begins.
            if (units_.back().get() == &pending && !pending.unit.end && !pending.error) {
                next_position_ = pending.end;
            } else if (pending.unit.end && !pending.error && pending.end != *pending.unit.end) {
                // Decoding ended elsewhere than planned, so the units after this one began at a
                // wrong place.
                abandon_after(pending);
            }
            advance();
            work_cv_.notify_all();
            return;
        }
        // Asked anew each round, as the unit may have become the head during decoding.
        const bool is_head = units_.front().get() == &pending;
        if (finished() || !(is_head ? head_may_advance() : others_may_advance())) {
            pending.owned = false;
            work_cv_.notify_all();
            return;
        }
    }
}

void DecodingSource::abandon_after(Pending& pending) {
    auto it = std::find_if(units_.begin(), units_.end(),
                           [&](const std::unique_ptr<Pending>& p) { return p.get() == &pending; });
    for (auto later = it + 1; later != units_.end(); ++later) {
        Pending& p = **later;
        others_held_ -= p.held;
        p.held = 0;
        p.out.clear();
        // Its worker is using the unit without the lock, so it is parked until run() erases it;
        // units without an owner are destroyed by the erase below.
        if (p.owned) {
            p.abandoned = true;
            abandoned_.push_back(std::move(*later));
        }
    }
    units_.erase(it + 1, units_.end());
    // Voids a plan now under way from the old position. The end or error that planning had found
    // there is forgotten as well.
    ++generation_;
    next_position_ = pending.end;
    planned_all_ = false;
    tail_error_.reset();
}

void DecodingSource::moved_on(Step& step) const {
    // A step that gives nothing and neither ends nor fails would be asked
    // again for ever.
    if (step.bytes == 0 && !step.done && !step.error) {
        step.error = data_error(std::string(compression_name(compression())) + " data is corrupt: decoding made no progress");
    }
}

// The decoder is asked for step_bytes at a time, straight into out while a whole step fits, else
// through the stage. If steps were 40 bytes and cap 100, two would go direct, and the third would
// give 20 bytes now and 20 to the next buffer.
Step DecodingSource::fill(Pending& pending, char* out, std::size_t cap) {
    Step result;
    while (result.bytes < cap) {
        if (pending.stage_at < pending.stage_size) {
            const std::size_t m = std::min(cap - result.bytes, pending.stage_size - pending.stage_at);
            std::memcpy(out + result.bytes, pending.stage.get() + pending.stage_at, m);
            pending.stage_at += m;
            result.bytes += m;
            continue;
        }
        // Reported only once the stage is empty, so an end or error does not overtake the bytes
        // before it.
        if (pending.stage_final) {
            result.done = pending.stage_final->done;
            result.end = pending.stage_final->end;
            result.error = std::move(pending.stage_final->error);
            pending.stage_final.reset();
            pending.stage.reset();
            return result;
        }
        if (cap - result.bytes >= step_bytes) {
            Step step = pending.unit.decoder->decode(out + result.bytes, step_bytes);
            moved_on(step);
            result.bytes += step.bytes;
            if (step.done || step.error) {
                result.done = step.done;
                result.end = step.end;
                result.error = std::move(step.error);
                return result;
            }
            continue;
        }
        // No room for a whole slot: it goes to the stage, and from there
        // into this buffer and the next.
        if (!pending.stage) pending.stage = std::make_unique_for_overwrite<char[]>(step_bytes);
        Step step = pending.unit.decoder->decode(pending.stage.get(), step_bytes);
        moved_on(step);
        pending.stage_at = 0;
        pending.stage_size = step.bytes;
        if (step.done || step.error) {
            step.bytes = 0;
            pending.stage_final = std::move(step);
        }
    }
    return result;
}

void DecodingSource::deliver(Pending& pending, std::shared_ptr<const Buffer> buffer) {
    if (units_.front().get() == &pending) {
        const std::size_t size = buffer->size;
        placed_.push_back(Placed{frontier_, std::move(buffer)});
        frontier_ += size;
        // Bytes decoded below a release point that ran ahead are never read.
        if (released_ > frontier_ - size) drop_released();
        read_cv_.notify_all();
    } else {
        // The stream offset is unknown until the units before this one have ended, so the buffer
        // waits without one.
        pending.held += buffer->size;
        others_held_ += buffer->size;
        pending.out.push_back(std::move(buffer));
    }
}

// Moves the frontier over what later units decoded ahead. With A and B done and C running, the
// buffers of all three are placed, units_end_ stops after B, and C, now the head, delivers
// directly from then on.
void DecodingSource::advance() {
    const std::uint64_t old_frontier = frontier_;
    const std::uint64_t old_units_end = units_end_;
    while (!units_.empty()) {
        Pending& head = *units_.front();
        for (std::shared_ptr<const Buffer>& b : head.out) {
            const std::size_t size = b->size;
            placed_.push_back(Placed{frontier_, std::move(b)});
            frontier_ += size;
        }
        head.out.clear();
        others_held_ -= head.held;
        head.held = 0;
        if (!head.done) break;
        if (head.error) {
            // The failed unit stays at the front and units_end_ stays before it, so
            // check_decoded() reports the failure for bytes of this unit.
            if (!error_) error_ = std::move(head.error);
            read_cv_.notify_all();
            work_cv_.notify_all();
            return;
        }
        units_end_ = frontier_;
        units_.pop_front();
    }
    drop_released();
    if (units_.empty() && planned_all_) {
        if (tail_error_) {
            if (!error_) error_ = std::move(tail_error_);
        } else {
            complete_ = true;
        }
        read_cv_.notify_all();
        work_cv_.notify_all();
    } else if (frontier_ != old_frontier || units_end_ != old_units_end) {
        // A unit's end counts as news even if the frontier stood still, because check_decoded()
        // waits for units_end_.
        read_cv_.notify_all();
    }
}

}  // namespace wavescan::source
