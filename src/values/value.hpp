// The value of one change as the operations see it: how it was written and
// its bytes, borrowed, with no allocation; its texts, made only for output;
// the packed form a scan's pieces carry; and a value held between changes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/uint128.hpp"
#include "vcd/command.hpp"

namespace wavescan::values {

static_assert(std::endian::native == std::endian::little, "values are laid out for little-endian machines");

// How a change's value was written, which decides its texts and how it
// compares.
enum class ValueKind : std::uint8_t {
    Scalar,  // a scalar change: one state, lower-cased
    Binary,  // a vector change of only 0 and 1 digits, at most 128: a number
    Digits,  // any other vector change: its digits, lower-cased
    Real,    // a real change
    String,  // a string change, as written
};

// A change's value, borrowing its text from wherever its bytes are kept.
struct ValueView {
    ValueKind kind = ValueKind::Scalar;
    support::u128 number = 0;  // Binary
    double real = 0;           // Real
    std::string_view text;     // Scalar, Digits, String

    // Returns whether the value is a text: a scalar, digits or a string.
    bool is_text() const noexcept {
        return kind == ValueKind::Scalar || kind == ValueKind::Digits || kind == ValueKind::String;
    }
};

namespace detail {

// Every byte lower-cased in ASCII, so that a scalar's text can borrow it.
constexpr std::array<char, 256> make_lower() {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}
inline constexpr std::array<char, 256> lower_table = make_lower();

}  // namespace detail

// Returns the number written by at most 128 binary digits, most significant
// first. Eight digits at a time: the multiply moves the low bit of byte i to
// bit 63 - i, and no two partial products meet below bit 64.
inline support::u128 binary_value(std::string_view digits) {
    support::u128 v = 0;
    const char* p = digits.data();
    std::size_t n = digits.size();
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t bits = ((word & 0x0101010101010101ULL) * 0x8040201008040201ULL) >> 56;
            v = (v << 8) | bits;
        }
    }
    for (; n != 0; ++p, --n) v = (v << 1) | static_cast<unsigned>(*p - '0');
    return v;
}

// Returns the number written by at most 128 binary digits with padding
// after them: the last few digits are read with one 8-byte load, which the
// padding allows.
inline support::u128 binary_value_in_buffer(vcd::PaddedText digits) {
    static_assert(vcd::read_padding >= 8, "the last digits are read with one 8-byte load");
    const auto eight = [](const char* p) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        return ((word & 0x0101010101010101ULL) * 0x8040201008040201ULL) >> 56;
    };
    // The last n < 8 digits: they go to the top bytes, the bytes after them fall off.
    const auto last = [](const char* p, std::size_t n) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        word <<= 8 * (8 - n);
        return ((word & 0x0101010101010101ULL) * 0x8040201008040201ULL) >> 56;
    };
    const char* p = digits.data();
    std::size_t n = digits.size();
    // Most vectors fit 64 bits: their number is built in one register.
    std::uint64_t low = 0;
    if (n <= 64) {
        for (; n >= 8; p += 8, n -= 8) low = (low << 8) | eight(p);
        return n == 0 ? low : (low << n) | last(p, n);
    }
    support::u128 v = 0;
    for (; n >= 8; p += 8, n -= 8) v = (v << 8) | eight(p);
    if (n != 0) v = (v << n) | last(p, n);
    return v;
}

// Returns the one-character text of a scalar state, lower-cased; it lives in
// a table that outlives every caller.
inline std::string_view scalar_text(char state) {
    return {&detail::lower_table[static_cast<unsigned char>(state)], 1};
}

// Returns the value of a vector change with a digit other than 0 and 1, or
// with more than 128 digits; capitals are lower-cased into scratch.
ValueView view_of_digits(const vcd::Command& change, std::string& scratch);

// Returns the value of a change command read by a file parser. Digits with
// capitals are lower-cased into scratch, which the view then borrows.
inline ValueView view_of(const vcd::Command& change, std::string& scratch) {
    ValueView v;
    switch (change.kind) {
        case vcd::CommandKind::ScalarChange:
            v.kind = ValueKind::Scalar;
            v.text = scalar_text(change.scalar);
            return v;
        case vcd::CommandKind::VectorChange:
            if (change.binary && change.text.size() <= 128) [[likely]] {
                v.kind = ValueKind::Binary;
                v.number = binary_value_in_buffer(change.text);
                return v;
            }
            return view_of_digits(change, scratch);
        case vcd::CommandKind::RealChange:
            v.kind = ValueKind::Real;
            v.real = change.real;
            return v;
        default:
            v.kind = ValueKind::String;
            v.text = change.text;
            return v;
    }
}

// Appends the text callers see: decimal numbers, shortest round-trip reals
// without exponent, texts unchanged.
void append_display_text(const ValueView& v, std::string& out);

// Returns the display text of v.
std::string display_text(const ValueView& v);

// Appends the comparison text of v: the display text, lower-cased (texts by
// the full Unicode mapping, a real NaN as "nan").
void append_match_text(const ValueView& v, std::string& out);

// Returns the comparison text of v.
std::string match_text(const ValueView& v);

// Appends the shortest round-trip decimal text of d, without exponent.
void append_real_text(double d, std::string& out);

// The kept changes of a piece of a scan, packed into bytes, so that the
// consumer reads a few bytes per change in one run. Records: a time (tag, 8
// bytes), or a change (tag, 4-byte slot, value: one state byte, 8 or 16
// number bytes, 8 real bytes, or a 4-byte length and the text).
class PackedChanges {
public:
    // One change read back, its value's bytes where the record holds them.
    struct Change {
        std::uint64_t time = 0;
        std::uint32_t slot = 0;
        ValueKind kind = ValueKind::Scalar;
        std::uint32_t size = 0;      // of a text; of a number, 8 or 16
        const char* data = nullptr;  // in the packed bytes

        // Returns the value; its text borrows the packed bytes.
        ValueView value() const noexcept {
            ValueView v;
            v.kind = kind;
            switch (kind) {
                case ValueKind::Binary: {
                    std::uint64_t low, high = 0;
                    std::memcpy(&low, data, 8);
                    if (size == 16) std::memcpy(&high, data + 8, 8);
                    v.number = (support::u128{high} << 64) | low;
                    break;
                }
                case ValueKind::Real: std::memcpy(&v.real, data, 8); break;
                default: v.text = std::string_view(data, size); break;
            }
            return v;
        }
    };

    PackedChanges() = default;
    PackedChanges(PackedChanges&& other) noexcept { swap(other); }
    PackedChanges& operator=(PackedChanges&& other) noexcept {
        PackedChanges gone(std::move(other));
        swap(gone);
        return *this;
    }
    PackedChanges(const PackedChanges&) = delete;
    PackedChanges& operator=(const PackedChanges&) = delete;

    void clear() noexcept {
        size_ = 0;
        has_time_ = false;
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Returns the packed bytes.
    const char* data() const noexcept { return bytes_.get(); }

    // Appends the change a file parser's command makes to slot at time.
    [[gnu::always_inline]] void add(std::uint64_t time, std::uint32_t slot, const vcd::Command& change);
    // Appends a change of slot at time to value.
    void add(std::uint64_t time, std::uint32_t slot, const ValueView& value);

    // Reads the change at offset into out, moving offset past it; false at
    // the end. time carries the time across calls: it starts at 0.
    bool read(std::size_t& offset, Change& out) const;

private:
    enum Tag : char { Time, Scalar, Binary64, Binary128, Digits, Real, String };

    // The largest record but a text's bytes.
    static constexpr std::size_t max_head = 1 + 8 + 1 + 4 + 16;

    void swap(PackedChanges& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(has_time_, other.has_time_);
        std::swap(time_, other.time_);
    }
    // Returns where the next record of at most extra bytes goes.
    char* room(std::size_t extra) {
        if (size_ + extra > capacity_) [[unlikely]] grow(size_ + extra);
        return bytes_.get() + size_;
    }
    void grow(std::size_t needed);
    template <class T>
    static char* put(char* at, const T& v) {
        std::memcpy(at, &v, sizeof v);
        return at + sizeof v;
    }
    // Writes the time record when time moved on.
    char* put_time(char* at, std::uint64_t time) {
        if (has_time_ && time == time_) return at;
        *at++ = Time;
        has_time_ = true;
        time_ = time;
        return put(at, time);
    }
    static char* put_head(char* at, Tag tag, std::uint32_t slot) {
        *at++ = tag;
        return put(at, slot);
    }
    char* put_number(char* at, std::uint32_t slot, support::u128 number) {
        const auto low = static_cast<std::uint64_t>(number);
        const auto high = static_cast<std::uint64_t>(number >> 64);
        at = put(put_head(at, high == 0 ? Binary64 : Binary128, slot), low);
        return high == 0 ? at : put(at, high);
    }
    template <class T>
    T get(std::size_t& offset) const {
        T v;
        std::memcpy(&v, bytes_.get() + offset, sizeof v);
        offset += sizeof v;
        return v;
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool has_time_ = false;
    std::uint64_t time_ = 0;
};

[[gnu::always_inline]] inline void PackedChanges::add(std::uint64_t time, std::uint32_t slot, const vcd::Command& change) {
    switch (change.kind) {
        case vcd::CommandKind::ScalarChange: {
            char* at = put_head(put_time(room(max_head), time), Scalar, slot);
            *at++ = detail::lower_table[static_cast<unsigned char>(change.scalar)];
            size_ = static_cast<std::size_t>(at - bytes_.get());
            return;
        }
        case vcd::CommandKind::VectorChange:
            if (change.binary && change.text.size() <= 128) [[likely]] {
                char* at = put_number(put_time(room(max_head), time), slot, binary_value_in_buffer(change.text));
                size_ = static_cast<std::size_t>(at - bytes_.get());
                return;
            }
            break;
        case vcd::CommandKind::RealChange: {
            char* at = put(put_head(put_time(room(max_head), time), Real, slot), change.real);
            size_ = static_cast<std::size_t>(at - bytes_.get());
            return;
        }
        default: break;
    }
    const bool digits = change.kind == vcd::CommandKind::VectorChange;
    char* at = put_head(put_time(room(max_head + change.text.size()), time), digits ? Digits : String, slot);
    at = put(at, static_cast<std::uint32_t>(change.text.size()));
    if (digits) {
        for (const char c : change.text) *at++ = detail::lower_table[static_cast<unsigned char>(c)];
    } else {
        std::memcpy(at, change.text.data(), change.text.size());
        at += change.text.size();
    }
    size_ = static_cast<std::size_t>(at - bytes_.get());
}

inline bool PackedChanges::read(std::size_t& offset, Change& out) const {
    for (;;) {
        if (offset == size_) return false;
        const auto tag = static_cast<Tag>(bytes_[offset++]);
        if (tag == Time) [[unlikely]] {
            out.time = get<std::uint64_t>(offset);
            continue;
        }
        out.slot = get<std::uint32_t>(offset);
        switch (tag) {
            case Scalar: out.kind = ValueKind::Scalar; out.size = 1; break;
            case Binary64: out.kind = ValueKind::Binary; out.size = 8; break;
            case Binary128: out.kind = ValueKind::Binary; out.size = 16; break;
            case Real: out.kind = ValueKind::Real; out.size = 8; break;
            case Digits:
            case String:
                out.kind = tag == Digits ? ValueKind::Digits : ValueKind::String;
                out.size = get<std::uint32_t>(offset);
                break;
            case Time: break;
        }
        out.data = bytes_.get() + offset;
        offset += out.size;
        return true;
    }
}

// A value kept between changes, in 32 bytes: a number of up to 64 bits, a
// real's bits or a text of up to 8 bytes inside; a longer text, or a
// number's high word, in a buffer of its own that is kept for the next one.
class HeldValue {
public:
    HeldValue() = default;
    HeldValue(const HeldValue& other) { *this = other; }
    HeldValue& operator=(const HeldValue& other) {
        if (this == &other) return *this;
        if (other.empty_) {
            clear();
        } else {
            assign(other.view());
        }
        return *this;
    }
    HeldValue(HeldValue&& other) noexcept
        : word_(other.word_), spill_(std::exchange(other.spill_, nullptr)), size_(other.size_),
          capacity_(std::exchange(other.capacity_, 0)), kind_(other.kind_), empty_(other.empty_) {}
    HeldValue& operator=(HeldValue&& other) noexcept {
        std::swap(word_, other.word_);
        std::swap(spill_, other.spill_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(kind_, other.kind_);
        std::swap(empty_, other.empty_);
        return *this;
    }
    ~HeldValue() { delete[] spill_; }

    // Holds a copy of v.
    void assign(const ValueView& v) {
        kind_ = v.kind;
        empty_ = false;
        switch (v.kind) {
            case ValueKind::Binary: {
                word_ = static_cast<std::uint64_t>(v.number);
                const auto high = static_cast<std::uint64_t>(v.number >> 64);
                size_ = high == 0 ? 0 : 8;
                if (high != 0) std::memcpy(reserve(8), &high, 8);
                return;
            }
            case ValueKind::Real: std::memcpy(&word_, &v.real, 8); size_ = 0; return;
            default: assign_text(v.text); return;
        }
    }

    // Holds a copy of a packed change's value.
    [[gnu::always_inline]] void assign(const PackedChanges::Change& c) {
        kind_ = c.kind;
        empty_ = false;
        switch (c.kind) {
            case ValueKind::Scalar:
                word_ = static_cast<unsigned char>(c.data[0]);
                size_ = 1;
                return;
            case ValueKind::Binary:
                std::memcpy(&word_, c.data, 8);
                size_ = 0;
                if (c.size == 16) {
                    std::memcpy(reserve(8), c.data + 8, 8);
                    size_ = 8;
                }
                return;
            case ValueKind::Real: std::memcpy(&word_, c.data, 8); size_ = 0; return;
            default: assign_text(std::string_view(c.data, c.size)); return;
        }
    }

    // Returns the value held; its text borrows this value.
    ValueView view() const noexcept {
        ValueView v;
        v.kind = kind_;
        switch (kind_) {
            case ValueKind::Binary: {
                std::uint64_t high = 0;
                if (size_ != 0) std::memcpy(&high, spill_, 8);
                v.number = (support::u128{high} << 64) | word_;
                break;
            }
            case ValueKind::Real: std::memcpy(&v.real, &word_, 8); break;
            default:
                v.text = size_ <= sizeof word_ ? std::string_view(reinterpret_cast<const char*>(&word_), size_)
                                               : std::string_view(spill_, size_);
                break;
        }
        return v;
    }

    ValueKind kind() const noexcept { return kind_; }
    // Returns whether a value was assigned since the value was made or emptied.
    bool empty() const noexcept { return empty_; }
    // Drops the value, keeping the buffer.
    void clear() noexcept { empty_ = true; }

    // Returns whether a value is held and v is of its kind with the same
    // bytes (the same number, the same real bits, the same text), which
    // makes the two equal under every rule.
    bool same_as(const ValueView& v) const noexcept {
        if (empty_ || v.kind != kind_) return false;
        switch (kind_) {
            case ValueKind::Binary:
                return static_cast<std::uint64_t>(v.number) == word_ &&
                       ((v.number >> 64) == 0 ? size_ == 0 : size_ != 0 && high_word() == v.number >> 64);
            case ValueKind::Real: return std::memcmp(&v.real, &word_, 8) == 0;
            default:
                if (v.text.size() != size_) return false;
                if (size_ <= sizeof word_) return small_word(v.text) == word_;
                return std::memcmp(v.text.data(), spill_, size_) == 0;
        }
    }

    // Returns whether both hold values of one kind with the same bytes.
    // The word holds nothing of a text longer than 8 bytes (what it holds is
    // left from an earlier value), so such texts compare by their buffers alone.
    bool same_as(const HeldValue& other) const noexcept {
        if (empty_ || other.empty_ || kind_ != other.kind_ || size_ != other.size_) return false;
        if (kind_ == ValueKind::Binary) {
            return word_ == other.word_ && (size_ == 0 || std::memcmp(spill_, other.spill_, 8) == 0);
        }
        if (size_ <= sizeof word_) return word_ == other.word_;
        return std::memcmp(spill_, other.spill_, size_) == 0;
    }
    // Returns whether the value lies wholly inside, with no buffer of its own.
    bool small() const noexcept { return kind_ == ValueKind::Binary ? size_ == 0 : size_ <= sizeof word_; }

private:
    std::uint64_t high_word() const noexcept {
        std::uint64_t high;
        std::memcpy(&high, spill_, 8);
        return high;
    }
    char* reserve(std::uint32_t size) {
        if (size > capacity_) {
            char* grown = new char[size];
            delete[] spill_;
            spill_ = grown;
            capacity_ = size;
        }
        return spill_;
    }
    // Returns the bytes of a text of at most 8 bytes as a word, zero beyond them.
    static std::uint64_t small_word(std::string_view text) noexcept {
        if (text.size() == 1) return static_cast<unsigned char>(text[0]);
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
        }
        return word;
    }
    void assign_text(std::string_view text) {
        size_ = static_cast<std::uint32_t>(text.size());
        if (text.size() <= sizeof word_) {
            word_ = small_word(text);
            return;
        }
        std::memcpy(reserve(size_), text.data(), text.size());
    }

    std::uint64_t word_ = 0;
    char* spill_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    ValueKind kind_ = ValueKind::Scalar;
    bool empty_ = true;
};

}  // namespace wavescan::values
