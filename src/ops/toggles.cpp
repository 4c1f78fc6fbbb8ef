// toggles: per requested name, how often its rendered value changed inside
// the window. Workers count inside each piece of the body, keeping each
// signal's first and last value there; the pieces are joined in file order,
// comparing the last value of one with the first of the next.
#include <algorithm>
#include <unordered_map>

#include "opened/opened_source.hpp"
#include "ops/operations.hpp"
#include "ops/toggle_text.hpp"
#include "scan/body_scan.hpp"

namespace wavescan::ops {

using support::err;

namespace {

// The widths the names of each slot are declared with: a number's toggle
// text depends on it. Nearly every slot has one.
struct SlotWidths {
    std::vector<std::uint32_t> first;   // per slot: its first entry in widths
    std::vector<std::uint32_t> widths;  // every slot's distinct widths, slot after slot

    std::uint32_t begin(std::uint32_t slot) const { return first[slot]; }
    std::uint32_t end(std::uint32_t slot) const { return first[slot + 1]; }
    std::size_t slots() const { return first.size() - 1; }
};

// The counts of a piece: per slot its first and last value and the toggles
// between two values of one kind (which render alike at every width or at
// none), and per width entry those between values of two kinds. The last
// values, read at every change, lie apart from the rest.
struct TogglePart {
    std::vector<values::HeldValue> last;    // per slot; empty before its first change
    std::vector<values::HeldValue> first;   // per slot
    std::vector<std::uint64_t> same_kind;  // per slot
    std::vector<std::uint64_t> counts;     // per width entry
    std::vector<std::uint32_t> touched;    // slots seen, in order of first change
};

// Counts toggles inside each piece.
class ToggleJob {
public:
    using Output = TogglePart;
    static constexpr bool every_change = false;

    explicit ToggleJob(const SlotWidths& widths) : widths_(&widths) {}

    void clear(Output& out) const {
        if (out.last.size() != widths_->slots()) {
            out.last.resize(widths_->slots());
            out.first.resize(widths_->slots());
            out.same_kind.assign(widths_->slots(), 0);
            out.counts.assign(widths_->widths.size(), 0);
            out.touched.clear();
            return;
        }
        for (const std::uint32_t slot : out.touched) {
            out.last[slot].clear();
            out.same_kind[slot] = 0;
            std::fill(out.counts.begin() + widths_->begin(slot), out.counts.begin() + widths_->end(slot), 0);
        }
        out.touched.clear();
    }
    bool full(const Output&) const { return false; }
    const SlotWidths& widths() const { return *widths_; }

    // The scan of one chunk.
    class Chunk {
    public:
        explicit Chunk(const ToggleJob& job) : widths_(job.widths()) {}

        [[gnu::always_inline]] void change(std::uint64_t, std::uint32_t slot, const vcd::Command& cmd, Output& out) {
            const values::ValueView v = values::view_of(cmd, scratch_);
            values::HeldValue& last = out.last[slot];
            if (last.same_as(v)) return;
            if (last.empty()) [[unlikely]] {
                out.first[slot].assign(v);
                last.assign(v);
                out.touched.push_back(slot);
                return;
            }
            // Other bytes of one kind render otherwise, but for two NaNs.
            if (last.kind() == v.kind && v.kind != values::ValueKind::Real) {
                ++out.same_kind[slot];
            } else {
                count(out, slot, last.view(), v);
            }
            last.assign(v);
        }

        // Adds a toggle for each width at which a and b render differently.
        static void count(TogglePart& out, std::uint32_t slot, const values::ValueView& a, const values::ValueView& b,
                          const SlotWidths& widths) {
            for (std::uint32_t k = widths.begin(slot); k != widths.end(slot); ++k) {
                if (!same_toggle_text(a, b, widths.widths[k])) ++out.counts[k];
            }
        }

    private:
        void count(TogglePart& out, std::uint32_t slot, const values::ValueView& a, const values::ValueView& b) {
            count(out, slot, a, b, widths_);
        }

        const SlotWidths& widths_;
        std::string scratch_;
    };

private:
    const SlotWidths* widths_;
};

}  // namespace

OpResult<std::vector<std::pair<std::string, std::uint64_t>>> toggles(const std::string& path,
                                                                     const std::vector<std::string>& signals,
                                                                     TimeBounds window, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    const scan::CallContext context = run.call_context();
    if (auto s = scan::check_interrupt(context); !s) return err(s.take_error());
    auto resolved = scan::resolve_signals(source.value()->header.catalog, signals);
    if (!resolved) return err(resolved.take_error());
    const scan::ResolvedSignals& names = resolved.value();

    // Each distinct name counts at the width entry of its slot and width,
    // in order of first request.
    SlotWidths widths;
    std::vector<std::pair<std::string, std::uint32_t>> counted;  // name, width entry
    std::unordered_map<std::string_view, std::size_t> seen_names;
    std::vector<std::uint32_t> entry_of_position(signals.size());
    for (std::uint32_t slot = 0; slot < names.names.size(); ++slot) {
        widths.first.push_back(static_cast<std::uint32_t>(widths.widths.size()));
        for (const scan::RequestedName& name : names.names[slot]) {
            const auto begin = widths.widths.begin() + widths.first.back();
            auto at = std::find(begin, widths.widths.end(), name.width);
            if (at == widths.widths.end()) at = widths.widths.insert(at, name.width);
            entry_of_position[name.position] = static_cast<std::uint32_t>(at - widths.widths.begin());
        }
    }
    widths.first.push_back(static_cast<std::uint32_t>(widths.widths.size()));
    for (std::size_t p = 0; p < signals.size(); ++p) {
        if (seen_names.try_emplace(signals[p], counted.size()).second) {
            counted.emplace_back(signals[p], entry_of_position[p]);
        }
    }

    auto scan = scan::BodyScan<ToggleJob>::start(source.take(), context, {&names.slots, window.window()},
                                                  ToggleJob(widths));
    if (!scan) return err(scan.take_error());
    std::vector<values::HeldValue> last(names.names.size());
    TogglePart total;
    total.counts.assign(widths.widths.size(), 0);
    for (;;) {
        auto piece = scan.value()->next();
        if (!piece) return err(piece.take_error());
        if (!piece.value()) break;
        const TogglePart& part = piece.value()->out;
        for (const std::uint32_t slot : part.touched) {
            if (!last[slot].empty()) {
                ToggleJob::Chunk::count(total, slot, last[slot].view(), part.first[slot].view(), widths);
            }
            for (std::uint32_t k = widths.begin(slot); k != widths.end(slot); ++k) {
                total.counts[k] += part.counts[k] + part.same_kind[slot];
            }
            last[slot] = part.last[slot];
        }
    }

    std::vector<std::pair<std::string, std::uint64_t>> counts;
    counts.reserve(counted.size());
    for (auto& [name, entry] : counted) counts.emplace_back(std::move(name), total.counts[entry]);
    return counts;
}

}  // namespace wavescan::ops
