// Resolution of requested full names into the slots of a scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/signal_catalog.hpp"
#include "scan/kernel.hpp"
#include "support/app_error.hpp"
#include "support/result.hpp"
#include "support/shared_text.hpp"

namespace wavescan::scan {

// One requested name, found in the catalog.
struct RequestedName {
    support::SharedText name;    // the catalog's name, shared
    std::uint64_t position = 0;  // in the caller's list
    std::uint32_t width = 0;     // as declared
};

// Requested names grouped by identifier code: one slot per distinct code,
// in order of first request, each with its names in request order.
struct ResolvedSignals {
    scan::SlotTable slots;
    std::vector<std::vector<RequestedName>> names;  // per slot
};

// Looks every name up; fails with every undeclared name listed in request
// order, joined by ", ".
support::Result<ResolvedSignals, support::AppError> resolve_signals(const catalog::SignalCatalog& catalog,
                                                                    const std::vector<std::string>& names);

}  // namespace wavescan::scan
