// A text that may be read 8 bytes at a time up to its last byte: the type
// says that readable bytes follow it, so a reader that relies on them can
// only be handed such a text.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace wavescan::vcd {

// Bytes readable past the last byte of every text a parser yields: the
// parser keeps them after its buffer.
inline constexpr std::size_t read_padding = 16;

// A text with at least read_padding readable bytes after it (of any value).
// Only a Parser, whose buffer keeps them, and a PaddedCopy make one; it reads
// as a std::string_view everywhere else.
class PaddedText {
public:
    PaddedText() = default;

    const char* data() const noexcept { return text_.data(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    const char* begin() const noexcept { return text_.data(); }
    const char* end() const noexcept { return text_.data() + text_.size(); }
    std::string_view view() const noexcept { return text_; }
    operator std::string_view() const noexcept { return text_; }  // NOLINT(google-explicit-constructor)

private:
    friend class Parser;
    friend class PaddedCopy;
    explicit PaddedText(std::string_view text) noexcept : text_(text) {}

    std::string_view text_;
};

// A copy of a text from elsewhere, with the padding after it.
class PaddedCopy {
public:
    explicit PaddedCopy(std::string_view text)
        : bytes_(std::make_unique<char[]>(text.size() + read_padding)), size_(text.size()) {
        if (!text.empty()) text.copy(bytes_.get(), text.size());
    }

    // Returns the text; it lives as long as this copy.
    PaddedText text() const noexcept { return PaddedText(std::string_view(bytes_.get(), size_)); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

}  // namespace wavescan::vcd
