// Shared by the engines' libFuzzer targets: a fuzz input made into a host text in its
// compact layout, and checks of the engines' output promises.
#pragma once

#include "guards_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Code points the guards treat specially, so that short inputs reach them often: hidden
// and direction-control characters, joiners, look-alike and styled letters, combining
// marks, the tag block, a lone surrogate, the largest code point.
inline constexpr char32_t kInteresting[] = {
    0x00AD, 0x180E, 0x061C, 0x2800, 0x200B, 0x200C, 0x200D, 0x2060, 0x2064, 0xFEFF, 0x202A,
    0x202E, 0x2066, 0x2069, 0xE0000, 0xE0041, 0xE007F, 0x0301, 0x0307, 0x0430, 0x043E, 0x0456,
    0x03BF, 0x0391, 0x0585, 0x1D00, 0xFF21, 0xFF49, 0x1D400, 0x1D5EE, 0x24D0, 0x0130, 0x212A,
    0x00C9, 0x00DF, 0x0627, 0x0915, 0x1F600, 0x1F3FB, 0x2764, 0xFE0F, 0x20E3, 0xD800, 0xDFFF,
    0x10FFFF, 0x3000, 0x00A0, 0x2028, 0x0085, 0x4E16,
};

// A text as the host lays it out: the narrowest width that holds every code point.
struct Text {
    std::vector<char32_t> points;
    std::vector<std::uint8_t> storage;
    zelq::guards::CodeUnits units;
};

// Bytes below 0x80 are themselves; a byte from 0x80 picks an interesting code point, or
// (0xFF) takes the next three bytes as any code point.
inline Text make_text(const std::uint8_t* data, std::size_t size) {
    Text t;
    constexpr std::size_t kCount = sizeof kInteresting / sizeof kInteresting[0];
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        if (b < 0x80) {
            t.points.push_back(b);
        } else if (b == 0xFF && i + 3 < size) {
            t.points.push_back((data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16) % 0x110000);
            i += 3;
        } else {
            t.points.push_back(kInteresting[(b - 0x80) % kCount]);
        }
    }
    char32_t top = 0;
    for (char32_t c : t.points) top = c > top ? c : top;
    const int width = top < 0x100 ? 1 : top < 0x10000 ? 2 : 4;
    t.storage.resize(t.points.size() * static_cast<std::size_t>(width) + 4);
    for (std::size_t i = 0; i < t.points.size(); ++i) {
        char32_t c = t.points[i];
        for (int k = 0; k < width; ++k) t.storage[i * width + k] = static_cast<std::uint8_t>(c >> (8 * k));
    }
    t.storage.resize(t.points.size() * static_cast<std::size_t>(width));
    t.units.data = t.storage.data();
    t.units.length = t.points.size();
    t.units.width = width;
    t.units.ascii = top < 0x80;
    return t;
}

[[noreturn]] inline void broken(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

inline void require(bool holds, const char* promise) {
    if (!holds) broken(promise);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool well_formed_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t need;
        char32_t c;
        if (b < 0x80) { ++i; continue; }
        if (b >= 0xC2 && b < 0xE0) { need = 1; c = b & 0x1F; }
        else if (b >= 0xE0 && b < 0xF0) { need = 2; c = b & 0x0F; }
        else if (b >= 0xF0 && b < 0xF5) { need = 3; c = b & 0x07; }
        else return false;
        if (i + need >= s.size()) return false;
        for (std::size_t k = 1; k <= need; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = c << 6 | (cb & 0x3F);
        }
        if ((need == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (need == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += need + 1;
    }
    return true;
}

}  // namespace fuzz
