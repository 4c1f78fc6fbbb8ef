// toggles: per requested name, how often its rendered value changed inside
// the window.
#include <unordered_map>

#include "opened/opened_source.hpp"
#include "ops/operations.hpp"
#include "ops/toggle_text.hpp"
#include "query/query_stream.hpp"

namespace wavescan::ops {

using support::err;

namespace {

// Counter and last toggle text of one distinct requested name.
struct ToggleSlot {
    std::string name;
    std::uint32_t width = 1;
    std::uint64_t count = 0;
    bool seen = false;
    ToggleText last;
};

}  // namespace

OpResult<std::vector<std::pair<std::string, std::uint64_t>>> toggles(const std::string& path,
                                                                     const std::vector<std::string>& signals,
                                                                     TimeBounds window, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    const query::QueryContext context = run.query_context();
    if (auto s = query::check_interrupt(context); !s) return err(query::to_app_error(s.take_error()));
    if (auto s = query::check_signal_count(context, signals.size()); !s) {
        return err(query::to_app_error(s.take_error()));
    }

    // One slot per distinct name, in order of first request. Rows carry the
    // position of their name in the request, which finds the slot.
    const catalog::SignalCatalog& catalog = source.value()->header.catalog;
    std::vector<ToggleSlot> slots;
    std::vector<std::size_t> slot_of_position(signals.size());
    std::unordered_map<std::string_view, std::size_t> slot_of_name;
    for (std::size_t p = 0; p < signals.size(); ++p) {
        const std::string& name = signals[p];
        auto [it, fresh] = slot_of_name.try_emplace(name, slots.size());
        slot_of_position[p] = it->second;
        if (!fresh) continue;
        ToggleSlot slot;
        slot.name = name;
        if (const auto index = catalog.lookup(name)) slot.width = catalog.entry(*index).width;
        slots.push_back(std::move(slot));
    }

    auto stream = query::start_query(source.value(), signals, window, context);
    if (!stream) return err(query::to_app_error(stream.take_error()));
    query::QueryRow row;
    ToggleText text;
    for (;;) {
        auto got = stream.value()->next_row(row);
        if (!got) return err(query::to_app_error(got.take_error()));
        if (!got.value()) break;
        ToggleSlot& slot = slots[slot_of_position[row.request->position]];
        text.assign(row.value, slot.width);
        if (slot.seen && !slot.last.same_as(text)) ++slot.count;
        std::swap(slot.last, text);
        slot.seen = true;
    }

    std::vector<std::pair<std::string, std::uint64_t>> counts;
    counts.reserve(slots.size());
    for (ToggleSlot& slot : slots) counts.emplace_back(std::move(slot.name), slot.count);
    return counts;
}

}  // namespace wavescan::ops
