// Rewrites $scope lines so that a scope name that is not a plain
// identifier carries a leading backslash.
#pragma once

#include <string>
#include <string_view>

namespace wavescan::header {

// Characters of a plain scope name (after a leading letter or '_').
constexpr std::string_view scope_name_chars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$().";

// Returns text with every "$scope <type> <name> ..." line of four or more
// tokens rewritten: single blanks between tokens, a backslash before a name
// that is not plain, the line's own ending. Other lines are copied unchanged.
std::string normalise_scope_lines(std::string_view text);

}  // namespace wavescan::header
