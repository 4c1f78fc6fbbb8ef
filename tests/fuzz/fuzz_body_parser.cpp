// Fuzz target: the body parser over text held in memory, where its inline
// fast paths read, against the same bytes pulled through a tiny buffer in
// short reads, where they seldom can. Both must agree command for command,
// on the line count after every command, and on the error that stops them.
// The input's first two bytes choose the buffer size and the read size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vcd/parser.hpp"

namespace {

using wavescan::support::IoError;
using wavescan::vcd::Command;
using wavescan::vcd::CommandKind;
using wavescan::vcd::Parser;

// Hands out at most step bytes per read.
class ShortReads final : public wavescan::vcd::ByteReader {
public:
    ShortReads(std::string_view data, std::size_t step) : data_(data), step_(step) {}

    wavescan::support::Result<std::size_t, IoError> read_some(char* dst, std::size_t n) override {
        const std::size_t m = std::min({n, step_, data_.size() - pos_});
        std::memcpy(dst, data_.data() + pos_, m);
        pos_ += m;
        return m;
    }

private:
    std::string_view data_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

// Returns every field of the command that its kind sets, and the line count.
std::string describe(const Command& c, const Parser& parser) {
    std::string s = std::to_string(static_cast<int>(c.kind)) + " line " + std::to_string(parser.line()) + ":";
    switch (c.kind) {
        case CommandKind::Timestamp: s += std::to_string(c.time); break;
        case CommandKind::ScalarChange: s += std::string(1, c.scalar) + " " + std::to_string(c.id); break;
        case CommandKind::VectorChange:
            s += std::string(c.text) + (c.binary ? " binary " : " ") + std::to_string(c.id);
            break;
        case CommandKind::RealChange: {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &c.real, sizeof bits);
            s += std::to_string(bits) + " " + std::to_string(c.id);
            break;
        }
        case CommandKind::StringChange: s += std::string(c.text) + " " + std::to_string(c.id); break;
        case CommandKind::Begin:
        case CommandKind::End: s += std::to_string(static_cast<int>(c.simulation)); break;
        case CommandKind::Comment:
        case CommandKind::Date:
        case CommandKind::Version:
        case CommandKind::Scope: s += std::string(c.text); break;
        case CommandKind::Timescale:
            s += std::to_string(c.timescale_number) + " " + std::to_string(static_cast<int>(c.timescale_unit));
            break;
        case CommandKind::Var:
            s += std::string(c.text) + " " + std::to_string(c.width) + " " + std::to_string(c.id) +
                 (c.logic_type ? " logic" : " value");
            if (c.index) {
                s += " [" + std::to_string(c.index->msb);
                if (c.index->lsb) s += ":" + std::to_string(*c.index->lsb);
                s += "]";
            }
            break;
        case CommandKind::Upscope:
        case CommandKind::Enddefinitions:
        case CommandKind::Timezero: break;
    }
    return s;
}

// Returns how the parser stopped: the error's kind and text, or the end.
std::string ending(const Parser& parser) {
    if (!parser.error()) return "end of input";
    return std::to_string(static_cast<int>(parser.error()->kind())) + " " + parser.error()->text();
}

[[noreturn]] void disagree(const std::string& in_memory, const std::string& buffered) {
    std::fprintf(stderr, "parsers disagree:\n  in memory: %s\n  buffered:  %s\n", in_memory.c_str(),
                 buffered.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t buffer_size = 1 + data[0] % 64;
    const std::size_t step = 1 + data[1] % 17;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    Parser in_memory(text);
    ShortReads reader(text, step);
    Parser buffered(reader, buffer_size);
    Command a;
    Command b;
    for (;;) {
        const bool got_a = in_memory.next(a);
        const bool got_b = buffered.next(b);
        if (got_a != got_b) {
            disagree(got_a ? describe(a, in_memory) : ending(in_memory),
                     got_b ? describe(b, buffered) : ending(buffered));
        }
        if (!got_a) break;
        const std::string da = describe(a, in_memory);
        const std::string db = describe(b, buffered);
        if (da != db) disagree(da, db);
    }
    const std::string ea = ending(in_memory) + " at " + std::to_string(in_memory.line());
    const std::string eb = ending(buffered) + " at " + std::to_string(buffered.line());
    if (ea != eb) disagree(ea, eb);
    return 0;
}
