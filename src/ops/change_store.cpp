/*
 * Packs query values into fixed-size records, one list per signal, and turns them back into values
 * when a signal is taken. append picks a kind that tells take how to read the record's two words,
 * so a change to one switch needs the matching change in the other. Long texts from every signal
 * share one string, and their offsets stay right because text is only added at its end.
 */
#include "ops/change_store.hpp"

#include <algorithm>
#include <cstring>

namespace wavescan::ops {

void ChangeStore::append(std::size_t signal, std::uint64_t time, const query::QueryValue& value) {
    Stored s{time, 0, 0, 0, IntegerValue};
    switch (value.index()) {
        case query::Integer: {
            const support::u128 v = std::get<query::Integer>(value);
            s.low = static_cast<std::uint64_t>(v);
            s.high = static_cast<std::uint64_t>(v >> 64);
            break;
        }
        case query::Real: {
            const double d = std::get<query::Real>(value);
            // Copies the bits instead of converting the number, so take gets the same double back.
            std::memcpy(&s.low, &d, sizeof d);
            s.kind = RealValue;
            break;
        }
        default: {
            const std::string& text = std::get<query::Text>(value);
            s.length = static_cast<std::uint32_t>(text.size());
            if (text.size() <= 16) {
                s.kind = InlineText;
                std::memcpy(&s.low, text.data(), std::min<std::size_t>(text.size(), 8));
                // An 11-byte text puts 8 bytes in low and 3 in high, and length tells take to stop
                // after 11.
                if (text.size() > 8) std::memcpy(&s.high, text.data() + 8, text.size() - 8);
            } else {
                s.kind = PooledText;
                s.low = texts_.size();
                texts_ += text;
            }
            break;
        }
    }
    lists_[signal].push_back(s);
}

std::vector<TimedValue> ChangeStore::take(std::size_t signal) {
    std::vector<Stored> stored;
    // The swap leaves the signal's list empty, so a second take of it returns no values.
    stored.swap(lists_[signal]);
    std::vector<TimedValue> values;
    values.reserve(stored.size());
    for (const Stored& s : stored) {
        switch (s.kind) {
            case IntegerValue:
                values.push_back({s.time, (support::u128{s.high} << 64) | s.low});
                break;
            case RealValue: {
                double d = 0;
                std::memcpy(&d, &s.low, sizeof d);
                values.push_back({s.time, d});
                break;
            }
            case InlineText: {
                char bytes[16];
                std::memcpy(bytes, &s.low, 8);
                std::memcpy(bytes + 8, &s.high, 8);
                values.push_back({s.time, std::string(bytes, s.length)});
                break;
            }
            default: values.push_back({s.time, texts_.substr(s.low, s.length)}); break;
        }
    }
    return values;
}

}  // namespace wavescan::ops
