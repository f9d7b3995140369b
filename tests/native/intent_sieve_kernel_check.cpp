// Checks every level of the phrase search (scalar, SSE2, AVX2) against expected results
// computed by the host. Reads records from standard input until its end: the kind (1 byte:
// 1, 2 or 4), the length in code units (8 bytes, little-endian), the expected bitmask
// (1 byte), then the code units. Prints one line per mismatch; exits 1 when there was any.
// Built by CMake (tests/native, ZELQ_NATIVE_CHECKS) and fed by tests/test_intent_sieve_kernel.py.
#include "phrase_scan.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

using zelq::phrase_scan::Level;

int main() {
    const Level levels[] = {Level::scalar, Level::sse2, Level::avx2};
    const char* names[] = {"scalar", "sse2", "avx2"};
    long records = 0, failures = 0;
    for (;;) {
        unsigned char head[10];
        const std::size_t got = std::fread(head, 1, sizeof head, stdin);
        if (got == 0) break;
        if (got != sizeof head) return std::fprintf(stderr, "truncated record\n"), 2;
        const int kind = head[0];
        std::uint64_t length = 0;
        for (int b = 7; b >= 0; --b) length = length << 8 | head[1 + b];
        const unsigned expected = head[9];
        // Exactly the record's size, so that a sanitizer sees any read past its end.
        std::vector<unsigned char> data(length * static_cast<std::uint64_t>(kind));
        if (std::fread(data.data(), static_cast<std::size_t>(kind), length, stdin) != length) {
            return std::fprintf(stderr, "truncated data\n"), 2;
        }
        for (int l = 0; l < 3; ++l) {
            const unsigned found = zelq::phrase_scan::find_at(levels[l], kind, data.data(), length);
            if (found != expected) {
                ++failures;
                std::printf("record %ld kind %d length %llu: %s found %#x, expected %#x\n", records, kind,
                            static_cast<unsigned long long>(length), names[l], found, expected);
            }
        }
        ++records;
    }
    std::printf("%ld records, best level %s\n", records, names[static_cast<int>(zelq::phrase_scan::best_level())]);
    return failures ? 1 : 0;
}
