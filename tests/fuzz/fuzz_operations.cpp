// Fuzz target: the whole road on a file, the six operations checked against
// one another. A header failure is every operation's failure, and a body
// failure that of every operation that reads the whole body. Otherwise
// compare(f, f) passes; extract's collected rows are its streamed rows;
// toggles counts the changes among extract's rows of the texts this target
// renders itself (hexadecimal for numbers of signals two or more bits wide,
// else the display text), so that toggles' own rendering cannot hide a fault
// here; find of a row's own text finds the first row of its signal with
// that match text, or of a real, the same value (unless the target rule
// reads the text as another, a number); and an extract over a window equals the full rows inside it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opened/opened_source.hpp"
#include "ops/find_target.hpp"
#include "ops/operations.hpp"
#include "scan/resolution.hpp"
#include "values/value.hpp"
#include "support/uint128.hpp"
#include "vcd/parser.hpp"
#include "../cpp/extract_rows.hpp"

namespace {

namespace ops = wavescan::ops;
namespace scan = wavescan::scan;
namespace values = wavescan::values;

// The file each input is written to, one per fuzzing process.
std::string dump_path;

void remove_dump() { std::remove(dump_path.c_str()); }

void check(bool ok, const char* what, const std::string& detail = {}) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s %s\n", what, detail.c_str());
    std::abort();
}

void write_dump(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(dump_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "the dump file opens for writing");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        check(w > 0, "the dump file is written");
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

template <class T>
std::string error_of(const ops::OpResult<T>& r) {
    return r ? std::string("(answered)") : r.error().message();
}

// One row of extract as the streamed batches hand it over.
struct Row {
    std::uint64_t position = 0;
    std::uint64_t time = 0;
    values::ValueKind kind = values::ValueKind::Scalar;
    std::string display;
    std::string match;
    bool initial = false;  // a value held at the window's start
};

// Keeps every row handed over.
class Rows final : public ops::RowSink {
public:
    void accept(const ops::RowBatch& batch) override {
        batch.for_each([&](const scan::RequestedName& name, std::uint64_t time, const values::ValueView& value) {
            rows.push_back({name.position, time, value.kind, values::display_text(value), values::match_text(value),
                            batch.initial()});
        });
    }
    std::vector<Row> rows;
};

// Returns a row as its request position, time, kind and display text.
std::string describe(const Row& row) {
    return std::to_string(row.position) + "@" + std::to_string(row.time) + ":" +
           std::to_string(static_cast<int>(row.kind)) + ":" + row.display;
}

// Returns the number a decimal display text writes, or nothing.
std::optional<wavescan::support::u128> decimal_number(const std::string& text) {
    if (text.empty() || text.size() > 39) return std::nullopt;
    wavescan::support::u128 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const wavescan::support::u128 next = v * 10 + static_cast<unsigned>(c - '0');
        if (next / 10 != v) return std::nullopt;
        v = next;
    }
    return v;
}

// Returns the text toggles compares for a row of a signal of width bits:
// a number of a signal two or more bits wide in hexadecimal, zero-padded to
// a digit per four bits, else the display text.
std::string toggle_text(const Row& row, std::uint32_t width) {
    if (row.kind != values::ValueKind::Binary || width < 2) return row.display;
    std::optional<wavescan::support::u128> number = decimal_number(row.display);
    check(number.has_value(), "a number's display text is decimal", describe(row));
    std::string digits;
    for (wavescan::support::u128 v = *number; v != 0; v >>= 4) digits.insert(digits.begin(), "0123456789abcdef"[v & 15]);
    const std::size_t least = (std::size_t{width} + 3) / 4;
    if (digits.size() < least) digits.insert(0, least - digits.size(), '0');
    return "0x" + digits;
}

// Returns the number a whole text writes as a decimal real, or nothing.
std::optional<double> real_number(const std::string& text) {
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return d;
}

// Returns whether the body's timestamps never decrease.
bool times_never_decrease(std::string_view body) {
    wavescan::vcd::Parser parser(body);
    wavescan::vcd::Command cmd;
    std::uint64_t last = 0;
    while (parser.next(cmd)) {
        if (cmd.kind != wavescan::vcd::CommandKind::Timestamp) continue;
        if (cmd.time < last) return false;
        last = cmd.time;
    }
    return true;
}

// FNV-1a over the input: picks samples and windows that vary with it.
std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
    return h;
}

void check_header_failure(const std::string& message) {
    check(error_of(ops::metadata(dump_path)) == message, "metadata fails as list_signals", message);
    check(error_of(wavescan_test_rows::extract(dump_path, {}, {})) == message, "extract fails as list_signals", message);
    check(error_of(ops::toggles(dump_path, {}, {})) == message, "toggles fails as list_signals", message);
    check(error_of(ops::find(dump_path, "a", "1", 1, {})) == message, "find fails as list_signals", message);
    check(error_of(ops::compare(dump_path, dump_path, {})) == message, "compare fails as list_signals", message);
}

void check_rows(const std::vector<std::string>& names, const std::vector<Row>& rows) {
    auto collected = wavescan_test_rows::extract(dump_path, names, {});
    check(static_cast<bool>(collected), "extract collects what it streams", error_of(collected));
    check(collected.value().size() == rows.size(), "extract collects every row it streams");
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const wavescan_test_rows::ChangeRow& row = collected.value()[k];
        check(row.position == rows[k].position && row.time == rows[k].time && row.value == rows[k].display &&
                  *row.signal == names[row.position],
              "extract collects the rows it streams", describe(rows[k]));
    }
}

void check_toggles(const std::vector<std::string>& names, const std::vector<Row>& rows,
                   const wavescan::catalog::SignalCatalog& catalog) {
    auto counts = ops::toggles(dump_path, names, {});
    check(static_cast<bool>(counts), "toggles answers", error_of(counts));
    std::vector<std::uint64_t> expected(names.size());
    std::vector<std::optional<std::string>> last(names.size());
    for (const Row& row : rows) {
        const auto p = static_cast<std::size_t>(row.position);
        std::string text = toggle_text(row, catalog.entry(*catalog.lookup(names[p])).width);
        if (last[p] && *last[p] != text) ++expected[p];
        last[p] = std::move(text);
    }
    check(counts.value().size() == names.size(), "one count per name");
    for (std::size_t p = 0; p < names.size(); ++p) {
        check(counts.value()[p].first == names[p], "counts in request order", names[p]);
        check(counts.value()[p].second == expected[p], "toggles counts the changes among the rows", names[p]);
    }
}

void check_find(const std::vector<std::string>& names, const std::vector<Row>& rows, std::uint64_t hash) {
    if (rows.empty()) return;
    for (int k = 0; k < 4; ++k) {
        const Row& row = rows[(hash >> (16 * k)) % rows.size()];
        const std::string target = ops::target_match_text(row.display);
        if (target != row.match) continue;
        // A real matches by value, so -0 finds an earlier 0; everything else
        // by its match text.
        const std::optional<double> target_real = real_number(target);
        const auto first = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
            if (r.position != row.position) return false;
            if (r.kind != values::ValueKind::Real) return r.match == target;
            const std::optional<double> value = real_number(r.display);
            if (target == "nan") return value && std::isnan(*value);
            return value && target_real && *value == *target_real;
        });
        auto found = ops::find(dump_path, names[row.position], row.display, 1, {});
        check(found && found.value().found, "find of a row's own text finds it", describe(row));
        check(found.value().time == first->time && found.value().value == first->display,
              "find returns the first row with that match text", describe(row));
    }
}

// With initial, the same window gives the same rows after one row per name
// at the start with its last value among the rows before the window's first
// (where times never decrease, so that the full rows show where the scan stops).
void check_initial(const std::vector<std::string>& names, const std::vector<Row>& rows, ops::TimeBounds window,
                   const Rows& windowed, std::string_view body) {
    Rows with;
    auto done = ops::extract_each(dump_path, names, window, with, {}, true);
    check(static_cast<bool>(done), "an extract with initial answers", done ? "" : done.error().message());
    std::size_t first = 0;
    while (first < with.rows.size() && with.rows[first].initial) ++first;
    std::vector<std::string> got, plain;
    for (std::size_t i = first; i < with.rows.size(); ++i) {
        check(!with.rows[i].initial, "the values held come first", describe(with.rows[i]));
        got.push_back(describe(with.rows[i]));
    }
    for (const Row& row : windowed.rows) plain.push_back(describe(row));
    check(got == plain, "an extract with initial gives the window's rows after the values held");
    if (!times_never_decrease(body)) return;
    const std::uint64_t start = window.start.value_or(0);
    std::vector<std::optional<std::string>> held(names.size());
    for (const Row& row : rows) {
        if (row.time >= start || (window.end && row.time > *window.end)) break;
        held[row.position] = row.display;
    }
    std::vector<std::optional<std::string>> initial(names.size());
    for (std::size_t i = 0; i < first; ++i) {
        const Row& row = with.rows[i];
        check(row.time == start && !initial[row.position], "one value held per name, at the start", describe(row));
        initial[row.position] = row.display;
    }
    check(initial == held, "each name's value held is its last before the window's first row");
}

void check_window(const std::vector<std::string>& names, const std::vector<Row>& rows,
                  std::string_view body, std::uint64_t hash) {
    // Bounds at, just before and just after the times of the rows.
    auto bound = [&](std::uint64_t h) -> std::optional<std::uint64_t> {
        if (h % 5 == 0) return std::nullopt;
        if (rows.empty()) return h % 64;
        const std::uint64_t t = rows[(h >> 8) % rows.size()].time;
        return h % 5 == 1 && t > 0 ? t - 1 : h % 5 == 2 && t < UINT64_MAX ? t + 1 : t;
    };
    const ops::TimeBounds window{bound(hash >> 20), bound(hash >> 40)};
    Rows windowed;
    auto done = ops::extract_each(dump_path, names, window, windowed);
    check(static_cast<bool>(done), "a windowed extract answers", done ? "" : done.error().message());
    std::vector<std::string> inside;
    for (const Row& row : rows) {
        if (window.start && row.time < *window.start) continue;
        if (window.end && row.time > *window.end) continue;
        inside.push_back(describe(row));
    }
    std::vector<std::string> got;
    for (const Row& row : windowed.rows) got.push_back(describe(row));
    // Where times go back, the scan's stop at the first timestamp beyond the
    // end may leave out later rows that lie inside the window again.
    if (times_never_decrease(body)) {
        check(got == inside, "a windowed extract equals the rows inside the window");
    } else {
        check(got.size() <= inside.size() && std::equal(got.begin(), got.end(), inside.begin()),
              "a windowed extract begins the rows inside the window");
    }
    check_initial(names, rows, window, windowed, body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dump_path = (std::filesystem::temp_directory_path() / ("wavescan-fuzz-" + std::to_string(::getpid()) + ".vcd"))
                    .string();
    std::atexit(remove_dump);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_dump(data, size);
    auto listed = ops::list_signals(dump_path, std::nullopt);
    if (!listed) {
        check_header_failure(listed.error().message());
        return 0;
    }
    const std::vector<std::string>& names = listed.value();
    Rows rows;
    auto streamed = ops::extract_each(dump_path, names, {}, rows);
    auto metadata = ops::metadata(dump_path);
    auto same = ops::compare(dump_path, dump_path, {});
    if (!streamed) {
        const std::string message = streamed.error().message();
        check(error_of(wavescan_test_rows::extract(dump_path, names, {})) == message, "extract collects as it streams", message);
        check(error_of(metadata) == message, "metadata fails as extract", message);
        check(error_of(ops::toggles(dump_path, names, {})) == message, "toggles fails as extract", message);
        check(error_of(same) == message, "compare fails as extract", message);
        return 0;
    }
    check(metadata && metadata.value().signal_count == names.size(), "metadata counts the listed names",
          error_of(metadata));
    check(same && same.value().passed && same.value().total_mismatches == 0, "compare(f, f) passes", error_of(same));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    check(same.value().common_signals == sorted && same.value().signals_only_in_file1.empty() &&
              same.value().signals_only_in_file2.empty(),
          "compare(f, f) has every name in common");

    auto source = wavescan::opened::open_source(dump_path);
    check(static_cast<bool>(source), "the dump opens", error_of(source));
    const std::string_view body(reinterpret_cast<const char*>(data) + source.value()->header.identity.body_offset,
                                size - source.value()->header.identity.body_offset);
    const std::uint64_t hash = hash_of(data, size);
    check_rows(names, rows.rows);
    check_toggles(names, rows.rows, source.value()->header.catalog);
    check_find(names, rows.rows, hash);
    check_window(names, rows.rows, body, hash);
    return 0;
}
