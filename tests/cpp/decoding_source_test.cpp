// The decoding engine over units of a made-up format: bytes in stream order
// whatever order the threads decode in, the first failure in stream order,
// memory bounded by the read-ahead, far reads that make progress, and
// failures of the decoding threads handed over as errors.
#include "source/decoding_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deadline.hpp"
#include "stop_at.hpp"
#include "test_files.hpp"

namespace {

using wavescan::source::Compression;
using wavescan::source::DecodingSource;
using wavescan::source::Format;
using wavescan::source::SourceSettings;
using wavescan::source::Step;
using wavescan::source::Unit;
using wavescan::source::UnitDecoder;
using wavescan::support::File;
using wavescan::support::IoError;
using wavescan::support::IoKind;
using wavescan_test_files::TempDir;

// What one made-up unit decodes to: size bytes of its letter, then maybe a failure.
struct FakeUnit {
    std::size_t size;
    bool end_known = true;          // whether its end is known before decoding
    std::optional<std::string> fails;  // the message of the failure after its bytes
    bool throws = false;               // whether decoding throws std::bad_alloc
    std::size_t length = 1;            // positions it covers: the next unit is at its position plus this
    std::optional<std::size_t> guess;  // the length planned, when it differs
    // What decoding does after the bytes, in place of an end or a failure:
    // nothing, step after step, or wait until the test lets it go.
    enum class After : std::uint8_t { End, Nothing, Wait } after = After::End;
};

// Lets the decoders that wait go on; set before a fixture's source ends.
std::atomic<bool> waiting_decoders_go{false};

char letter(std::size_t unit, std::size_t at) { return static_cast<char>('a' + (unit * 7 + at / 1000) % 26); }

class FakeDecoder final : public UnitDecoder {
public:
    FakeDecoder(std::size_t index, FakeUnit unit) : index_(index), unit_(std::move(unit)) {}
    Step decode(char* out, std::size_t cap) override {
        if (unit_.throws) throw std::bad_alloc();
        Step step;
        while (step.bytes < cap && done_ < unit_.size) out[step.bytes++] = letter(index_, done_++);
        if (done_ == unit_.size && step.bytes == 0 && unit_.after == FakeUnit::After::Nothing) return step;
        if (done_ == unit_.size && step.bytes == 0 && unit_.after == FakeUnit::After::Wait) {
            while (!waiting_decoders_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            step.error = IoError::with_message(IoKind::InvalidData, "let go");
            return step;
        }
        if (done_ == unit_.size && unit_.after == FakeUnit::After::End) {
            if (unit_.fails) {
                step.error = IoError::with_message(IoKind::InvalidData, *unit_.fails);
            } else {
                step.done = true;
                step.end = index_ + unit_.length;
            }
        }
        return step;
    }

private:
    std::size_t index_;
    FakeUnit unit_;
    std::size_t done_ = 0;
};

class FakeFormat final : public Format {
public:
    explicit FakeFormat(std::vector<FakeUnit> units) : units_(std::move(units)) {}
    std::optional<Unit> plan(std::uint64_t position) override {
        if (position >= units_.size()) return std::nullopt;
        const auto i = static_cast<std::size_t>(position);
        Unit unit;
        unit.begin = position;
        if (units_[i].guess) {
            unit.end = position + *units_[i].guess;
        } else if (units_[i].end_known) {
            unit.end = position + units_[i].length;
        }
        unit.decoder = std::make_unique<FakeDecoder>(i, units_[i]);
        return unit;
    }

private:
    std::vector<FakeUnit> units_;
};

std::string expected_bytes(const std::vector<FakeUnit>& units) {
    std::string text;
    for (std::size_t i = 0; i < units.size(); i += units[i].length) {
        for (std::size_t at = 0; at < units[i].size; ++at) text += letter(i, at);
        if (units[i].fails || units[i].throws) break;
    }
    return text;
}

struct Fixture {
    TempDir dir;
    std::unique_ptr<DecodingSource> source;

    Fixture(std::vector<FakeUnit> units, const SourceSettings& settings) {
        auto file = File::open_read(dir.write("unused", "x"));
        source = std::make_unique<DecodingSource>(file.take(), Compression::Zstd, settings);
        auto started = source->start(std::make_unique<FakeFormat>(std::move(units)));
        EXPECT_TRUE(started);
    }
};

SourceSettings settings(unsigned threads, std::size_t buffer, std::size_t read_ahead) {
    SourceSettings s;
    s.threads = threads;
    s.buffer_bytes = buffer;
    s.read_ahead_bytes = read_ahead;
    return s;
}

// Reads everything in order, releasing as it goes; returns the bytes and
// the error, and the most bytes held at any read.
struct Read {
    std::string bytes;
    std::optional<std::string> error;
    std::uint64_t most_held = 0;
};

// The letters of units first to last, each covering one position.
std::string bytes_of(const std::vector<FakeUnit>& units, std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        for (std::size_t at = 0; at < units[i].size; ++at) text += letter(i, at);
    }
    return text;
}

Read read_in_order(DecodingSource& source, std::size_t step) {
    Read r;
    std::vector<char> buffer(step);
    for (std::uint64_t offset = 0;;) {
        r.most_held = std::max(r.most_held, source.held_bytes());
        auto got = source.read_at(buffer.data(), step, offset);
        if (!got) {
            r.error = got.error().text();
            return r;
        }
        if (got.value() == 0) return r;
        r.bytes.append(buffer.data(), got.value());
        offset += got.value();
        source.release_below(offset);
    }
}

std::vector<FakeUnit> many_units(bool ends_known) {
    std::vector<FakeUnit> units;
    for (std::size_t i = 0; i < 40; ++i) units.push_back({1000 + (i * 7919) % 30000, ends_known || i % 3 != 0, std::nullopt, false, 1, std::nullopt});
    return units;
}

// Units decoded on several threads come out in stream order, and the bytes
// held stay within the read-ahead and a few buffers, whatever the stream's size.
TEST(DecodingSource, StreamOrderAndBoundedMemory) {
    for (bool ends_known : {true, false}) {
        for (unsigned threads : {1u, 2u, 4u}) {
            const std::vector<FakeUnit> units = many_units(ends_known);
            Fixture f(units, settings(threads, 1000, 8000));
            const Read r = read_in_order(*f.source, 700);
            EXPECT_FALSE(r.error);
            EXPECT_TRUE(r.bytes == expected_bytes(units)) << threads << " threads";
            EXPECT_LE(r.most_held, 2 * 8000u + (threads + 2) * 1000u) << threads << " threads";
        }
    }
}

// The first failure in stream order is the one readers get, after every
// byte before it, though a later unit fails first.
TEST(DecodingSource, FirstFailureInStreamOrder) {
    std::vector<FakeUnit> units = many_units(true);
    units[5].fails = "unit 5 is damaged";
    units[1].size = 300000;  // the later failure is met long before this unit ends
    units[9].fails = "unit 9 is damaged";
    units[6].size = 0;
    units[6].fails = "unit 6 is damaged";
    for (unsigned threads : {1u, 3u}) {
        Fixture f(units, settings(threads, 4096, 1 << 20));
        const Read r = read_in_order(*f.source, 5000);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, "unit 5 is damaged");
        EXPECT_TRUE(r.bytes == expected_bytes(units));
        // Every later read at or past the failure gets it too.
        char byte;
        auto again = f.source->read_at(&byte, 1, r.bytes.size() + 10);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text(), "unit 5 is damaged");
    }
}

// Units planned after a guessed end that turned out wrong are dropped, even
// while a thread decodes them, and planning goes on from the real end.
TEST(DecodingSource, WrongGuessesOfAnEnd) {
    std::vector<FakeUnit> units = many_units(true);
    units[4].guess = 1;
    units[4].length = 3;  // units 5 and 6 lie inside it
    units[10].guess = 2;  // unit 11 follows it, not unit 12
    units[20].guess = 1;
    units[20].length = 5;
    units[21].fails = "unit 21 is no unit";  // inside unit 20: its failure must not count
    for (unsigned threads : {1u, 2u, 4u}) {
        Fixture f(units, settings(threads, 1000, 60000));
        const Read r = read_in_order(*f.source, 777);
        EXPECT_FALSE(r.error) << *r.error;
        EXPECT_TRUE(r.bytes == expected_bytes(units)) << threads << " threads";
    }
}

// A decoding thread's allocation failure reaches the readers as an error.
TEST(DecodingSource, AllocationFailureIsAnError) {
    std::vector<FakeUnit> units = many_units(true);
    units[3].throws = true;
    Fixture f(units, settings(2, 1000, 4000));
    const Read r = read_in_order(*f.source, 999);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "out of memory while decompressing");
    EXPECT_EQ(r.bytes.size(), units[0].size + units[1].size + units[2].size);
}

// A read far past the read-ahead is served while another reader holds the
// release point at the start, and the one at the start goes on afterwards.
TEST(DecodingSource, FarReadsMakeProgress) {
    const std::vector<FakeUnit> units = many_units(false);
    const std::string text = expected_bytes(units);
    Fixture f(units, settings(2, 512, 1024));
    f.source->release_below(10);
    std::vector<std::jthread> readers;
    for (std::uint64_t offset : {std::uint64_t{text.size() - 1}, std::uint64_t{text.size() / 2}, std::uint64_t{20}}) {
        readers.emplace_back([&, offset] {
            char byte = 0;
            auto got = f.source->read_at(&byte, 1, offset);
            ASSERT_TRUE(got);
            EXPECT_EQ(byte, text[offset]);
        });
    }
    readers.clear();
    char byte = 0;
    auto got = f.source->read_at(&byte, 1, 10);
    ASSERT_TRUE(got);
    EXPECT_EQ(byte, text[10]);
    // Below the release point nothing is promised, but nothing crashes either.
    auto below = f.source->read_at(&byte, 1, 0);
    if (!below) {
        EXPECT_EQ(below.error().text(), "read below the released part of the stream");
    }
}

// A release point past what is decoded drops bytes as soon as they are
// decoded: memory stays bounded with no reader at all.
TEST(DecodingSource, ReleaseAheadOfTheDecodedBytes) {
    const std::vector<FakeUnit> units = many_units(true);
    const std::string text = expected_bytes(units);
    Fixture f(units, settings(2, 1000, 4000));
    f.source->release_below(text.size() - 100);
    char buffer[100];
    std::string tail;
    for (std::uint64_t offset = text.size() - 100; offset < text.size();) {
        auto got = f.source->read_at(buffer, sizeof buffer, offset);
        ASSERT_TRUE(got);
        ASSERT_GT(got.value(), 0u);
        tail.append(buffer, got.value());
        offset += got.value();
    }
    EXPECT_EQ(tail, text.substr(text.size() - 100));
    EXPECT_LE(f.source->held_bytes(), 2 * 4000u + 4 * 1000u);
}

// A unit that ends where it began, before its planned end, moved nothing:
// planning again from there would plan it again for ever. It fails as data
// cut short (a file truncated after it was planned), and so does a decoder
// that gives nothing, step after step, without ending.
TEST(DecodingSource, UnitsThatMakeNoProgressFail) {
    struct Case {
        const char* name;
        FakeUnit stuck;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"ends where it began", {0, true, std::nullopt, false, 0, 3}, "zstd data is truncated"},
        {"ends where it began, its end unknown", {0, false, std::nullopt, false, 0, std::nullopt},
         "zstd data is truncated"},
        {"gives nothing for ever",
         {500, true, std::nullopt, false, 1, std::nullopt, FakeUnit::After::Nothing},
         "zstd data is corrupt: decoding made no progress"},
    };
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 2u}) {
            std::vector<FakeUnit> units = many_units(true);
            units[7] = c.stuck;
            Fixture f(units, settings(threads, 1000, 8000));
            const Read r = wavescan_test_deadline::within(c.name, [&] { return read_in_order(*f.source, 700); });
            ASSERT_TRUE(r.error) << c.name;
            EXPECT_EQ(*r.error, c.message) << c.name;
            EXPECT_TRUE(r.bytes == bytes_of(units, 0, 8)) << c.name;
        }
    }
}

// A read that waits for bytes asks the settings' stop poll now and then,
// and fails as stopped once it says so, on any thread count: the caller's
// Ctrl-C ends a call whose decoding does not move.
TEST(DecodingSource, WaitingReadsAskTheStopPoll) {
    std::vector<FakeUnit> units = many_units(true);
    units[3].after = FakeUnit::After::Wait;
    for (unsigned threads : {1u, 2u}) {
        waiting_decoders_go = false;
        int asked = 0;
        // The poll asks its caller only on the thread that made it: the one that reads.
        const Read r = wavescan_test_deadline::within("a read with a stop poll", [&] {
            wavescan_test_stop::StopAt poll(3);
            SourceSettings s = settings(threads, 1000, 8000);
            s.poll = &poll;
            Fixture f(units, s);
            Read read = read_in_order(*f.source, 700);
            asked = poll.asked;
            waiting_decoders_go = true;
            return read;
        });
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, "reading stopped");
        EXPECT_GE(asked, 3);
        // The poll may have stopped a read that waited for a unit still decoding.
        EXPECT_TRUE(bytes_of(units, 0, 4).starts_with(r.bytes));
    }
}

}  // namespace
