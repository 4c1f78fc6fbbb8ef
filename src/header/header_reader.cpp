#include "header/header_reader.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "header/scope_lines.hpp"
#include "source/byte_source.hpp"
#include "support/file.hpp"
#include "support/unicode.hpp"

namespace wavescan::header {

using support::AppError;
using support::err;
using support::IoError;
using support::IoKind;

namespace {

// Header reads go through this many bytes at a time.
constexpr std::size_t read_chunk = 65536;

// Returns the end of the line going on at from: just past its line feed, or
// past a carriage return that no line feed follows. Returns npos when data
// ends first, also right after a carriage return, where the next byte decides.
std::size_t line_end(std::string_view data, std::size_t from) {
    const std::size_t at = data.find_first_of("\r\n", from);
    if (at == std::string_view::npos || (data[at] == '\r' && at + 1 == data.size())) return std::string_view::npos;
    return at + (data[at] == '\r' && data[at + 1] == '\n' ? 2 : 1);
}

// Returns how many lines end in data: at each '\n', and at each '\r' that
// no '\n' follows.
std::uint64_t count_lines(std::string_view data) {
    std::uint64_t lines = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'))) ++lines;
    }
    return lines;
}

// Reads through read(dst, n) until a line holds the marker and returns the
// bytes up to the end of that line; a line ends after '\n', after a '\r'
// that no '\n' follows, or at the end of the bytes. The search resumes a
// marker's length back so that a marker split between two reads is found.
template <class Read>
support::Result<std::string, AppError> read_marked_lines(Read&& read, support::StopPoll* poll) {
    std::string bytes;
    std::optional<std::size_t> body_offset;
    std::size_t searched = 0;
    std::size_t line_searched = 0;  // bytes of the marker's line known to hold no line end
    bool at_end = false;
    while (!body_offset) {
        // A header may be endless (a device, a file still growing): the
        // caller may stop the read between any two reads.
        if (poll && poll->stop_requested()) return err(AppError::cancelled());
        const std::size_t old = bytes.size();
        bytes.resize(old + read_chunk);
        auto r = read(bytes.data() + old, read_chunk);
        if (!r) return err(AppError::io(r.take_error()));
        bytes.resize(old + r.value());
        at_end = r.value() == 0;
        const std::size_t from = searched > enddefinitions_marker.size() ? searched - enddefinitions_marker.size() : 0;
        const std::string_view view(bytes);
        const std::size_t at = view.find(enddefinitions_marker, from);
        if (at == std::string_view::npos) {
            if (at_end) return err(AppError::missing_enddefinitions());
            searched = bytes.size();
            continue;
        }
        // The marker's line is whole once its line end is read or the file
        // ends. A long marker line is searched for its end once, not once per
        // read; a final '\r' is looked at again with the byte after it.
        line_searched = std::max(line_searched, at + enddefinitions_marker.size());
        const std::size_t end = line_end(view, line_searched);
        if (end == std::string_view::npos && !at_end) {
            searched = at;
            line_searched = bytes.size() - (bytes.back() == '\r' ? 1 : 0);
            continue;
        }
        body_offset = end == std::string_view::npos ? bytes.size() : end;
    }
    bytes.resize(*body_offset);
    bytes.shrink_to_fit();
    return bytes;
}

// How the header of a compressed file is decoded: one thread, a little read-ahead.
constexpr source::SourceSettings header_decoding{1, std::size_t{256} << 10, std::size_t{1} << 20};

// The header bytes of a file and the handle they were read through.
struct ReadHeader {
    std::string bytes;
    support::File file;
    source::Compression compression;
};

// Reads a file's header from its (decoded) bytes. Decoded data without the
// marker holds no VCD, which is an I/O error of the compressed file.
support::Result<ReadHeader, AppError> read_header_bytes(support::File file, support::StopPoll* poll) {
    source::SourceSettings settings = header_decoding;
    settings.poll = poll;
    auto opened = source::open_byte_source(std::move(file), settings);
    if (!opened) return err(AppError::io(opened.take_error()));
    const std::unique_ptr<source::ByteSource> stream = opened.take();
    std::uint64_t position = 0;
    auto bytes = read_marked_lines(
        [&](char* dst, std::size_t n) {
            auto r = stream->read_at(dst, n, position);
            if (r) position += r.value();
            return r;
        },
        poll);
    stream->stop();
    const source::Compression compression = stream->compression();
    if (!bytes) {
        if (compression == source::Compression::None ||
            bytes.error().kind() != AppError::Kind::MissingEnddefinitions) {
            return err(bytes.take_error());
        }
        return err(AppError::io(IoError::with_message(
            IoKind::InvalidData, std::string(source::compression_name(compression)) +
                                     " data holds no VCD: no $enddefinitions marker in the decoded bytes")));
    }
    return ReadHeader{bytes.take(), std::move(stream->file()), compression};
}

// Returns the error of a header that failed to read: the file's change,
// when the file now at path is not the one measured; else error.
AppError changed_or(const std::string& path, const support::FileStat& snapshot, AppError error) {
    if (error.kind() != AppError::Kind::Io) return error;
    auto now = support::File::open_read(path);
    auto stat = now ? now.value().stat() : support::Result<support::FileStat, IoError>(err(now.take_error()));
    if (stat && stat.value() == snapshot) return error;
    return AppError::io(IoError::with_message(IoKind::Other, "VCD changed while reading its header"));
}

// Returns the failure of the compressed data that holds a header that did
// not parse: its bytes are decoded again, through the body offset and on to
// the end of the unit whose checksum covers them. Nothing when the data
// passes, or when the file at path is no longer the one measured.
std::optional<IoError> damage_under_header(const std::string& path, const support::FileStat& snapshot,
                                           std::uint64_t body_offset, support::StopPoll* poll) {
    auto file = support::File::open_read(path);
    if (!file) return std::nullopt;
    auto stat = file.value().stat();
    if (!stat || !(stat.value() == snapshot)) return std::nullopt;
    source::SourceSettings settings = header_decoding;
    settings.poll = poll;
    auto opened = source::open_byte_source(file.take(), settings);
    if (!opened) return std::nullopt;
    source::ByteSource& stream = *opened.value();
    std::vector<char> buffer(std::size_t{64} << 10);
    for (std::uint64_t at = 0; at < body_offset;) {
        auto got = stream.read_at(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), body_offset - at)), at);
        if (!got) return got.take_error();
        if (got.value() == 0) break;
        at += got.value();
        stream.release_below(at);
    }
    auto checked = stream.check_decoded();
    stream.stop();
    if (!checked) return checked.take_error();
    return std::nullopt;
}

}  // namespace

support::Result<HeaderInfo, AppError> read_header(const std::string& path, support::StopPoll* poll) {
    auto opened = support::File::open_read(path);
    if (!opened) return err(AppError::io(opened.take_error()));
    support::File file = opened.take();
    auto snapshot = file.stat();
    if (!snapshot) return err(AppError::io(snapshot.take_error()));
    auto read = read_header_bytes(std::move(file), poll);
    if (!read) return err(changed_or(path, snapshot.value(), read.take_error()));
    std::string bytes = std::move(read.value().bytes);
    const std::uint64_t body_offset = bytes.size();
    const std::uint64_t lines = count_lines(bytes);

    auto identity = identity::compute_identity(read.value().file, bytes, body_offset, read.value().compression);
    if (!identity) return err(AppError::io(identity.take_error()));
    if (identity.value().size != snapshot.value().size ||
        identity.value().last_write_time != snapshot.value().last_write_time) {
        return err(AppError::io(IoError::with_message(IoKind::Other, "VCD changed while reading its header")));
    }

    auto declarations = read_declarations(std::move(bytes));
    if (!declarations) {
        // A header that does not parse may be damaged compressed data.
        if (read.value().compression != source::Compression::None) {
            if (auto damaged = damage_under_header(path, snapshot.value(), body_offset, poll)) {
                return err(AppError::io(std::move(*damaged)));
            }
        }
        return err(declarations.take_error());
    }
    HeaderInfo info;
    info.catalog = std::move(declarations.value().catalog);
    info.timescale = declarations.value().timescale;
    info.lines = lines;
    info.identity = identity.take();
    return info;
}

support::Result<Declarations, AppError> read_declarations(std::string&& bytes) {
    // Valid UTF-8, the usual case, is normalised straight from the bytes, and
    // the bytes go before the parse: a large header is held at most twice.
    std::string text = support::is_valid_utf8(bytes.data(), bytes.size())
                           ? normalise_scope_lines(bytes)
                           : normalise_scope_lines(support::decode_utf8_lossy(bytes));
    std::string().swap(bytes);
    auto parsed = vcd::parse_header(text);
    if (!parsed) {
        // A header's line is a line of the file.
        const std::uint64_t line = parsed.error().line();
        AppError error = AppError::parse(parsed.error().text());
        return err(line == 0 ? std::move(error) : std::move(error).at_line(line, line));
    }
    auto catalog = catalog::build_catalog(std::move(parsed.value().items));
    if (!catalog) return err(catalog.take_error());
    return Declarations{catalog.take(), parsed.value().timescale};
}

}  // namespace wavescan::header
