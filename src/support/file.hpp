// A read-only file handle that closes itself, with the few calls the
// module needs: size and modification time, seek, position and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/io_error.hpp"
#include "support/result.hpp"

namespace wavescan::support {

// Size and last-write time of an open file, the time in nanoseconds.
struct FileStat {
    std::uint64_t size = 0;
    std::uint64_t last_write_time = 0;
    bool operator==(const FileStat&) const = default;
};

// An open file descriptor, closed on destruction. Other processes may keep
// reading, writing, renaming and deleting the file meanwhile.
class File {
public:
    File() = default;
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens path for reading.
    static Result<File, IoError> open_read(const std::string& path);

    bool is_open() const noexcept { return fd_ >= 0; }
    // Returns the size and last-write time of the open file.
    Result<FileStat, IoError> stat() const;
    // Moves the read position to offset.
    Status<IoError> seek(std::uint64_t offset);
    // Returns the current read position.
    Result<std::uint64_t, IoError> position() const;
    // Reads up to n bytes; returns 0 at the end of the file.
    Result<std::size_t, IoError> read(char* dst, std::size_t n);
    // Reads up to n bytes at offset without moving the read position, so
    // that several threads may read one handle; returns 0 at the end.
    Result<std::size_t, IoError> read_at(char* dst, std::size_t n, std::uint64_t offset) const;

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Returns the current working directory.
Result<std::string, IoError> current_directory();

}  // namespace wavescan::support
