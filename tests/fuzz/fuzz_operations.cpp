// Fuzz target: the whole road on a file, the six operations checked against
// one another. A header failure is every operation's failure, and a body
// failure that of every operation that reads the whole body. Otherwise
// compare(f, f) passes; toggles counts the changes among extract's rows;
// find of a row's own text finds the first row of its signal with that match
// text (unless the target rule reads the text as another, a number); and an
// extract over a window equals the full rows inside it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "ops/toggle_text.hpp"
#include "query/value.hpp"
#include "vcd/parser.hpp"

namespace {

namespace ops = wavescan::ops;
namespace query = wavescan::query;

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

// Returns a row as its request position, time, kind and display text.
std::string describe(const ops::ChangeRow& row) {
    return std::to_string(row.position) + "@" + std::to_string(row.time) + ":" + std::to_string(row.value.index()) +
           ":" + query::display_text(row.value);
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
    check(error_of(ops::extract(dump_path, {}, {})) == message, "extract fails as list_signals", message);
    check(error_of(ops::toggles(dump_path, {}, {})) == message, "toggles fails as list_signals", message);
    check(error_of(ops::find(dump_path, "a", "1", 1, {})) == message, "find fails as list_signals", message);
    check(error_of(ops::compare(dump_path, dump_path, {})) == message, "compare fails as list_signals", message);
}

void check_toggles(const std::vector<std::string>& names, const std::vector<ops::ChangeRow>& rows,
                   const wavescan::catalog::SignalCatalog& catalog) {
    auto counts = ops::toggles(dump_path, names, {});
    check(static_cast<bool>(counts), "toggles answers", error_of(counts));
    std::vector<std::uint64_t> expected(names.size());
    std::vector<std::optional<ops::ToggleText>> last(names.size());
    ops::ToggleText text;
    for (const ops::ChangeRow& row : rows) {
        const auto p = static_cast<std::size_t>(row.position);
        text.assign(row.value, catalog.entry(*catalog.lookup(names[p])).width);
        if (last[p] && !last[p]->same_as(text)) ++expected[p];
        last[p] = text;
    }
    check(counts.value().size() == names.size(), "one count per name");
    for (std::size_t p = 0; p < names.size(); ++p) {
        check(counts.value()[p].first == names[p], "counts in request order", names[p]);
        check(counts.value()[p].second == expected[p], "toggles counts the changes among the rows", names[p]);
    }
}

void check_find(const std::vector<std::string>& names, const std::vector<ops::ChangeRow>& rows, std::uint64_t hash) {
    if (rows.empty()) return;
    for (int k = 0; k < 4; ++k) {
        const ops::ChangeRow& row = rows[(hash >> (16 * k)) % rows.size()];
        const std::string display = query::display_text(row.value);
        const std::string target = ops::target_match_text(display);
        if (target != query::match_text(row.value)) continue;
        const auto first = std::find_if(rows.begin(), rows.end(), [&](const ops::ChangeRow& r) {
            return r.position == row.position && query::match_text(r.value) == target;
        });
        auto found = ops::find(dump_path, names[row.position], display, 1, {});
        check(found && found.value().found, "find of a row's own text finds it", describe(row));
        check(found.value().time == first->time && found.value().value == query::display_text(first->value),
              "find returns the first row with that match text", describe(row));
    }
}

void check_window(const std::vector<std::string>& names, const std::vector<ops::ChangeRow>& rows,
                  std::string_view body, std::uint64_t hash) {
    // Bounds at, just before and just after the times of the rows.
    auto bound = [&](std::uint64_t h) -> std::optional<std::uint64_t> {
        if (h % 5 == 0) return std::nullopt;
        if (rows.empty()) return h % 64;
        const std::uint64_t t = rows[(h >> 8) % rows.size()].time;
        return h % 5 == 1 && t > 0 ? t - 1 : h % 5 == 2 && t < UINT64_MAX ? t + 1 : t;
    };
    const query::TimeWindow window{bound(hash >> 20), bound(hash >> 40)};
    auto windowed = ops::extract(dump_path, names, window);
    check(static_cast<bool>(windowed), "a windowed extract answers", error_of(windowed));
    std::vector<std::string> inside;
    for (const ops::ChangeRow& row : rows) {
        if (window.start && row.time < *window.start) continue;
        if (window.end && row.time > *window.end) continue;
        inside.push_back(describe(row));
    }
    std::vector<std::string> got;
    for (const ops::ChangeRow& row : windowed.value()) got.push_back(describe(row));
    // Where times go back, the scan's stop at the first timestamp beyond the
    // end may leave out later rows that lie inside the window again.
    if (times_never_decrease(body)) {
        check(got == inside, "a windowed extract equals the rows inside the window");
    } else {
        check(got.size() <= inside.size() && std::equal(got.begin(), got.end(), inside.begin()),
              "a windowed extract begins the rows inside the window");
    }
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
    auto rows = ops::extract(dump_path, names, {});
    auto metadata = ops::metadata(dump_path);
    auto same = ops::compare(dump_path, dump_path, {});
    if (!rows) {
        const std::string message = rows.error().message();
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
    const std::string_view body(reinterpret_cast<const char*>(data) + source.value()->header.body_offset,
                                size - source.value()->header.body_offset);
    const std::uint64_t hash = hash_of(data, size);
    check_toggles(names, rows.value(), source.value()->header.catalog);
    check_find(names, rows.value(), hash);
    check_window(names, rows.value(), body, hash);
    return 0;
}
