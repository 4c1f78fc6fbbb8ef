#include "header/scope_lines.hpp"

#include <vector>

#include "support/unicode.hpp"

namespace wavescan::header {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_plain_name(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '\\') return true;
    if (name.front() != '_' && !is_ascii_letter(name.front())) return false;
    return name.find_first_not_of(scope_name_chars) == std::string_view::npos;
}

// Rewrites one segment (a line with its terminator) into out.
void rewrite_segment(std::string_view segment, std::vector<std::string_view>& tokens, std::string& out) {
    const std::string_view t = support::trim_start_unicode_whitespace(segment);
    if (t.substr(0, 7) != "$scope ") {
        out += segment;
        return;
    }
    tokens.clear();
    support::split_unicode_whitespace(t, tokens);
    // A scope without a name ("$scope module $end") has nothing to rewrite.
    if (tokens.size() < 4 || tokens[0] != "$scope" || tokens[2] == "$end") {
        out += segment;
        return;
    }
    out += segment.substr(0, segment.size() - t.size());
    out += "$scope ";
    out += tokens[1];
    out.push_back(' ');
    if (!is_plain_name(tokens[2])) out.push_back('\\');
    out += tokens[2];
    for (std::size_t i = 3; i < tokens.size(); ++i) {
        out.push_back(' ');
        out += tokens[i];
    }
    // The line keeps its own ending, so the parser sees the file's lines.
    if (segment.back() == '\n' || segment.back() == '\r') out.push_back(segment.back());
}

}  // namespace

std::string normalise_scope_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 64);
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t stop = text.find_first_of("\r\n", pos);
        const std::size_t next = stop == std::string_view::npos ? text.size() : stop + 1;
        const std::string_view segment = text.substr(pos, next - pos);
        // Only a segment holding "$scope " can change; copy the rest as is.
        if (segment.find("$scope ") == std::string_view::npos) {
            out += segment;
        } else {
            rewrite_segment(segment, tokens, out);
        }
        pos = next;
    }
    return out;
}

}  // namespace wavescan::header
