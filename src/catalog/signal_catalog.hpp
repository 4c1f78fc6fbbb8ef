// The table of declared signals under their unique full names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/app_error.hpp"
#include "support/result.hpp"
#include "support/shared_text.hpp"
#include "vcd/header_parse.hpp"

namespace wavescan::catalog {

// One declared variable.
struct SignalEntry {
    support::SharedText name;  // full name: scope path, reference, index text
    std::uint64_t id_code = 0;
    std::uint32_t width = 0;
    bool logic_type = false;  // the declared type holds logic values, not reals or strings
    std::uint8_t var_type = 0;  // the declared type, for vcd::var_type_text
    // The name is the scope path (scope_size bytes), a dot when both are
    // there, the reference (reference_size bytes) and the index text.
    std::uint32_t scope_size = 0;
    std::uint32_t reference_size = 0;

    // Returns the scope path, the reference and the index text.
    std::string_view scope() const noexcept { return std::string_view(*name).substr(0, scope_size); }
    std::string_view reference() const noexcept {
        return std::string_view(*name).substr(scope_size == 0 ? 0 : scope_size + 1, reference_size);
    }
    std::string_view index_text() const noexcept {
        return std::string_view(*name).substr((scope_size == 0 ? 0 : scope_size + 1) + reference_size);
    }
};

// Declared signals in declaration order, with an exact-name index.
class SignalCatalog {
public:
    SignalCatalog() = default;
    SignalCatalog(SignalCatalog&&) noexcept = default;
    SignalCatalog& operator=(SignalCatalog&&) noexcept = default;

    // Returns the index of the entry named exactly name.
    std::optional<std::uint32_t> lookup(std::string_view name) const;
    // Returns the entry at index; an index out of range is an internal failure.
    const SignalEntry& entry(std::uint32_t index) const;
    // Returns the number of entries.
    std::size_t count() const noexcept { return signals_.size(); }
    // Returns the entries in declaration order.
    const std::vector<SignalEntry>& signals() const noexcept { return signals_; }
    // Returns the largest identifier code declared (0 without entries).
    std::uint64_t max_id_code() const noexcept { return max_id_code_; }

private:
    friend support::Result<SignalCatalog, support::AppError> build_catalog(std::vector<vcd::HeaderItem>&&,
                                                                           std::uint64_t);
    std::vector<SignalEntry> signals_;
    std::unordered_map<std::string_view, std::uint32_t> by_name_;  // views into signals_' names
    std::uint64_t max_id_code_ = 0;
};

// Builds the catalog from the header's items; fails on a repeated full name
// or when more than max_entries variables are declared.
support::Result<SignalCatalog, support::AppError> build_catalog(std::vector<vcd::HeaderItem>&& items,
                                                                std::uint64_t max_entries = 1ULL << 32);

// Appends the index text of a declaration: "[n]" or "[m:n]".
void append_index_text(const vcd::ReferenceIndex& index, std::string& out);

}  // namespace wavescan::catalog
