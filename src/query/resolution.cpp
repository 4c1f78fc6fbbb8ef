#include "query/resolution.hpp"

namespace wavescan::query {

using support::err;

namespace {
// Codes below this index a flat table; larger ones go to a hash map.
constexpr std::uint64_t dense_code_limit = 1u << 20;
}  // namespace

support::Result<ResolvedSignals, QueryError> resolve_signals(const catalog::SignalCatalog& catalog,
                                                             const std::vector<std::string>& names,
                                                             const QueryContext& context) {
    if (auto s = check_interrupt(context); !s) return err(s.take_error());
    if (auto s = check_signal_count(context, names.size()); !s) return err(s.take_error());
    ResolvedSignals resolved;
    std::unordered_map<std::uint64_t, std::size_t> group_of;
    std::string missing;
    bool any_missing = false;
    for (std::size_t p = 0; p < names.size(); ++p) {
        if (auto s = check_interrupt(context); !s) return err(s.take_error());
        const auto index = catalog.lookup(names[p]);
        if (!index) {
            if (any_missing) missing += ", ";
            missing += names[p];
            any_missing = true;
            continue;
        }
        const catalog::SignalEntry& e = catalog.entry(*index);
        auto [it, fresh] = group_of.try_emplace(e.id_code, resolved.groups_.size());
        if (fresh) resolved.groups_.emplace_back();
        resolved.groups_[it->second].push_back({e.name, p, e.name->size()});
    }
    if (any_missing) {
        return err(QueryError::source(support::AppError::signals_not_found(std::move(missing))));
    }
    std::uint64_t max_dense = 0;
    bool have_dense = false;
    for (const auto& [code, g] : group_of) {
        if (code < dense_code_limit) {
            max_dense = std::max(max_dense, code);
            have_dense = true;
        } else {
            resolved.sparse_.emplace(code, g);
        }
    }
    // The table reaches past the largest code the file declares (when that
    // is small enough), so that the scan's test "is this code requested"
    // nearly always takes the table path and its branch predicts well.
    const std::uint64_t declared = catalog.max_id_code();
    if (declared < dense_code_limit && !catalog.signals().empty()) {
        max_dense = std::max(max_dense, declared);
        have_dense = true;
    }
    if (have_dense) {
        resolved.dense_.assign(max_dense + 1, -1);
        for (const auto& [code, g] : group_of) {
            if (code < dense_code_limit) resolved.dense_[code] = static_cast<std::int32_t>(g);
        }
    }
    for (auto& g : resolved.groups_) g.shrink_to_fit();
    return resolved;
}

}  // namespace wavescan::query
