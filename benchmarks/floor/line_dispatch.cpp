// The least a line-at-a-time VCD body reader does: read the file through a
// 256 KiB buffer, find each line's end (SSE2), branch on its first byte and,
// for a vector, find the space before its code. Nothing is parsed or
// validated. Prints the line counts per first byte so the work is kept.
//
//     g++ -O3 -std=c++20 line_dispatch.cpp -o line_dispatch && ./line_dispatch FILE
#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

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
    constexpr std::ptrdiff_t longest_line = 4096;  // longer lines end the run
    std::vector<char> buffer(buffer_size + 64);
    unsigned long long vectors = 0, scalars = 0, times = 0, others = 0, codes = 0;
    std::size_t kept = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data() + kept, buffer_size - kept);
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        const char* p = buffer.data();
        const char* const end = buffer.data() + kept + n;
        // Only whole lines with room for a 16-byte load past their end.
        while (end - p >= longest_line || (n == 0 && end - p > 0)) {
            const char* q = p;
            for (;;) {
                if (end - q < 16) {
                    q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
                    if (!q) q = end;
                    break;
                }
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
                if (m) {
                    q += __builtin_ctz(m);
                    break;
                }
                q += 16;
            }
            const char c = *p;
            if (c == 'b') {
                ++vectors;
                const char* s = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(q - p)));
                if (s && s + 1 < q) codes += static_cast<unsigned char>(s[1]);
            } else if (c == '0' || c == '1') {
                ++scalars;
                if (p + 1 < q) codes += static_cast<unsigned char>(p[1]);
            } else if (c == '#') {
                ++times;
            } else {
                ++others;
            }
            p = q == end ? end : q + 1;
        }
        if (n == 0) break;
        kept = static_cast<std::size_t>(end - p);
        std::memmove(buffer.data(), p, kept);
    }
    close(fd);
    std::printf("vectors %llu scalars %llu times %llu others %llu codes %llu\n", vectors, scalars, times, others,
                codes);
    return 0;
}
