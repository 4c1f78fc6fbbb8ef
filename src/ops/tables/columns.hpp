// Columns of a record batch built a row at a time, then handed over as Arrow
// C data arrays that own their buffers (each array, and each child, frees
// its own when released); and the schema of such batches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ops/tables/arrow_c.hpp"

namespace wavescan::ops::tables {

// The validity bitmap of a column: a bit per row, set where the row has a
// value; written only once a row without one comes.
class Validity {
public:
    void push(bool valid) {
        if (bits_.empty()) [[likely]] {
            if (valid) [[likely]] {
                ++length_;
                return;
            }
            materialize();
        }
        if ((length_ & 7) == 0) bits_.push_back(0);
        const auto bit = static_cast<std::uint8_t>(1u << (length_ & 7));
        if (valid) {
            bits_.back() = static_cast<std::uint8_t>(bits_.back() | bit);
        } else {
            bits_.back() = static_cast<std::uint8_t>(bits_.back() & ~bit);
            ++nulls_;
        }
        ++length_;
    }
    std::int64_t length() const noexcept { return length_; }
    std::int64_t nulls() const noexcept { return nulls_; }
    // Returns whether row i has a value.
    bool valid(std::int64_t i) const noexcept {
        return bits_.empty() || ((bits_[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1) != 0;
    }
    // Appends the bits of other's rows.
    void append_from(const Validity& other) {
        if (bits_.empty() && other.nulls_ == 0) {
            length_ += other.length_;
            return;
        }
        for (std::int64_t i = 0; i < other.length_; ++i) push(other.valid(i));
    }
    // Drops every row, keeping the room.
    void clear() noexcept {
        bits_.clear();
        length_ = 0;
        nulls_ = 0;
    }
    // Moves the bitmap out, leaving this empty; empty when no row is null.
    std::vector<std::uint8_t> take() {
        length_ = 0;
        nulls_ = 0;
        return std::move(bits_);
    }

private:
    // Writes the bits of the rows so far, all set.
    void materialize() {
        bits_.reserve(8192);
        bits_.assign(static_cast<std::size_t>((length_ + 7) / 8), 0xFF);
        if ((length_ & 7) != 0) bits_.back() = static_cast<std::uint8_t>((1u << (length_ & 7)) - 1);
        // An empty column's first null: one byte for it, cleared below.
        if (length_ == 0) bits_.clear();
    }

    std::vector<std::uint8_t> bits_;
    std::int64_t length_ = 0;
    std::int64_t nulls_ = 0;
};

// A column of fixed-size values (uint64, int32 or float64), nulls allowed.
template <class T>
class FixedColumn {
public:
    void append(T value) {
        values_.push_back(value);
        validity_.push(true);
    }
    void append_null() {
        values_.push_back(T{});
        validity_.push(false);
    }
    void reserve(std::size_t rows) { values_.reserve(rows); }
    std::int64_t length() const noexcept { return validity_.length(); }
    // Appends other's rows.
    void append_from(const FixedColumn& other) {
        values_.insert(values_.end(), other.values_.begin(), other.values_.end());
        validity_.append_from(other.validity_);
    }
    // Drops every row, keeping the room.
    void clear() noexcept {
        values_.clear();
        validity_.clear();
    }
    // Hands the column over as an array and starts an empty one.
    void finish(ArrowArray* out);

private:
    std::vector<T> values_;
    Validity validity_;
};

// A column of booleans, a bit per row, without nulls.
class FlagColumn {
public:
    void append(bool value) {
        if ((length_ & 7) == 0) bits_.push_back(0);
        if (value) bits_.back() = static_cast<std::uint8_t>(bits_.back() | (1u << (length_ & 7)));
        ++length_;
    }
    void reserve(std::size_t rows) { bits_.reserve(rows / 8 + 1); }
    std::int64_t length() const noexcept { return length_; }
    // Appends other's rows.
    void append_from(const FlagColumn& other) {
        for (std::int64_t i = 0; i < other.length_; ++i) {
            append(((other.bits_[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1) != 0);
        }
    }
    // Drops every row, keeping the room.
    void clear() noexcept {
        bits_.clear();
        length_ = 0;
    }
    // Hands the column over as an array and starts an empty one.
    void finish(ArrowArray* out);

private:
    std::vector<std::uint8_t> bits_;
    std::int64_t length_ = 0;
};

// A column of UTF-8 texts with 32-bit offsets, nulls allowed.
class TextColumn {
public:
    TextColumn() { offsets_.push_back(0); }
    void append(std::string_view text) {
        data_.append(text);
        end_value(true);
    }
    void append_null() { end_value(false); }
    // The bytes of the values: a value is appended to them, then ended.
    std::string& data() noexcept { return data_; }
    // Ends the value written into data() since the last one ended.
    void end_value(bool valid) {
        offsets_.push_back(static_cast<std::int32_t>(data_.size()));
        validity_.push(valid);
    }
    std::size_t bytes() const noexcept { return data_.size(); }
    std::int64_t length() const noexcept { return validity_.length(); }
    void reserve(std::size_t rows) { offsets_.reserve(rows + 1); }
    // Appends other's rows.
    void append_from(const TextColumn& other) {
        const auto shift = static_cast<std::int32_t>(data_.size());
        for (std::size_t i = 1; i < other.offsets_.size(); ++i) offsets_.push_back(other.offsets_[i] + shift);
        data_ += other.data_;
        validity_.append_from(other.validity_);
    }
    // Drops every row, keeping the room.
    void clear() noexcept {
        offsets_.resize(1);
        data_.clear();
        validity_.clear();
    }
    // Hands the column over as an array and starts an empty one.
    void finish(ArrowArray* out);

private:
    std::vector<std::int32_t> offsets_;
    std::string data_;
    Validity validity_;
};

// A column of dictionary indices (int32) into a fixed list of texts, each
// batch carrying the list.
class DictionaryColumn {
public:
    explicit DictionaryColumn(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    void append(std::int32_t index) { indices_.append(index); }
    void reserve(std::size_t rows) { indices_.reserve(rows); }
    std::int64_t length() const noexcept { return indices_.length(); }
    void finish(ArrowArray* out) { finish(indices_, out); }
    // Hands indices over as an array of this column's dictionary.
    void finish(FixedColumn<std::int32_t>& indices, ArrowArray* out) const;

private:
    std::vector<std::string> texts_;
    FixedColumn<std::int32_t> indices_;
};

// Hands over a batch: a struct array of length rows whose children are
// columns, each moved into the batch (their release is then the batch's).
void finish_batch(std::int64_t rows, std::vector<ArrowArray>& columns, ArrowArray* out);

// One field of a batch's schema.
struct FieldSpec {
    std::string name;
    std::string format;             // Arrow's format text: "L" uint64, "g" float64, "u" utf8, "i" int32, "b" bool
    bool nullable = false;
    std::string dictionary_format;  // the values' format of a dictionary field, else empty
};

// Writes the schema of batches with these fields (a struct) into out.
void export_schema(const std::vector<FieldSpec>& fields, ArrowSchema* out);

}  // namespace wavescan::ops::tables
