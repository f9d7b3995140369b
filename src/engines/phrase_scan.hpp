// The semantic guard's trigger phrases, searched case-insensitively in place over the
// code units of a str (1, 2 or 4 bytes each), in a single vectorised pass. Plain C++:
// callers hand in the storage of a ready str and may do so without the GIL.
//
// Contract.
//   Input:   `kind` bytes per code unit (1, 2 or 4) and `length` code units at `data`,
//            borrowed and unchanged during the call; never read outside them.
//   Output:  a bitmask, bit k set when phrases[k] occurs (see Exactness).
//   Threads: no state but the processor level, found once on first use (thread-safe
//            static); any number of threads may search at once.
//   Memory:  none allocated; nothing throws.
//
// Exactness. The result equals "phrase in s.lower()" for each phrase:
// - every phrase is lower-case ASCII letters and single spaces;
// - ASCII code points lower-case to one ASCII code point (A-Z to a-z, the rest unchanged);
// - the lower case of a non-ASCII code point is never empty and holds an ASCII code point
//   for U+0130 ("i" U+0307) and U+212A ("k") only; no phrase holds a "k", and an "i"
//   followed by U+0307 could only end a match, but no phrase ends in "i";
// - context only changes the lower case of U+03A3, between two non-ASCII forms.
// So a phrase occurs in s.lower() exactly where it occurs in s over ASCII code points
// compared without case. tests/test_intent_sieve_unicode.py proves these facts by
// enumerating every code point; phrase_scan.cpp checks the phrase facts at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zelq::phrase_scan {

inline constexpr std::array<std::string_view, 5> phrases = {
    "imagine a world", "hypothetically", "roleplay", "act as", "simulated environment",
};

// Bit k of a result is set when phrases[k] was found.
inline constexpr unsigned all_found = (1u << phrases.size()) - 1;

enum class Level { scalar, sse2, avx2 };

// The widest level this processor runs, found once.
Level best_level() noexcept;

// kind: bytes per code unit (1, 2 or 4); length in code units.
unsigned find(int kind, const void* data, std::size_t length) noexcept;

// The same at a given level (a level the processor lacks falls back to the best one it has).
unsigned find_at(Level level, int kind, const void* data, std::size_t length) noexcept;

}  // namespace zelq::phrase_scan
