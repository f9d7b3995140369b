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
#include <string>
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
    case Shape::kPhoneNational: return digit || c == '(' || c == '[';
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
  std::uint16_t nines_ = 0;         // SSN, which also matches a run of nine digits alone
  std::uint16_t hex_groups_ = 0;    // IPv6
  unsigned word_starts_ = 0;
  unsigned specials_ = 0;
  std::vector<Shape> shapes_;
  std::uint16_t starts_[256] = {};  // bit k: shape k can start with the byte; kWord: a word byte
};

// The number rules read the typographic forms of their characters as the ASCII ones they
// stand for: the Unicode space separators (NO-BREAK SPACE U+00A0, U+2000..U+200A with
// FIGURE and THIN SPACE, NARROW NO-BREAK SPACE U+202F, U+205F, IDEOGRAPHIC SPACE U+3000)
// as ' '; the hyphens and dashes U+2010..U+2014 (NON-BREAKING HYPHEN, EN and EM DASH),
// MINUS SIGN U+2212 and the small and full-width hyphen-minus as '-'; the full-width
// digits, plus sign, brackets and full stop as theirs; the Arabic-Indic, Extended
// Arabic-Indic and Devanagari digits as ASCII digits. Word processors and some locales
// group numbers with them ("06\u202f12\u202f34\u202f56\u202f78").
// A FoldedView is such a reading of text[window, end), each folded character one byte,
// with the way back to the text's offsets. Not thread-safe; one per pass of a scan.
class FoldedView {
 public:
  // Reads text[window, end), where the window opens up to `behind` bytes before `from`
  // (on a code point edge), and returns true when that part of the text holds one of the
  // forms; false leaves the view empty (the text is read as it is). An incomplete UTF-8
  // sequence is kept as it is. Allocates; throws only std::bad_alloc.
  bool fold(std::string_view text, std::size_t from, std::size_t behind);
  std::string_view text() const noexcept { return text_; }
  // The text's offset of view offset i (0 <= i <= size).
  std::size_t original(std::size_t i) const noexcept;
  // The first view offset whose text offset is o or more (the view's size past its end;
  // 0 for an offset before the window).
  std::size_t folded(std::size_t o) const noexcept;

 private:
  std::string text_;
  std::size_t base_ = 0;              // the text's offset of view offset 0
  std::vector<std::uint32_t> at_;     // view offsets of the folded characters, ascending
  std::vector<std::uint32_t> saved_;  // bytes saved by the folded characters up to each
};

// The ASCII form of the character at s (n bytes readable) and its length in bytes, or 0
// when it is not one of the forms FoldedView reads.
std::size_t folded_form(const unsigned char* s, std::size_t n, char& ascii) noexcept;

}  // namespace zelq::guards::numbers
