/*
 * Turns requested names into scan slots in one pass over the list, collecting the undeclared names
 * on the way so that a single error reports them all.
 */
#include "scan/resolution.hpp"

#include <unordered_map>

namespace wavescan::scan {

using support::err;

support::Result<ResolvedSignals, support::AppError> resolve_signals(const catalog::SignalCatalog& catalog,
                                                                    const std::vector<std::string>& names) {
    ResolvedSignals resolved;
    std::vector<std::uint64_t> codes;
    std::unordered_map<std::uint64_t, std::uint32_t> slot_of;
    std::string missing;
    bool any_missing = false;
    for (std::size_t p = 0; p < names.size(); ++p) {
        const auto index = catalog.lookup(names[p]);
        if (!index) {
            // The flag, unlike a test for empty text, also holds when the first missing name is
            // itself empty.
            if (any_missing) missing += ", ";
            missing += names[p];
            any_missing = true;
            continue;
        }
        const catalog::SignalEntry& e = catalog.entry(*index);
        // The candidate slot is the count of codes so far, used only for a new code: codes 7, 9, 7
        // get slots 0, 1, 0, which keeps codes and resolved.names in step.
        auto [it, fresh] = slot_of.try_emplace(e.id_code, static_cast<std::uint32_t>(codes.size()));
        if (fresh) {
            codes.push_back(e.id_code);
            resolved.names.emplace_back();
        }
        resolved.names[it->second].push_back({e.name, p, e.width});
    }
    if (any_missing) return err(support::AppError::signals_not_found(std::move(missing)));
    // The flat table reaches the largest code the file declares, so that the
    // test per change of an unrequested code takes it too.
    resolved.slots = scan::SlotTable(codes, catalog.signals().empty() ? 0 : catalog.max_id_code());
    return resolved;
}

}  // namespace wavescan::scan
