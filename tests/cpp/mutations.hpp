// Seeded, reproducible damage to VCD text, shared by the tests that read one
// damaged body two ways and require the same commands, rows and errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wavescan_test_mutations {

// Bytes that change how a VCD line reads.
inline const std::string alphabet = "01bxzXZuUwW-#$ \n\t\r!\"%r.s2\x80\xff";

// Makes mutants of a text: one to three edits each, a byte replaced, a short
// span erased, a byte inserted, or (more rarely) the rest cut off.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed = 0x2545F4914F6CDD1DULL) : state_(seed) {}

    // Returns a number below bound (xorshift).
    std::size_t below(std::uint64_t bound) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::size_t>(state_ % bound);
    }

    // Returns the next mutant of text.
    std::string mutate(std::string text) {
        const std::size_t edits = 1 + below(3);
        for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = below(text.size());
            switch (below(10)) {
                case 0: case 1: case 2: text[at] = alphabet[below(alphabet.size())]; break;
                case 3: case 4: case 5: text.erase(at, 1 + below(3)); break;
                case 6: case 7: case 8: text.insert(at, 1, alphabet[below(alphabet.size())]); break;
                default: text.resize(at); break;
            }
        }
        return text;
    }

private:
    std::uint64_t state_;
};

}  // namespace wavescan_test_mutations
