// Fuzz target: each of the six operations on one thread and on three worker
// threads reading tiny chunks (16 to 64 bytes), which must answer alike:
// the same rows, counts, matches, times, mismatch lists, errors and line
// numbers. An input that begins with '$' is a whole file; any other input's
// first byte chooses one of a few headers and the chunk size, and the rest
// is the body. compare reads the file against itself and against a copy
// whose body has some of its 0 and 1 digits swapped.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/operations.hpp"
#include "scan/scan_settings.hpp"
#include "../cpp/extract_rows.hpp"

namespace {

namespace ops = wavescan::ops;
using wavescan::scan::ScanSettings;

// The files each input is written to, one pair per fuzzing process.
std::string dump_path;
std::string other_path;

void remove_dumps() {
    std::remove(dump_path.c_str());
    std::remove(other_path.c_str());
}

void write_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) std::abort();
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// Headers a body is read under: signals of every kind, aliases, codes that
// a line beginning with '#' can hold, wide vectors, no signal at all.
const char* const headers[] = {
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! a $end\n$var wire 4 \" v [3:0] $end\n$var real 64 # r $end\n$var string 1 $ s $end\n"
    "$var wire 1 % b $end\n$var wire 1 % c $end\n$upscope $end\n$enddefinitions $end\n",
    "$scope module top $end\n$var wire 1 # h $end\n$var wire 2 #1 hh $end\n$var reg 8 #! bus $end\n"
    "$scope module sub $end\n$var wire 1 ! a $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n",
    "$timescale 10 ps $end\n$scope module top $end\n$var wire 130 ! wide $end\n$var integer 32 \" n $end\n"
    "$var real 1 # r $end\n$var string 1 $ s $end\n$var wire 1 ! wide_alias $end\n$upscope $end\n"
    "$enddefinitions $end\n",
    "$enddefinitions $end\n",
    "$scope module t $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n$var wire 3 # c $end\n"
    "$var wire 1 $ d $end\n$var wire 1 % e $end\n$var real 64 & f $end\n$var string 1 ' g $end\n"
    "$upscope $end\n$enddefinitions $end\n",
};
constexpr std::size_t header_count = sizeof headers / sizeof headers[0];

// FNV-1a over the input: picks windows and targets that vary with it.
std::uint64_t hash_of(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return h;
}

// Returns the file with every third 0 or 1 after its last "$enddefinitions"
// swapped for the other digit.
std::string with_digits_swapped(std::string file) {
    const std::size_t marker = file.rfind("$enddefinitions");
    if (marker == std::string::npos) return file;
    int seen = 0;
    for (std::size_t i = marker; i < file.size(); ++i) {
        char& c = file[i];
        if ((c == '0' || c == '1') && ++seen % 3 == 0) c = c == '0' ? '1' : '0';
    }
    return file;
}

template <class T>
std::string error_text(const ops::OpResult<T>& r) {
    return "error in " + std::to_string(r.error().file()) + ": " + r.error().message() + "\n";
}

std::string names_text(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + ",";
    return out + "\n";
}

// Returns a window drawn from h inside the body's first and last times
// (a small range when they are unknown): either bound may be absent, and
// the start may lie past the end.
ops::TimeBounds window_of(std::uint64_t h, std::uint64_t first, std::uint64_t last) {
    const std::uint64_t span = last > first && last - first < UINT64_MAX ? last - first + 1 : 120;
    ops::TimeBounds w;
    if (h % 3 != 0) w.start = first + (h >> 8) % span;
    if (h % 5 != 0) w.end = first + (h >> 16) % span;
    return w;
}

// Returns everything the six operations answer under settings, in one
// text. With collect_finds, finds gets a row's signal and value that find
// then looks for, in this run and the next.
std::string run_all(const ScanSettings& settings, std::uint64_t hash,
                    std::vector<std::pair<std::string, std::string>>& finds, bool collect_finds) {
    const ops::RunOptions run{settings, nullptr};
    std::string out;
    auto listed = ops::list_signals(dump_path, std::nullopt, run);
    if (!listed) return error_text(listed);
    const std::vector<std::string>& names = listed.value();
    out += "list: " + names_text(names);
    auto metadata = ops::metadata(dump_path, run);
    out += metadata ? "metadata: " + std::to_string(metadata.value().signal_count) + " " +
                          std::to_string(metadata.value().start_time) + " " +
                          std::to_string(metadata.value().end_time) + " " +
                          metadata.value().timescale.value_or("none") + "\n"
                    : error_text(metadata);

    // One window a run: the whole body now and then, else bounds drawn from the input.
    const std::uint64_t first = metadata ? metadata.value().start_time : 0;
    const std::uint64_t last = metadata ? metadata.value().end_time : 0;
    const ops::TimeBounds window = hash % 4 == 0 ? ops::TimeBounds{} : window_of(hash, first, last);
    auto rows = wavescan_test_rows::extract(dump_path, names, window, run);
    if (rows) {
        out += "rows:\n";
        for (const auto& row : rows.value()) {
            out += std::to_string(row.position) + "@" + std::to_string(row.time) + "=" + row.value + "\n";
        }
        if (collect_finds && !rows.value().empty()) {
            const auto& row = rows.value()[(hash >> 13) % rows.value().size()];
            finds.emplace_back(*row.signal, row.value);
        }
    } else {
        out += error_text(rows);
    }
    auto counts = ops::toggles(dump_path, names, window, run);
    if (counts) {
        out += "toggles:";
        for (const auto& [name, count] : counts.value()) out += " " + std::to_string(count);
        out += "\n";
    } else {
        out += error_text(counts);
    }

    // A row's value, its first or a later occurrence, and a value that never occurs.
    std::vector<std::pair<std::string, std::string>> sought = finds;
    if (!names.empty()) sought.emplace_back(names[hash % names.size()], "never a value");
    const std::uint64_t occurrence = 1 + (hash >> 7) % 3;
    for (const auto& [signal, value] : sought) {
        auto found = ops::find(dump_path, signal, value, occurrence, window, run);
        out += "find " + signal + "=" + value + " #" + std::to_string(occurrence) + ": ";
        if (!found) {
            out += error_text(found);
        } else if (found.value().found) {
            out += std::to_string(*found.value().time) + " " + *found.value().value + "\n";
        } else {
            out += "none\n";
        }
    }

    ops::CompareOptions loose;
    // Against the copy: the whole body now and then, else with a window, a
    // cap and the unknown rule drawn from the input.
    if (hash % 5 != 1) {
        loose.window = window_of(hash >> 24, first, last);
        loose.ignore_unknown = hash % 2 == 0;
        loose.max_mismatches = (hash >> 4) % 4;
    }
    for (const auto& [second, options] : {std::pair{&dump_path, ops::CompareOptions{}}, std::pair{&other_path, loose}}) {
        auto compared = ops::compare(dump_path, *second, options, run);
        if (!compared) {
            out += error_text(compared);
            continue;
        }
        const ops::CompareReport& r = compared.value();
        out += "compare: " + std::to_string(r.passed) + " " + std::to_string(r.total_mismatches) + " " +
               std::to_string(r.signals_with_mismatches) + " " + std::to_string(r.end1.last_time) +
               (r.end1.read_to_end ? "e " : "s ") + std::to_string(r.end2.last_time) +
               (r.end2.read_to_end ? "e\n" : "s\n") + names_text(r.common_signals) +
               names_text(r.signals_only_in_file1) + names_text(r.signals_only_in_file2);
        for (const auto& m : r.mismatches) {
            out += *m.signal + "@" + std::to_string(m.time) + " " + m.value1 + " | " + m.value2 +
                   (m.is_unknown ? " unknown\n" : "\n");
        }
    }
    return out;
}

// Prints the first line where the two answers differ, and stops.
[[noreturn]] void report(const std::string& one, const std::string& threads, const ScanSettings& settings) {
    std::size_t at = 0;
    while (at < one.size() && at < threads.size() && one[at] == threads[at]) ++at;
    const std::size_t line = one.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    std::fprintf(stderr, "one thread and %u threads reading %llu-byte chunks answer differently:\n--- one thread\n%s\n"
                 "--- %u threads\n%s\n",
                 settings.threads, static_cast<unsigned long long>(settings.chunk_bytes),
                 one.substr(from, 400).c_str(), settings.threads, threads.substr(from, 400).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string base =
        (std::filesystem::temp_directory_path() / ("wavescan-fuzz-threads-" + std::to_string(::getpid()))).string();
    dump_path = base + "-1.vcd";
    other_path = base + "-2.vcd";
    std::atexit(remove_dumps);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint64_t hash = hash_of(input);
    std::string file;
    std::uint64_t chunk = 16 + hash % 49;
    if (input.front() == '$') {
        file = std::string(input);
    } else {
        const auto selector = static_cast<unsigned char>(input.front());
        file = std::string(headers[selector % header_count]) + std::string(input.substr(1));
        chunk = 16 + (selector / header_count) % 49;
    }
    write_file(dump_path, file);
    write_file(other_path, with_digits_swapped(file));

    std::vector<std::pair<std::string, std::string>> finds;
    const std::string one = run_all(ScanSettings{1, chunk}, hash, finds, true);
    const ScanSettings threads{3, chunk};
    const std::string several = run_all(threads, hash, finds, false);
    if (several != one) report(one, several, threads);
    return 0;
}
