// Fuzz target: a header's bytes, from text to catalog. The scope-line rewrite
// must keep every line end and be stable when run again; the catalog must
// hold exactly the full names that a plain walk over the parsed items gives,
// each found by its name, or report the first name that repeats.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalog/signal_catalog.hpp"
#include "header/header_reader.hpp"
#include "header/scope_lines.hpp"
#include "support/unicode.hpp"
#include "vcd/header_parse.hpp"

namespace {

using wavescan::vcd::HeaderItem;

void check(bool ok, const char* what, const std::string& detail = {}) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s %s\n", what, detail.c_str());
    std::abort();
}

std::size_t line_ends(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n' || c == '\r';
    return n;
}

// Returns the full name of every variable: the names of the enclosing scopes
// that have one, the reference and the index text, joined as the catalog
// joins them.
std::vector<std::string> full_names(const std::vector<HeaderItem>& items) {
    std::vector<std::string> scopes;
    std::vector<std::string> names;
    for (const HeaderItem& item : items) {
        switch (item.kind) {
            case HeaderItem::Kind::ScopeBegin: scopes.push_back(item.name); break;
            case HeaderItem::Kind::ScopeEnd: scopes.pop_back(); break;
            case HeaderItem::Kind::Comment: break;
            case HeaderItem::Kind::Var: {
                std::string name;
                for (const std::string& scope : scopes) {
                    if (scope.empty()) continue;
                    name += scope;
                    name += '.';
                }
                name += item.name;
                if (item.index) wavescan::catalog::append_index_text(*item.index, name);
                names.push_back(std::move(name));
                break;
            }
        }
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = wavescan::support::is_valid_utf8(bytes.data(), bytes.size())
                                 ? bytes
                                 : wavescan::support::decode_utf8_lossy(bytes);
    const std::string rewritten = wavescan::header::normalise_scope_lines(text);
    check(line_ends(rewritten) == line_ends(text), "the scope-line rewrite keeps every line end");
    check(wavescan::header::normalise_scope_lines(rewritten) == rewritten, "the scope-line rewrite is stable");

    auto declarations = wavescan::header::read_declarations(std::string(bytes));
    auto parsed = wavescan::vcd::parse_header(rewritten);
    if (!parsed) {
        check(!declarations && declarations.error().message() == "unexpected parse error: " + parsed.error().text(),
              "a parse failure is the declarations' failure");
        return 0;
    }
    const std::vector<std::string> names = full_names(parsed.value().items);
    std::unordered_set<std::string> seen;
    for (const std::string& name : names) {
        if (seen.insert(name).second) continue;
        check(!declarations && declarations.error().message() == "duplicate signal name detected: " + name,
              "the first repeated name is reported", name);
        return 0;
    }
    check(static_cast<bool>(declarations), "declarations with distinct names are read");
    const wavescan::catalog::SignalCatalog& catalog = declarations.value().catalog;
    check(catalog.count() == names.size(), "one entry per variable");
    for (std::size_t i = 0; i < names.size(); ++i) {
        check(*catalog.entry(static_cast<std::uint32_t>(i)).name == names[i], "full names in declaration order",
              names[i]);
        check(catalog.lookup(names[i]) == i, "each name finds its entry", names[i]);
    }
    return 0;
}
