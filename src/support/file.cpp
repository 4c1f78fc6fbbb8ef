/*
 * Wraps POSIX calls on one owned descriptor and turns their failures into IoError values built
 * from errno. seek, position and read work on the descriptor's shared offset, while read_at passes
 * its own and leaves that one alone. Opening and reading start over when a signal interrupts them,
 * so EINTR does not reach the caller from there.
 */
#include "support/file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace wavescan::support {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        // -1 means no descriptor; without this, both objects would close the same one.
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<File, IoError> File::open_read(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(IoError::from_os(errno));
    return File(fd);
}

Result<FileStat, IoError> File::stat() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return err(IoError::from_os(errno));
    FileStat s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
    s.last_write_time = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL +
                        static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return s;
}

Status<IoError> File::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return err(IoError::from_os(errno));
    return {};
}

Result<std::uint64_t, IoError> File::position() const {
    const off_t p = ::lseek(fd_, 0, SEEK_CUR);
    if (p < 0) return err(IoError::from_os(errno));
    return static_cast<std::uint64_t>(p);
}

Result<std::size_t, IoError> File::read(char* dst, std::size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd_, dst, n);
        // A count below n is returned as it is, so a caller that needs all n bytes must loop.
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) return err(IoError::from_os(errno));
    }
}

Result<std::size_t, IoError> File::read_at(char* dst, std::size_t n, std::uint64_t offset) const {
    for (;;) {
        const ssize_t r = ::pread(fd_, dst, n, static_cast<off_t>(offset));
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) return err(IoError::from_os(errno));
    }
}

Result<std::string, IoError> current_directory() {
    // Given a null buffer and size 0, glibc allocates one large enough, which must be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return err(IoError::from_os(errno));
    return std::string(cwd.get());
}

}  // namespace wavescan::support
