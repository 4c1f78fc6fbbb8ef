// Resolution of requested full names into identifier codes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/signal_catalog.hpp"
#include "query/context.hpp"
#include "support/result.hpp"
#include "support/shared_text.hpp"

namespace wavescan::query {

// One requested name, found in the catalog.
struct RequestedSignal {
    support::SharedText name;    // the catalog's name, shared
    std::uint64_t position = 0;  // in the caller's list
    std::size_t name_size = 0;   // bytes of the name, kept here so that a row's size needs no look at the name
};

// Requested names grouped by identifier code, each group in request order.
class ResolvedSignals {
public:
    // Returns the group of code, or null when no requested name carries it.
    const std::vector<RequestedSignal>* find(std::uint64_t code) const noexcept {
        if (code < dense_.size()) {
            const std::int32_t g = dense_[code];
            return g < 0 ? nullptr : &groups_[static_cast<std::size_t>(g)];
        }
        if (sparse_.empty()) return nullptr;
        const auto it = sparse_.find(code);
        return it == sparse_.end() ? nullptr : &groups_[it->second];
    }
    // Returns the flat table of small codes: entry code is the group of
    // code, or negative when no requested name carries it.
    std::span<const std::int32_t> small_codes() const noexcept { return dense_; }
    // Returns the group at index, as the flat table names it.
    const std::vector<RequestedSignal>& group(std::int32_t index) const noexcept {
        return groups_[static_cast<std::size_t>(index)];
    }
    // Returns whether any requested code is too large for the flat table.
    bool has_large_codes() const noexcept { return !sparse_.empty(); }

private:
    friend support::Result<ResolvedSignals, QueryError> resolve_signals(const catalog::SignalCatalog&,
                                                                        const std::vector<std::string>&,
                                                                        const QueryContext&);
    std::vector<std::vector<RequestedSignal>> groups_;
    std::vector<std::int32_t> dense_;  // code -> group for small codes
    std::unordered_map<std::uint64_t, std::size_t> sparse_;  // the other codes
};

// Looks every name up; fails with every undeclared name listed in request
// order, joined by ", ".
support::Result<ResolvedSignals, QueryError> resolve_signals(const catalog::SignalCatalog& catalog,
                                                             const std::vector<std::string>& names,
                                                             const QueryContext& context);

}  // namespace wavescan::query
