#include "ops/toggle_text.hpp"

namespace wavescan::ops {

namespace {

std::size_t hex_length(support::u128 v) {
    std::size_t n = 1;
    while (v >>= 4) ++n;
    return n;
}

}  // namespace

void ToggleText::assign(const query::QueryValue& v, std::uint32_t width) {
    if (v.index() == query::Integer && width >= 2) {
        is_hex_ = true;
        number_ = std::get<query::Integer>(v);
        width_ = width;
        return;
    }
    is_hex_ = false;
    if (v.index() == query::Text) {
        text_.assign(std::get<query::Text>(v));
    } else {
        text_.clear();
        query::append_display_text(v, text_);
    }
}

bool ToggleText::hex_text_equals(const std::string& text, support::u128 number, std::uint32_t width) {
    const std::size_t digits = hex_length(number);
    const std::uint64_t padded = std::max<std::uint64_t>(hex_digits_for_width(width), digits);
    if (text.size() != padded + 2 || text.compare(0, 2, "0x") != 0) return false;
    const std::size_t zeros = static_cast<std::size_t>(padded - digits);
    for (std::size_t i = 0; i < zeros; ++i) {
        if (text[2 + i] != '0') return false;
    }
    std::string tail;
    support::append_hex(number, 0, tail);
    return text.compare(2 + zeros, std::string::npos, tail) == 0;
}

bool ToggleText::same_as(const ToggleText& other) const {
    if (is_hex_ && other.is_hex_) {
        // Equal numbers give equal texts; different numbers differ in
        // their digits whatever the padding.
        if (number_ != other.number_) return false;
        return std::max(hex_digits_for_width(width_), std::uint64_t{hex_length(number_)}) ==
               std::max(hex_digits_for_width(other.width_), std::uint64_t{hex_length(other.number_)});
    }
    if (is_hex_) return hex_text_equals(other.text_, number_, width_);
    if (other.is_hex_) return hex_text_equals(text_, other.number_, other.width_);
    return text_ == other.text_;
}

std::string ToggleText::text() const {
    if (!is_hex_) return text_;
    std::string s = "0x";
    support::append_hex(number_, static_cast<std::size_t>(hex_digits_for_width(width_)), s);
    return s;
}

}  // namespace wavescan::ops
