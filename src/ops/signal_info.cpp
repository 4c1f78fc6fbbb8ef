// signal_info: what the header declares of each signal.
#include <unordered_map>

#include "opened/opened_source.hpp"
#include "ops/operations.hpp"
#include "vcd/command.hpp"

namespace wavescan::ops {

// Opens the source and builds one record per declared signal whose name contains the filter text,
// or for all signals without a filter, in declaration order. A failed open returns its error.
OpResult<std::vector<SignalInfo>> signal_info(const std::string& path, const std::optional<std::string>& filter,
                                              const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return support::err(source.take_error());
    const std::vector<catalog::SignalEntry>& entries = source.value()->header.catalog.signals();
    // The entries of each identifier code, in declaration order.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_code;
    // Indexes every entry before filtering, so aliases can name signals the filter leaves out.
    for (std::uint32_t i = 0; i < entries.size(); ++i) by_code[entries[i].id_code].push_back(i);
    std::vector<SignalInfo> infos;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const catalog::SignalEntry& entry = entries[i];
        if (filter && entry.name->find(*filter) == std::string::npos) continue;
        SignalInfo info;
        info.name = *entry.name;
        info.scope = entry.scope();
        info.reference = entry.reference();
        if (const std::string_view index = entry.index_text(); !index.empty()) info.index = std::string(index);
        info.type = vcd::var_type_text(entry.var_type);
        info.width = entry.width;
        for (const std::uint32_t other : by_code[entry.id_code]) {
            // Compares positions, not names: if entries 0, 3 and 5 share a code, entry 3 lists the
            // names of 0 and 5, even where one equals its own.
            if (other != i) info.aliases.push_back(*entries[other].name);
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

}  // namespace wavescan::ops
