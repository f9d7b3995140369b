// Hand-written matchers for the output shield's number rules (IBAN, card, SSN, phone, IPv4
// and IPv6): each answers, at one position, what the rule's RE2 pattern would match there,
// without an automaton, so that a text of digit groups costs one short read per candidate.
//
// Contract.
//   shape_of(pattern) names the matcher that stands for a built-in rule's pattern, given
//   its exact text; kNone for any other pattern (the engine then runs RE2 for it).
//   match_at(shape, text, at, m) is the pattern matched anchored at `at`, as RE2 matches it
//   (UTF-8, ASCII word edges \b \B read on the bytes either side, case folding with its
//   non-ASCII members where the pattern ignores case, and among the ways to match the
//   first one in the pattern's order: greedy repetitions, alternatives left to right). On
//   a match it fills `m`: the whole match's end, the span of the capturing group the rule
//   redacts and which of its alternative groups took part. It reads at most a bounded
//   number of bytes after `at` (under 100), never past the view, allocates nothing and
//   never throws; it is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelq::guards::numbers {

enum class Shape : unsigned char {
  kNone, kIban, kCard, kSsn, kSsnNamed, kPhoneIntl, kPhoneNational, kIpv4, kIpv6,
};

struct Match {
  std::size_t end = 0;         // end of the whole match
  std::size_t span_begin = 0;  // the group the rule redacts
  std::size_t span_end = 0;
  int alt = 0;                 // which of the rule's alternative groups matched (0-based)
};

Shape shape_of(std::string_view pattern) noexcept;

// Whether a match of `shape` can start with byte c (a superset; match_at decides).
inline bool may_start(Shape shape, unsigned char c) noexcept {
  const bool digit = c >= '0' && c <= '9';
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const bool hex = digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  switch (shape) {
    case Shape::kIban: return letter || c == 0xC5 || c == 0xE2;  // with U+017F and U+212A
    case Shape::kSsnNamed: return c == 'S' || c == 's' || c == 0xC5;
    case Shape::kCard: case Shape::kSsn: case Shape::kIpv4: return digit;
    case Shape::kPhoneIntl: return c == '+';
    case Shape::kPhoneNational: return digit || c == '(';
    case Shape::kIpv6: return hex || c == ':';
    case Shape::kNone: break;
  }
  return false;
}

bool match_at(Shape shape, std::string_view text, std::size_t at, Match& m) noexcept;

// The matchers of one pass, in the pass's order (at most 15), and the bytes each can start
// with. Immutable once made: any number of threads may search with one, each search with
// its own Cursor. Searching allocates nothing.
class Scanner {
 public:
  Scanner() = default;
  explicit Scanner(std::vector<Shape> shapes);
  bool empty() const noexcept { return shapes_.empty(); }
  Shape operator[](std::size_t k) const noexcept { return shapes_[k]; }
  // The leftmost position from `from` on where one of the shapes matches (npos: none),
  // with the match of the first of them that matches there and its index in `which`:
  // what the alternation of their patterns, searched unanchored, finds.
  // `cursor` carries the last block's candidates from one search of a text to the next.
  struct Cursor {
    const char* text = nullptr;
    std::size_t block = 0;
    std::uint64_t mask = 0;
  };
  std::size_t find_first(std::string_view text, std::size_t from, Match& m, std::size_t& which,
                         Cursor& cursor) const noexcept;

 private:
  static constexpr std::uint16_t kWord = 1u << 15;
  // What the block scan looks for: word starts of these kinds, and these bytes anywhere.
  enum : unsigned { kDigit = 1, kHexLetter = 2, kLetterS = 4, kIbanStart = 8 };
  enum : unsigned { kPlus = 1, kParen = 2, kColon = 4, kHighLetters = 8 };
  bool try_at(std::string_view text, std::size_t p, std::uint16_t bits, Match& m, std::size_t& which) const noexcept;
  std::uint64_t candidates(const char* block, bool prev_word) const noexcept;  // 64 bytes
  std::uint16_t digit_groups_ = 0;  // the shapes that open with a run of digits and a separator
  std::uint16_t quads_ = 0;         // IPv4
  std::uint16_t hex_groups_ = 0;    // IPv6
  unsigned word_starts_ = 0;
  unsigned specials_ = 0;
  std::vector<Shape> shapes_;
  std::uint16_t starts_[256] = {};  // bit k: shape k can start with the byte; kWord: a word byte
};

}  // namespace zelq::guards::numbers
