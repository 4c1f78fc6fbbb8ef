#include "header/header_reader.hpp"

#include <algorithm>

#include "header/scope_lines.hpp"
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

}  // namespace

std::optional<std::size_t> find_body_offset(std::string_view data) {
    const std::size_t at = data.find(enddefinitions_marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = line_end(data, at + enddefinitions_marker.size());
    return end == std::string_view::npos ? data.size() : end;
}

support::Result<HeaderInfo, AppError> read_header(const std::string& path, bool full_fingerprint,
                                                  support::StopPoll* poll) {
    auto opened = support::File::open_read(path);
    if (!opened) return err(AppError::io(opened.take_error()));
    support::File file = opened.take();
    auto snapshot = file.stat();
    if (!snapshot) return err(AppError::io(snapshot.take_error()));
    if (auto s = file.seek(0); !s) return err(AppError::io(s.take_error()));

    // Read until a line holds the marker; a line ends after '\n', after a
    // '\r' that no '\n' follows, or at the end of the file. The search
    // resumes a marker's length back so that a marker split between two
    // reads is found.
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
        auto r = file.read(bytes.data() + old, read_chunk);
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
    if (auto s = file.seek(*body_offset); !s) return err(AppError::io(s.take_error()));

    auto identity = identity::compute_identity(file, bytes, *body_offset, full_fingerprint);
    if (!identity) return err(AppError::io(identity.take_error()));
    if (identity.value().size != snapshot.value().size ||
        identity.value().last_write_time != snapshot.value().last_write_time) {
        return err(AppError::io(IoError::with_message(IoKind::Other, "VCD changed while reading its header")));
    }

    auto declarations = read_declarations(std::move(bytes));
    if (!declarations) return err(declarations.take_error());
    HeaderInfo info;
    info.catalog = std::move(declarations.value().catalog);
    info.timescale = declarations.value().timescale;
    info.body_offset = *body_offset;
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
    if (!parsed) return err(AppError::parse(parsed.error().text()));
    auto catalog = catalog::build_catalog(std::move(parsed.value().items));
    if (!catalog) return err(catalog.take_error());
    return Declarations{catalog.take(), parsed.value().timescale};
}

}  // namespace wavescan::header
