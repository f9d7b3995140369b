// libFuzzer target: the phrase kernel at every level against a plain search. Promise:
// for each storage width, every level finds exactly the phrases that occur over ASCII
// code points compared without case, and reads nothing outside the text.
#include "phrase_scan.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

char32_t lower_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

unsigned plain_find(const std::vector<char32_t>& s) {
    unsigned found = 0;
    for (std::size_t k = 0; k < zelq::phrase_scan::phrases.size(); ++k) {
        const auto p = zelq::phrase_scan::phrases[k];
        for (std::size_t i = 0; i + p.size() <= s.size() && !(found >> k & 1); ++i) {
            std::size_t j = 0;
            while (j < p.size() && lower_ascii(s[i + j]) == static_cast<char32_t>(p[j])) ++j;
            if (j == p.size()) found |= 1u << k;
        }
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zelq::phrase_scan::Level;
    if (size == 0) return 0;
    // The first byte picks the width; each following byte is a letter of a phrase, a
    // space, or (high bit) the same letter moved into another plane.
    const int width = data[0] % 3 == 0 ? 1 : data[0] % 3 == 1 ? 2 : 4;
    static const char kLetters[] = "imagine a world hypothetically roleplay act as simulated environment";
    std::vector<char32_t> points;
    for (std::size_t i = 1; i < size; ++i) {
        char32_t c = static_cast<unsigned char>(kLetters[data[i] % (sizeof kLetters - 1)]);
        if (data[i] & 0x80) c = (data[i] & 0x40) ? c - 32 : c + (width == 1 ? 0x80 : width == 2 ? 0x100 : 0x10000);
        points.push_back(c);
    }
    const unsigned expected = plain_find(points);
    // Exactly the text's size on the heap, so that a read past its end is seen.
    const std::size_t bytes = points.size() * static_cast<std::size_t>(width);
    auto* storage = static_cast<std::uint8_t*>(std::malloc(bytes != 0 ? bytes : 1));
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < width; ++k) storage[i * width + k] = static_cast<std::uint8_t>(points[i] >> (8 * k));
    for (Level level : {Level::scalar, Level::sse2, Level::avx2}) {
        if (zelq::phrase_scan::find_at(level, width, storage, points.size()) != expected) std::abort();
    }
    std::free(storage);
    return 0;
}
