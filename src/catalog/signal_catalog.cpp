/*
 * Turns the header's flat run of scope and variable items into a table of signals, then serves
 * that table by exact name or by index. The build walks the items once, holding the current scope
 * path as one string that grows and shrinks as scopes open and close. Each variable's name is that
 * path, its reference and its index text, and one position number ties the name map to the entry
 * vector.
 */
#include "catalog/signal_catalog.hpp"

#include <algorithm>
#include <string>

#include "support/internal_failure.hpp"

namespace wavescan::catalog {

using support::AppError;
using support::err;

std::optional<std::uint32_t> SignalCatalog::lookup(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

const SignalEntry& SignalCatalog::entry(std::uint32_t index) const {
    if (index >= signals_.size()) support::fail_internal("signal catalog index out of range");
    return signals_[index];
}

void append_index_text(const vcd::ReferenceIndex& index, std::string& out) {
    out.push_back('[');
    out += std::to_string(index.msb);
    // Tests presence, not value, so an lsb of 0 is still written: "[7:0]".
    if (index.lsb) {
        out.push_back(':');
        out += std::to_string(*index.lsb);
    }
    out.push_back(']');
}

support::Result<SignalCatalog, AppError> build_catalog(std::vector<vcd::HeaderItem>&& items,
                                                       std::uint64_t max_entries) {
    using Kind = vcd::HeaderItem::Kind;
    SignalCatalog catalog;
    std::string path;
    std::vector<std::size_t> marks;  // path length before each open scope
    for (auto& item : items) {
        switch (item.kind) {
            case Kind::Comment: break;
            case Kind::ScopeBegin:
                // A scope without a name adds nothing to the names below it.
                marks.push_back(path.size());
                if (!path.empty() && !item.name.empty()) path.push_back('.');
                path += item.name;
                break;
            case Kind::ScopeEnd:
                // Cutting back to the saved length also undoes an unnamed scope; "top.cpu" returns
                // to "top" through mark 3. Scope begins and ends must balance, as marks is not
                // checked here.
                path.resize(marks.back());
                marks.pop_back();
                break;
            case Kind::Var: {
                if (catalog.signals_.size() >= max_entries) {
                    return err(AppError::parse("VCD signal catalog exceeds supported size"));
                }
                std::string name;
                name.reserve(path.size() + 1 + item.name.size() + 8);
                name = path;
                if (!name.empty()) name.push_back('.');
                name += item.name;
                if (item.index) append_index_text(*item.index, name);
                // Index text is part of the key, so "d[0]" and "d[1]" can coexist.
                if (catalog.by_name_.contains(name)) return err(AppError::duplicate_signal(std::move(name)));
                auto shared = support::make_shared_text(std::move(name));
                const auto index = static_cast<std::uint32_t>(catalog.signals_.size());
                // The key views the shared text, so this must come before shared is moved into the
                // entry.
                catalog.by_name_.emplace(std::string_view(*shared), index);
                catalog.signals_.push_back({std::move(shared), item.id, item.width, item.logic_type, item.var_type,
                                            static_cast<std::uint32_t>(path.size()),
                                            static_cast<std::uint32_t>(item.name.size())});
                catalog.max_id_code_ = std::max(catalog.max_id_code_, item.id);
                break;
            }
        }
    }
    catalog.signals_.shrink_to_fit();
    return catalog;
}

}  // namespace wavescan::catalog
