/*
 * Builds I/O errors and renders their text, where the type held in source_, not the kind, selects
 * the wording.
 */
#include "support/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace wavescan::support {

namespace {

// Both EACCES and EPERM count as denied permission; codes not listed become Other, and the code
// itself stays in the error.
IoKind kind_of_errno(int code) {
    switch (code) {
        case ENOENT: return IoKind::NotFound;
        case EACCES:
        case EPERM: return IoKind::PermissionDenied;
        case EISDIR: return IoKind::IsADirectory;
        default: return IoKind::Other;
    }
}

}  // namespace

IoError IoError::from_os(int code) { return IoError(kind_of_errno(code), code); }

IoError IoError::with_message(IoKind kind, std::string message) {
    return IoError(kind, std::move(message));
}

IoError IoError::generation_mismatch() {
    return IoError(IoKind::InvalidData, GenerationMismatch{});
}

int IoError::os_code() const noexcept {
    const int* code = std::get_if<int>(&source_);
    return code ? *code : 0;
}

std::string IoError::text() const {
    if (const int* code = std::get_if<int>(&source_)) {
        char buf[256];
        // GNU strerror_r returns the text, possibly not in buf.
        const char* s = strerror_r(*code, buf, sizeof buf);
        // Copies the text before buf goes away; ENOENT gives "No such file or directory (os error
        // 2)".
        return std::string(s) + " (os error " + std::to_string(*code) + ")";
    }
    if (const std::string* m = std::get_if<std::string>(&source_)) return *m;
    // Neither a code nor a message is held, which leaves the mismatch marker.
    return GenerationMismatch::message;
}

}  // namespace wavescan::support
