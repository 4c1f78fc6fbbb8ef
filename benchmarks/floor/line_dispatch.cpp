// The least a line-at-a-time VCD body reader does: read the file through a
// 256 KiB buffer, find each line's end (SSE2), branch on its first byte and,
// for a vector, find the space before its code. Nothing is parsed or
// validated. Prints the count of each kind of line, so the work is kept, and
// of newline-ended lines, as `wc -l` counts them.
//
//     g++ -O3 -std=c++20 line_dispatch.cpp -o line_dispatch && ./line_dispatch FILE
#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Returns the first newline in [p, end), or end.
const char* line_end(const char* p, const char* end) {
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        if (m) return p + __builtin_ctz(m);
        p += 16;
    }
    const void* q = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return q ? static_cast<const char*>(q) : end;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr std::size_t buffer_size = 256 * 1024;
    std::vector<char> buffer(buffer_size);
    unsigned long long vectors = 0, scalars = 0, times = 0, others = 0, codes = 0, newlines = 0;
    std::size_t kept = 0;     // bytes of an unfinished line carried to the next read
    bool in_long = false;     // inside a line longer than the buffer, already counted
    for (;;) {
        const ssize_t n = read(fd, buffer.data() + kept, buffer_size - kept);
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        const char* p = buffer.data();
        const char* const end = buffer.data() + kept + n;
        while (p != end) {
            const char* q = line_end(p, end);
            if (q == end && n != 0) break;  // unfinished: read on
            if (!in_long) {
                const char c = *p;
                if (c == 'b') {
                    ++vectors;
                    const void* s = std::memchr(p, ' ', static_cast<std::size_t>(q - p));
                    if (s && static_cast<const char*>(s) + 1 < q) {
                        codes += static_cast<unsigned char>(static_cast<const char*>(s)[1]);
                    }
                } else if (c == '0' || c == '1') {
                    ++scalars;
                    if (p + 1 < q) codes += static_cast<unsigned char>(p[1]);
                } else if (c == '#') {
                    ++times;
                } else {
                    ++others;
                }
            }
            in_long = false;
            if (q == end) {  // the last line, without a newline
                p = end;
                break;
            }
            ++newlines;
            p = q + 1;
        }
        if (n == 0) break;
        kept = static_cast<std::size_t>(end - p);
        if (kept == buffer_size) {  // one line fills the buffer: count it now, skip to its end
            if (!in_long) ++others;
            in_long = true;
            kept = 0;
        } else {
            std::memmove(buffer.data(), p, kept);
        }
    }
    close(fd);
    std::printf("vectors %llu scalars %llu times %llu others %llu codes %llu newlines %llu\n", vectors, scalars,
                times, others, codes, newlines);
    return 0;
}
