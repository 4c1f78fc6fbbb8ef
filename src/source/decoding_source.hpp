// A compressed dump decoded by threads of its own, ahead of its readers,
// into buffers that are dropped once every reader has gone past them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "source/byte_source.hpp"
#include "source/unit.hpp"

namespace wavescan::source {

// Decoded bytes a decoder is asked for at a time.
constexpr std::size_t step_bytes = std::size_t{128} << 10;

// Decodes the units of a format in order of the file. The unit that holds
// the end of the bytes decoded so far (the head) decodes while fewer than
// the read-ahead bytes lie past the release point, or while a reader waits
// for bytes past them; later units decode at the same time on other threads
// while the bytes held in all stay under the read-ahead, and their bytes are
// placed when the units before them have ended. The first failure in file
// order ends the stream there. Where a format can only guess where a unit
// ends (a gzip member), the units planned after the guess are dropped when
// the unit ends elsewhere, and planning goes on from its real end. A unit
// that ends where it began fails as data cut short (the file shrank after
// it was planned), and a decoding step that gives nothing without ending
// fails too: every unit planned moves the stream on. Decoders are always
// asked for whole steps of step_bytes, so that the bytes a library gives
// before a failure do not depend on the buffer size or on the threads.
class DecodingSource final : public ByteSource {
public:
    DecodingSource(support::File file, Compression compression, const SourceSettings& settings);
    ~DecodingSource() override;

    // Starts the threads that decode format's units. Fails, with the
    // threads already started ended, when the system refuses a thread.
    support::Status<support::IoError> start(std::unique_ptr<Format> format);

    support::Result<std::size_t, support::IoError> read_at(char* dst, std::size_t n,
                                                           std::uint64_t offset) const override;
    void release_below(std::uint64_t offset) override;
    void stop() override;
    support::Status<support::IoError> check_decoded() override;

    // Returns the decoded bytes held now, placed or not.
    std::uint64_t held_bytes() const;

private:
    // Decoded bytes of one step.
    struct Buffer {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };
    // A buffer at its offset in the stream.
    struct Placed {
        std::uint64_t offset;
        std::shared_ptr<const Buffer> buffer;
    };
    // A unit planned and not yet wholly placed.
    struct Pending {
        Unit unit;
        std::deque<std::shared_ptr<const Buffer>> out;  // decoded before the unit became the head
        std::size_t held = 0;                           // bytes in out
        bool owned = false;                             // a thread decodes it now
        bool done = false;
        std::optional<support::IoError> error;
        std::uint64_t end = 0;  // where it ended, when done
        // A step decoded whole that the last buffer had no room for, then
        // the end or failure that followed it.
        std::unique_ptr<char[]> stage;
        std::size_t stage_at = 0;
        std::size_t stage_size = 0;
        std::optional<Step> stage_final;
        bool abandoned = false;  // planned after a unit that ended elsewhere
    };

    bool wait_for_news(std::unique_lock<std::mutex>& lock) const;
    void work(const std::stop_token& stop);
    Pending* pick();
    bool may_plan() const;
    void plan(std::unique_lock<std::mutex>& lock);
    void run(Pending& pending, std::unique_lock<std::mutex>& lock);
    Step fill(Pending& pending, char* out, std::size_t cap);
    void moved_on(Step& step) const;
    void abandon_after(Pending& pending);
    void deliver(Pending& pending, std::shared_ptr<const Buffer> buffer);
    void advance();
    void fail(support::IoError error);
    void drop_released();
    std::uint64_t held_past_release() const noexcept;
    bool head_may_advance() const noexcept;
    bool others_may_advance() const noexcept;
    bool finished() const noexcept { return stopped_ || complete_ || error_.has_value(); }
    support::IoError truncated() const;

    const std::size_t buffer_bytes_;
    const std::size_t read_ahead_;
    const unsigned threads_;
    support::StopPoll* const poll_;
    std::unique_ptr<Format> format_;  // used by one planning thread at a time
    std::size_t max_units_ = 4;

    mutable std::mutex mutex_;
    mutable std::condition_variable read_cv_;  // readers wait for bytes
    mutable std::condition_variable work_cv_;  // threads wait for work
    std::deque<Placed> placed_;                // decoded bytes from the release point to the frontier
    std::deque<std::unique_ptr<Pending>> units_;  // the head first
    std::uint64_t frontier_ = 0;                  // end of the bytes placed
    std::uint64_t units_end_ = 0;                 // end of the bytes of the units that have ended
    std::uint64_t released_ = 0;
    mutable std::uint64_t demand_ = 0;  // one past the farthest byte a reader waits for
    std::size_t others_held_ = 0;       // bytes held by units behind the head
    std::optional<std::uint64_t> next_position_{0};  // where the next unit begins, once known
    std::uint64_t generation_ = 0;  // counts replannings: a plan begun before one is dropped
    std::vector<std::unique_ptr<Pending>> abandoned_;  // units dropped while a thread decodes them
    bool planning_ = false;
    bool planned_all_ = false;
    std::optional<support::IoError> tail_error_;  // met while planning, after every planned unit
    bool complete_ = false;
    std::optional<support::IoError> error_;  // the stream's failure, at the frontier
    bool stopped_ = false;
    bool readers_stopped_ = false;  // reads fail, while decoding goes on for check_decoded()

    std::mutex stop_mutex_;
    std::vector<std::jthread> workers_;
};

}  // namespace wavescan::source
