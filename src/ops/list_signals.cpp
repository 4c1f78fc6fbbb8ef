// list_signals: the declared full names, optionally filtered by a substring.
#include "ops/operations.hpp"
#include "opened/opened_source.hpp"

namespace wavescan::ops {

OpResult<std::vector<std::string>> list_signals(const std::string& path, const std::optional<std::string>& filter,
                                                const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return support::err(source.take_error());
    std::vector<std::string> names;
    names.reserve(4);
    for (const auto& entry : source.value()->header.catalog.signals()) {
        // The names are copied into the result, so the list stays valid after source is released.
        const std::string& name = *entry.name;
        // The search is case-sensitive and may hit anywhere in the full name. An empty filter
        // keeps all names, as an absent one does.
        if (!filter || name.find(*filter) != std::string::npos) names.push_back(name);
    }
    return names;
}

}  // namespace wavescan::ops
