// The trigger-phrase search: a scalar form for short tails, and one vectorised body
// (phrase_scan_simd.inc) compiled for SSE2, the x86-64 baseline, and for AVX2, which is
// chosen at run time when the processor has it.
#include "phrase_scan.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelq::phrase_scan {
namespace {

constexpr std::size_t count = phrases.size();

constexpr std::size_t longest() {
    std::size_t n = 0;
    for (auto p : phrases) n = p.size() > n ? p.size() : n;
    return n;
}
constexpr std::size_t max_length = longest();

// What the exactness argument in phrase_scan.hpp and the vector filter rely on: lower-case
// ASCII letters and spaces, no "k", no "i" at the end, and letters at the three filtered
// places (first, second, last), where folding with 0x20 tells a letter apart from every
// other code unit (a space folds together with NUL, a letter only with its capital).
constexpr bool searchable(std::string_view p) {
    if (p.size() < 3) return false;
    for (char c : p) {
        if (!((c >= 'a' && c <= 'z') || c == ' ') || c == 'k') return false;
    }
    return p.back() != 'i' && p[0] != ' ' && p[1] != ' ' && p.back() != ' ';
}
constexpr bool all_searchable() {
    for (auto p : phrases) {
        if (!searchable(p)) return false;
    }
    return true;
}
static_assert(all_searchable(), "a phrase breaks the in-place search's assumptions");

template <class T>
inline bool matches_at(const T* p, std::string_view phrase) noexcept {
    for (std::size_t j = 0; j < phrase.size(); ++j) {
        unsigned c = p[j];
        if (c - 'A' < 26u) c |= 0x20;
        if (c != static_cast<unsigned char>(phrase[j])) return false;
    }
    return true;
}

// `found` plus the phrases that start at p, with `avail` code units left.
template <class T>
inline unsigned phrases_at(const T* p, std::size_t avail, unsigned found) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        if (!(found >> k & 1u) && phrases[k].size() <= avail && matches_at(p, phrases[k])) {
            found |= 1u << k;
        }
    }
    return found;
}

template <class T>
unsigned finish_scalar(const T* p, std::size_t n, std::size_t i, unsigned found) noexcept {
    for (; i < n && found != all_found; ++i) found = phrases_at(p + i, n - i, found);
    return found;
}

}  // namespace

#if defined(__x86_64__)

namespace sse2 {
namespace {

struct Simd {
    using V = __m128i;
    static constexpr std::size_t width = 16;

    static V load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static V splat(char c) { return _mm_set1_epi8(c); }
    static V none() { return _mm_setzero_si128(); }
    static V eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    static V both(V a, V b) { return _mm_and_si128(a, b); }
    static V either(V a, V b) { return _mm_or_si128(a, b); }
    static V fold(V a) { return _mm_or_si128(a, _mm_set1_epi8(0x20)); }
    // Wider code units narrow with saturation: ASCII stays, the rest becomes 0 or >= 0x80.
    static V fold_load(const std::uint8_t* p) { return fold(load(p)); }
    static V fold_load(const std::uint16_t* p) { return fold(_mm_packus_epi16(load(p), load(p + 8))); }
    static V fold_load(const std::uint32_t* p) {
        return fold(_mm_packus_epi16(_mm_packs_epi32(load(p), load(p + 4)),
                                     _mm_packs_epi32(load(p + 8), load(p + 12))));
    }
    template <class T>
    static unsigned bits(V m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
};

#define ZELQ_SIMD_TARGET
#include "phrase_scan_simd.inc"
#undef ZELQ_SIMD_TARGET

}  // namespace
}  // namespace sse2

namespace avx2 {
namespace {

#define ZELQ_SIMD_TARGET [[gnu::target("avx2")]]

struct Simd {
    using V = __m256i;
    static constexpr std::size_t width = 32;

    ZELQ_SIMD_TARGET static V load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    ZELQ_SIMD_TARGET static V splat(char c) { return _mm256_set1_epi8(c); }
    ZELQ_SIMD_TARGET static V none() { return _mm256_setzero_si256(); }
    ZELQ_SIMD_TARGET static V eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    ZELQ_SIMD_TARGET static V both(V a, V b) { return _mm256_and_si256(a, b); }
    ZELQ_SIMD_TARGET static V either(V a, V b) { return _mm256_or_si256(a, b); }
    ZELQ_SIMD_TARGET static V fold(V a) { return _mm256_or_si256(a, _mm256_set1_epi8(0x20)); }
    // The packs work within 128-bit lanes, so narrowed bytes come out of position order;
    // the order is the same at every offset, and bits() restores it once per block.
    ZELQ_SIMD_TARGET static V fold_load(const std::uint8_t* p) { return fold(load(p)); }
    ZELQ_SIMD_TARGET static V fold_load(const std::uint16_t* p) {
        return fold(_mm256_packus_epi16(load(p), load(p + 16)));
    }
    ZELQ_SIMD_TARGET static V fold_load(const std::uint32_t* p) {
        return fold(_mm256_packus_epi16(_mm256_packs_epi32(load(p), load(p + 8)),
                                        _mm256_packs_epi32(load(p + 16), load(p + 24))));
    }
    template <class T>
    ZELQ_SIMD_TARGET static unsigned bits(V m) {
        if constexpr (sizeof(T) == 2) {
            m = _mm256_permute4x64_epi64(m, 0xD8);
        } else if constexpr (sizeof(T) == 4) {
            m = _mm256_permutevar8x32_epi32(m, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        }
        return static_cast<unsigned>(_mm256_movemask_epi8(m));
    }
};

#include "phrase_scan_simd.inc"
#undef ZELQ_SIMD_TARGET

}  // namespace
}  // namespace avx2

#endif

namespace {

template <class T>
unsigned find_units(Level level, const T* p, std::size_t n) noexcept {
    switch (level) {
#if defined(__x86_64__)
        case Level::avx2: return avx2::find_simd(p, n);
        case Level::sse2: return sse2::find_simd(p, n);
#else
        case Level::avx2:
        case Level::sse2:
#endif
        case Level::scalar: break;
    }
    return finish_scalar(p, n, 0, 0);
}

}  // namespace

Level best_level() noexcept {
#if defined(__x86_64__)
    static const Level level = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Level::avx2 : Level::sse2;
    }();
    return level;
#else
    return Level::scalar;
#endif
}

unsigned find_at(Level level, int kind, const void* data, std::size_t length) noexcept {
    if (level > best_level()) level = best_level();
    switch (kind) {
        case 1: return find_units(level, static_cast<const std::uint8_t*>(data), length);
        case 2: return find_units(level, static_cast<const std::uint16_t*>(data), length);
        case 4: return find_units(level, static_cast<const std::uint32_t*>(data), length);
        default: return 0;
    }
}

unsigned find(int kind, const void* data, std::size_t length) noexcept {
    return find_at(best_level(), kind, data, length);
}

}  // namespace zelq::phrase_scan
