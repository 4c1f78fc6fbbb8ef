// Temporary directories and small file helpers for tests that need real
// files: write, append, overwrite in place, and read or restore the
// modification time at full resolution.
#pragma once

#include <algorithm>
#include <string_view>

#include "source/byte_source.hpp"
#include "vcd/parser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wavescan_test_files {

// Throws with the failing call's name and errno text.
[[noreturn]] inline void fail_os(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes bytes at offset of an open descriptor, looping over short writes.
inline void write_all(int fd, std::string_view bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   offset + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            fail_os("pwrite");
        }
        done += static_cast<std::size_t>(w);
    }
}

// Replaces the file at path with bytes (created if missing).
inline void write_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail_os("open " + path);
    write_all(fd, bytes, 0);
    ::close(fd);
}

// Appends bytes to the file at path.
inline void append_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) fail_os("open " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail_os("write");
        }
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// Overwrites bytes at offset without changing the file's size otherwise.
inline void overwrite_at(const std::string& path, std::uint64_t offset, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail_os("open " + path);
    write_all(fd, bytes, static_cast<off_t>(offset));
    ::close(fd);
}

// Cuts the file at path to size bytes.
inline void truncate_file(const std::string& path, std::uint64_t size) {
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) fail_os("truncate " + path);
}

// Returns the whole content of the file at path.
// Opens the file at path as the byte source a scan reads: in place when it
// is plain, decoded by one thread when compressed.
inline std::unique_ptr<wavescan::source::ByteSource> open_bytes(const std::string& path) {
    auto file = wavescan::support::File::open_read(path);
    if (!file) throw std::runtime_error("cannot open " + path + ": " + file.error().text());
    auto bytes = wavescan::source::open_byte_source(file.take(), wavescan::source::SourceSettings{});
    if (!bytes) throw std::runtime_error("cannot read " + path + ": " + bytes.error().text());
    return bytes.take();
}

inline std::string read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_os("open " + path);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail_os("read");
        }
        if (r == 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return out;
}

// Returns the modification time of the file at path.
inline timespec mtime_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail_os("stat " + path);
    return st.st_mtim;
}

// Sets the modification time of the file at path, leaving its access time.
inline void set_mtime(const std::string& path, timespec mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail_os("utimensat " + path);
}

// Returns whether two times are equal to the nanosecond.
inline bool same_time(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/wavescan_test_XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) fail_os("mkdtemp");
        path_ = templ;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::string& path() const noexcept { return path_; }
    // Returns the path of name inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes to name inside the directory and returns its path.
    std::string write(const std::string& name, std::string_view bytes) const {
        const std::string p = file(name);
        write_file(p, bytes);
        return p;
    }

private:
    std::string path_;
};

// Changes the working directory for the lifetime of the object.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;
    ~ScopedChdir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

// Names each parameterized test after its case's name field.
struct CaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& info) const {
        return info.param.name;
    }
};


// Serves bytes from memory, at most `step` bytes per read.
class MemoryReader final : public wavescan::vcd::ByteReader {
public:
    MemoryReader(std::string_view data, std::size_t step) : data_(data), step_(step) {}
    wavescan::support::Result<std::size_t, wavescan::support::IoError> read_some(char* dst, std::size_t n) override {
        const std::size_t m = std::min({n, step_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, m, dst);
        pos_ += m;
        return m;
    }

private:
    std::string_view data_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

// Returns the dumps a corpus sweep reads: all of them, or every n-th when
// WAVESCAN_TEST_CORPUS_EVERY=n (the sanitizer builds, where a sweep of the
// whole corpus takes minutes, read a sample; the plain build reads all).
template <class Path>
std::vector<Path> corpus_sample(std::vector<Path> dumps) {
    const char* text = std::getenv("WAVESCAN_TEST_CORPUS_EVERY");
    const long every = text && *text ? std::strtol(text, nullptr, 10) : 1;
    if (every <= 1) return dumps;
    std::vector<Path> kept;
    for (std::size_t i = 0; i < dumps.size(); i += static_cast<std::size_t>(every)) kept.push_back(dumps[i]);
    return kept;
}

}  // namespace wavescan_test_files
