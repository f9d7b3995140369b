// The number rules of the output shield, matched by hand. Each matcher follows its
// pattern's structure step by step, trying the ways to match in the order RE2's
// leftmost-first choice prefers them; where repetitions can split a run of digits in many
// ways, a failed (step, position) is remembered so that no way is read twice.
#include "shield_numbers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelq::guards::numbers {

namespace {

// The patterns these matchers stand for, as the rule table writes them.
#define OCTET "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|0[0-9]{2}|[1-9]?[0-9])"
#define HEX4 "[0-9A-Fa-f]{0,4}"
#define EXTENSION "(?:[ \\t]{0,2}(?i:x|ext\\.?|extension)[ \\t]{0,2}[0-9]{1,6})?"

struct Known {
  Shape shape;
  const char* pattern;
};
const Known kKnown[] = {
    {Shape::kIban, "\\b((?i:[a-z]{2})[0-9]{2}(?:(?:[ -]|  )?[A-Za-z0-9]){11,30})\\b"},
    {Shape::kCard, "\\b([0-9](?:(?:[ -]|  )?[0-9]){12,18}|[0-9]{4}(?:\\.[0-9]{4}){3})\\b"},
    {Shape::kSsn, "\\b([0-9]{3}-[0-9]{2}-[0-9]{4}|[0-9]{3} [0-9]{2} [0-9]{4}|[0-9]{3}\\.[0-9]{2}\\.[0-9]{4}|[0-9]{3}[ .-][0-9]{2}[ .-][0-9]{4}|[0-9]{9}|[0-9]{3}-[0-9]{6}|[0-9]{5}-[0-9]{4})\\b"},
    {Shape::kSsnNamed,
     "(?i:\\b(?:ssn|social security(?: number| no\\.?)?|ss#)[\"']?[ \\t]{0,16}(?:#|no\\.?|number|is|was|\\(ssn\\))?[ \\t]{0,16}"
     "[:=]?[ \\t]{0,16}[\"']?)([0-9]{9})\\b"},
    {Shape::kIpv4, "\\b(" OCTET "(?:\\." OCTET "){3})\\b"},
    {Shape::kIpv6,
     "\\b([0-9A-Fa-f]{1,4}(?::" HEX4 "){1,6}:" OCTET "(?:\\." OCTET "){3}|[0-9A-Fa-f]{1,4}(?::" HEX4
     "){2,8})|\\B(:(?::" HEX4 "){0,6}:" OCTET "(?:\\." OCTET "){3}|:(?::" HEX4 "){1,7})"},
    {Shape::kPhoneIntl,
     "\\B(\\+[1-9][0-9]{0,2}(?:[ .-]?\\(?[0-9]{1,5}\\)?)(?:[ .-]?[0-9]{1,6}){1,6}" EXTENSION ")\\b"},
    {Shape::kPhoneNational,
     "\\b((?:1[ .-]?)?\\(?[0-9]{1,6}\\)?(?:[ ./-]{1,3}\\(?[0-9]{1,8}\\)?)(?:(?:[ .-]{1,2}| - )\\(?[0-9]{1,8}\\)?){0,4}" EXTENSION "|[0-9]{10,11}" EXTENSION "|00[1-9][0-9]{8,12}" EXTENSION
     "|[18]\\([0-9]{3,5}\\)[ .-]?[0-9]{2,8}(?:[ .-][0-9]{1,8}){0,4}" EXTENSION ")\\b|"
     "\\B([(\\[](?:[0-9]{1,5})[)\\]][ .-]?[0-9]{2,8}(?:[ .-][0-9]{1,8}){0,4}" EXTENSION ")\\b"},
};

#undef OCTET
#undef HEX4
#undef EXTENSION

constexpr std::size_t npos = static_cast<std::size_t>(-1);

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_alnum(char c) noexcept { return is_digit(c) || is_alpha(c); }
inline bool is_word(char c) noexcept { return is_alnum(c) || c == '_'; }
inline bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
inline bool is_sep(char c) noexcept { return c == ' ' || c == '.' || c == '-'; }   // [ .-]
inline bool is_phone_sep(char c) noexcept { return is_sep(c) || c == '/'; }       // [ ./-]
inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }            // [ \t]

// The text with reads past its end answered by NUL, which no class here holds.
struct Text {
  const char* s;
  std::size_t n;
  char at(std::size_t i) const noexcept { return i < n ? s[i] : '\0'; }
  bool word_at(std::size_t i) const noexcept { return i < n && is_word(s[i]); }
  // \b at i (ASCII word characters on either side, as RE2 reads it).
  bool edge(std::size_t i) const noexcept { return (i > 0 && is_word(s[i - 1])) != word_at(i); }
  // How many of the bytes from i (at most `max`) satisfy `cls`.
  template <bool (*Cls)(char) noexcept>
  std::size_t run(std::size_t i, std::size_t max) const noexcept {
    std::size_t k = 0;
    while (k < max && i + k < n && Cls(s[i + k])) ++k;
    return k;
  }
  std::size_t digits(std::size_t i, std::size_t max) const noexcept { return run<is_digit>(i, max); }
  // One letter of a pattern that ignores case: its two ASCII forms, and the non-ASCII
  // letters case folding joins to them (U+017F to s, U+212A to k). Bytes read, or 0.
  std::size_t letter(std::size_t i, char lower) const noexcept {
    const char c = at(i);
    if (c == lower || c == lower - 32) return 1;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(at(i + k)); };
    if (lower == 's' && b(0) == 0xC5 && b(1) == 0xBF) return 2;
    if (lower == 'k' && b(0) == 0xE2 && b(1) == 0x84 && b(2) == 0xAA) return 3;
    return 0;
  }
  // (?i:[a-z]): any letter, as `letter` reads it.
  std::size_t any_letter(std::size_t i) const noexcept {
    if (is_alpha(at(i))) return 1;
    if (letter(i, 's') == 2) return 2;
    if (letter(i, 'k') == 3) return 3;
    return 0;
  }
  // A literal that ignores case: where it ends, or npos.
  std::size_t word(std::size_t i, const char* w) const noexcept {
    for (; *w != '\0'; ++w) {
      if (is_alpha(*w)) {
        std::size_t k = letter(i, *w);
        if (k == 0) return npos;
        i += k;
      } else {
        if (at(i) != *w) return npos;
        ++i;
      }
    }
    return i;
  }
};

// Failed (step, offset) pairs of one match attempt: steps up to 8, offsets up to 128 (the
// repetitions these patterns remember start within 128 bytes of the match).
struct Failed {
  std::uint64_t bits[8][2] = {};
  bool has(int step, std::size_t off) const noexcept {
    return off < 128 && ((bits[step][off / 64] >> (off % 64)) & 1) != 0;
  }
  void add(int step, std::size_t off) noexcept {
    if (off < 128) bits[step][off / 64] |= std::uint64_t{1} << (off % 64);
  }
};

// The optional extension and the closing \b: (?:[ \t]{0,2}(?i:x|ext\.?|extension)[ \t]{0,2}
// [0-9]{1,6})?\b, from q. Sets `end` on success.
bool extension_then_edge(const Text& t, std::size_t q, std::size_t& end) noexcept {
  auto tail = [&](std::size_t r) {
    for (std::size_t s = t.run<is_blank>(r, 2) + 1; s-- > 0;) {
      const std::size_t d = r + s;
      for (std::size_t len = t.digits(d, 6); len >= 1; --len)
        if (t.edge(d + len)) {
          end = d + len;
          return true;
        }
    }
    return false;
  };
  for (std::size_t s = t.run<is_blank>(q, 2) + 1; s-- > 0;) {
    const std::size_t r = q + s;
    if (t.letter(r, 'x') != 0 && tail(r + 1)) return true;
    std::size_t e = t.word(r, "ext");
    if (e != npos) {
      if (t.at(e) == '.' && tail(e + 1)) return true;
      if (tail(e)) return true;
    }
    e = t.word(r, "extension");
    if (e != npos && tail(e)) return true;
  }
  if (t.edge(q)) {
    end = q;
    return true;
  }
  return false;
}

// OCTET: the lengths of its alternatives that match at q, in the order they are tried.
std::size_t octet_lengths(const Text& t, std::size_t q, std::size_t out[3]) noexcept {
  const char a = t.at(q), b = t.at(q + 1), c = t.at(q + 2);
  std::size_t k = 0;
  if ((a == '2' && b == '5' && c >= '0' && c <= '5') || (a == '2' && b >= '0' && b <= '4' && is_digit(c)) ||
      (a == '1' && is_digit(b) && is_digit(c)))
    out[k++] = 3;
  if (a == '0' && is_digit(b) && is_digit(c)) out[k++] = 3;  // zero-padded ("192.168.001.001")
  if (a >= '1' && a <= '9' && is_digit(b)) out[k++] = 2;
  if (is_digit(a)) out[k++] = 1;
  return k;
}

// OCTET(?:\.OCTET){3} from q, octet `i` onwards; with `edge`, a \b must follow.
bool dotted(const Text& t, std::size_t q, int i, bool edge, std::size_t& end) noexcept {
  std::size_t lens[3];
  const std::size_t k = octet_lengths(t, q, lens);
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t e = q + lens[j];
    if (i == 3) {
      if (!edge || t.edge(e)) {
        end = e;
        return true;
      }
    } else if (t.at(e) == '.' && dotted(t, e + 1, i + 1, edge, end)) {
      return true;
    }
  }
  return false;
}

// From q on, up to `most` characters of class `cls`, each optionally after one space or
// dash or two spaces (groups copied out of a table or a PDF); the longest run of at least `least` of them that ends at no word character is the
// match from p (the rules' greedy, backtracking group repetition).
template <class Class>
bool grouped_run(const Text& t, std::size_t p, std::size_t q, int least, int most, Class cls, Match& m) noexcept {
  std::size_t ends[32];
  int k = 0;
  while (k < most) {
    const char c = t.at(q);
    if ((c == ' ' || c == '-') && cls(t.at(q + 1))) q += 2;
    else if (c == ' ' && t.at(q + 1) == ' ' && cls(t.at(q + 2))) q += 3;
    else if (cls(c)) q += 1;
    else break;
    ends[++k] = q;
  }
  for (; k >= least; --k)
    if (!t.word_at(ends[k])) {
      m = {ends[k], p, ends[k], 0};
      return true;
    }
  return false;
}

bool iban(const Text& t, std::size_t p, Match& m) noexcept {
  if (!t.edge(p)) return false;
  std::size_t q = p;
  for (int i = 0; i < 2; ++i) {
    const std::size_t k = t.any_letter(q);
    if (k == 0) return false;
    q += k;
  }
  if (!is_digit(t.at(q)) || !is_digit(t.at(q + 1))) return false;
  return grouped_run(t, p, q + 2, 11, 30, is_alnum, m);
}

// [0-9](?:(?:[ -]|  )?[0-9]){12,18}, or four groups of four joined by full stops.
bool card(const Text& t, std::size_t p, Match& m) noexcept {
  if (!is_digit(t.at(p)) || !t.edge(p)) return false;
  if (grouped_run(t, p, p + 1, 12, 18, is_digit, m)) return true;
  std::size_t q = p;
  for (int g = 0; g < 4; ++g, q += 5)
    if ((g > 0 && t.at(q - 1) != '.') || t.digits(q, 4) != 4) return false;
  if (t.word_at(q - 1)) return false;
  m = {q - 1, p, q - 1, 0};
  return true;
}

bool ssn(const Text& t, std::size_t p, Match& m) noexcept {
  if (!t.edge(p) || t.digits(p, 3) != 3) return false;
  const char sep = t.at(p + 3);
  if (sep != '-' && sep != ' ' && sep != '.') {
    // Nine digits in a row, or five, a dash and four.
    if (t.digits(p, 9) == 9) {
      if (t.word_at(p + 9)) return false;
      m = {p + 9, p, p + 9, 0};
      return true;
    }
    if (t.digits(p, 6) != 5 || t.at(p + 5) != '-' || t.digits(p + 6, 4) != 4 || t.word_at(p + 10)) return false;
    m = {p + 10, p, p + 10, 0};
    return true;
  }
  // One separator throughout, or (the next alternative) two of [ .-]: the same span.
  if (t.digits(p + 4, 2) == 2 && is_sep(t.at(p + 6)) && t.digits(p + 7, 4) == 4 && !t.word_at(p + 11)) {
    m = {p + 11, p, p + 11, 0};
    return true;
  }
  // Three, a dash and six.
  if (sep != '-' || t.digits(p + 4, 6) != 6 || t.word_at(p + 10)) return false;
  m = {p + 10, p, p + 10, 0};
  return true;
}

// "ssn", "social security number" and the like, then nine digits. The words before the
// digits hold no digit, so the digits start where the one way that reaches them ends:
// the reachable offsets are followed step by step.
bool ssn_named(const Text& t, std::size_t p, Match& m) noexcept {
  if (!t.edge(p)) return false;
  const std::size_t ssn = t.word(p, "ssn"), ss = t.word(p, "ss#"), social = t.word(p, "social security");
  if (ssn == npos && ss == npos && social == npos) return false;
  constexpr std::size_t kMax = 128;
  bool now[kMax] = {};
  auto mark = [&](std::size_t q) {
    if (q != npos && q - p < kMax) now[q - p] = true;
  };
  mark(ssn);
  std::size_t q = social;
  if (q != npos) {
    mark(q);
    mark(t.word(q, " number"));
    std::size_t no = t.word(q, " no");
    if (no != npos) {
      mark(no);
      if (t.at(no) == '.') mark(no + 1);
    }
  }
  mark(ss);
  auto quote = [&] {  // ["']?
    for (std::size_t off = kMax; off-- > 0;)
      if (now[off] && (t.at(p + off) == '"' || t.at(p + off) == '\'')) mark(p + off + 1);
  };
  auto blanks = [&] {  // [ \t]{0,16}
    for (std::size_t off = kMax; off-- > 0;)
      if (now[off])
        for (std::size_t k = 1, e = t.run<is_blank>(p + off, 16); k <= e && off + k < kMax; ++k) now[off + k] = true;
  };
  quote();
  blanks();
  for (std::size_t off = kMax; off-- > 0;) {  // (?:#|no\.?|number|is|was|\(ssn\))?
    if (!now[off]) continue;
    const std::size_t at = p + off;
    if (t.at(at) == '#') mark(at + 1);
    std::size_t no = t.word(at, "no");
    if (no != npos) {
      mark(no);
      if (t.at(no) == '.') mark(no + 1);
    }
    mark(t.word(at, "number"));
    mark(t.word(at, "is"));
    mark(t.word(at, "was"));
    mark(t.word(at, "(ssn)"));
  }
  blanks();
  for (std::size_t off = kMax; off-- > 0;)  // [:=]?
    if (now[off] && (t.at(p + off) == ':' || t.at(p + off) == '=')) mark(p + off + 1);
  blanks();
  quote();
  for (std::size_t off = 0; off < kMax; ++off) {
    if (!now[off]) continue;
    const std::size_t d = p + off;
    if (t.digits(d, 9) == 9 && !t.word_at(d + 9)) {
      m = {d + 9, d, d + 9, 0};
      return true;
    }
  }
  return false;
}

// \B(\+[1-9][0-9]{0,2}(?:[ .-]?\(?[0-9]{1,5}\)?)(?:[ .-]?[0-9]{1,6}){1,6}EXT)\b
struct PhoneIntl {
  const Text& t;
  std::size_t p;
  std::size_t end = 0;
  Failed failed;

  PhoneIntl(const Text& text, std::size_t at) noexcept : t(text), p(at) {}

  bool match() noexcept {
    if (t.at(p) != '+' || t.edge(p) || t.at(p + 1) < '1' || t.at(p + 1) > '9') return false;
    const std::size_t q = p + 2;
    for (std::size_t len = t.digits(q, 2) + 1; len-- > 0;)
      if (group(q + len)) return true;
    return false;
  }
  // [ .-]?\(?[0-9]{1,5}\)? then the repetitions.
  bool group(std::size_t q) noexcept {
    if (is_sep(t.at(q)) && paren(q + 1)) return true;
    return paren(q);
  }
  bool paren(std::size_t q) noexcept {
    if (t.at(q) == '(' && digits(q + 1)) return true;
    return digits(q);
  }
  bool digits(std::size_t q) noexcept {
    for (std::size_t len = t.digits(q, 5); len >= 1; --len) {
      const std::size_t e = q + len;
      if (t.at(e) == ')' && reps(e + 1, 0)) return true;
      if (reps(e, 0)) return true;
    }
    return false;
  }
  // (?:[ .-]?[0-9]{1,6}){1,6}, `k` done.
  bool reps(std::size_t q, int k) noexcept {
    if (failed.has(k, q - p)) return false;
    if (k < 6) {
      if (is_sep(t.at(q)))
        for (std::size_t len = t.digits(q + 1, 6); len >= 1; --len)
          if (reps(q + 1 + len, k + 1)) return true;
      for (std::size_t len = t.digits(q, 6); len >= 1; --len)
        if (reps(q + len, k + 1)) return true;
    }
    if (k >= 1 && extension_then_edge(t, q, end)) return true;
    failed.add(k, q - p);
    return false;
  }
};

// \b((?:1[ .-]?)?\(?[0-9]{1,6}\)?(?:[ ./-]{1,3}\(?[0-9]{1,8}\)?)(?:(?:[ .-]{1,2}| - )\(?[0-9]{1,8}\)?){0,4}EXT|
//   [0-9]{10,11}EXT|00[1-9][0-9]{8,12}EXT|[18]\([0-9]{3,5}\)[ .-]?[0-9]{2,8}(?:[ .-][0-9]{1,8}){0,4}EXT)\b|
// \B([(\[](?:[0-9]{1,5})[)\]][ .-]?[0-9]{2,8}(?:[ .-][0-9]{1,8}){0,4}EXT)\b
// (the first group of up to 6 digits, the later ones of up to 8: "030 12345678")
struct PhoneNational {
  const Text& t;
  std::size_t p;
  std::size_t end = 0;
  Failed failed;

  PhoneNational(const Text& text, std::size_t at) noexcept : t(text), p(at) {}

  // " - " between two later groups ("312 - 515 - 2239").
  bool spaced_dash(std::size_t q) const noexcept { return t.at(q) == ' ' && t.at(q + 1) == '-' && t.at(q + 2) == ' '; }

  // The way tried first (every repetition as long as it goes), read without going back:
  // when it matches, it is the match. Sets `end`; false when it does not match or meets a
  // bracket (the recursive reading then decides).
  bool first_way() noexcept {
    std::size_t q = p;
    if (t.at(q) == '1') q += is_sep(t.at(q + 1)) ? 2 : 1;
    std::size_t d = t.digits(q, 7);
    if (d == 0 || d > 6) return false;
    q += d;
    int k = 0;
    for (; k < 5; ++k) {
      if (t.at(q) == '(' || t.at(q) == ')') return false;
      std::size_t s = k == 0 ? t.run<is_phone_sep>(q, 3) : t.run<is_sep>(q, 2);
      if (s == 0) break;
      if (k > 0 && spaced_dash(q) && t.digits(q + s, 1) == 0 && t.at(q + s) != '(') s = 3;
      const std::size_t r = q + s;
      if (t.at(r) == '(') return false;
      d = t.digits(r, 9);
      if (d == 0) break;  // this repetition cannot match: the repetitions stop before it
      if (d > 8) return false;
      q = r + d;
    }
    if (k == 0 || t.at(q) == ')') return false;
    return extension_then_edge(t, q, end);
  }

  bool match(int& alt) noexcept {
    if (t.edge(p)) {
      alt = 0;
      if (first_way()) return true;
      if (t.at(p) == '1') {
        if (is_sep(t.at(p + 1)) && paren(p + 2)) return true;
        if (paren(p + 1)) return true;
      }
      if (paren(p)) return true;
      for (std::size_t len = t.digits(p, 11); len >= 10; --len)
        if (extension_then_edge(t, p + len, end)) return true;
      // Dialled with 00 and written without a separator: "00442079460958".
      if (t.at(p) == '0' && t.at(p + 1) == '0' && t.at(p + 2) >= '1' && t.at(p + 2) <= '9')
        for (std::size_t len = t.digits(p + 3, 12); len >= 8; --len)
          if (extension_then_edge(t, p + 3 + len, end)) return true;
      // A trunk 1 or 8 joined to the bracketed area code: "8(916)1234567", "1(312)515-2239".
      if (t.at(p) == '1' || t.at(p) == '8')
        if (t.at(p + 1) == '(') {
          const std::size_t len = t.digits(p + 2, 6);
          const std::size_t q = p + 2 + len;
          if (len >= 3 && len <= 5 && t.at(q) == ')') {
            if (is_sep(t.at(q + 1)) && local(q + 2)) return true;
            if (local(q + 1)) return true;
          }
        }
      return false;
    }
    if (t.at(p) != '(' && t.at(p) != '[') return false;
    alt = 1;
    for (std::size_t len = t.digits(p + 1, 5); len >= 1; --len) {
      const std::size_t q = p + 1 + len;
      if (t.at(q) != ')' && t.at(q) != ']') continue;
      if (is_sep(t.at(q + 1)) && local(q + 2)) return true;
      if (local(q + 1)) return true;
    }
    return false;
  }
  // \(?[0-9]{1,5}\)? then the repetitions.
  bool paren(std::size_t q) noexcept {
    if (t.at(q) == '(' && group(q + 1, 0)) return true;
    return group(q, 0);
  }
  // [0-9]{1,6}\)? (the first group) or [0-9]{1,8}\)? and the repetitions after it, `k`
  // of them done before.
  bool group(std::size_t q, int k) noexcept {
    for (std::size_t len = t.digits(q, k == 0 ? 6 : 8); len >= 1; --len) {
      const std::size_t e = q + len;
      if (t.at(e) == ')' && reps(e + 1, k)) return true;
      if (reps(e, k)) return true;
    }
    return false;
  }
  // (?:[ ./-]{1,3}\(?[0-9]{1,8}\)?)(?:[ .-]{1,2}\(?[0-9]{1,8}\)?){0,4}, `k` done: the first
  // group after the area code may follow a "/" ("030/1234567", "030 / 123 456 78"), the
  // later ones not.
  bool reps(std::size_t q, int k) noexcept {
    if (failed.has(k, q - p)) return false;
    if (k < 5) {
      for (std::size_t s = k == 0 ? t.run<is_phone_sep>(q, 3) : t.run<is_sep>(q, 2); s >= 1; --s) {
        const std::size_t r = q + s;
        if (t.at(r) == '(' && group(r + 1, k + 1)) return true;
        if (group(r, k + 1)) return true;
      }
      if (k > 0 && spaced_dash(q)) {
        const std::size_t r = q + 3;
        if (t.at(r) == '(' && group(r + 1, k + 1)) return true;
        if (group(r, k + 1)) return true;
      }
    }
    if (k >= 1 && extension_then_edge(t, q, end)) return true;
    failed.add(k, q - p);
    return false;
  }
  // [0-9]{2,8}(?:[ .-][0-9]{1,8}){0,4}EXT after "(area)".
  bool local(std::size_t q) noexcept {
    for (std::size_t len = t.digits(q, 8); len >= 2; --len)
      if (local_reps(q + len, 0)) return true;
    return false;
  }
  bool local_reps(std::size_t q, int k) noexcept {
    if (k < 4 && is_sep(t.at(q)))
      for (std::size_t len = t.digits(q + 1, 8); len >= 1; --len)
        if (local_reps(q + 1 + len, k + 1)) return true;
    return extension_then_edge(t, q, end);
  }
};

// The hex groups of an address: (?::HEX4){lo,hi} from q, `k` done; with `tail`, then
// ":" and a dotted quad.
struct Ipv6 {
  const Text& t;
  std::size_t p;
  std::size_t end = 0;
  Failed failed;

  Ipv6(const Text& text, std::size_t at) noexcept : t(text), p(at) {}

  // (?::HEX4){lo,6}:OCTET(?:\.OCTET){3}, `k` done; one Ipv6 asks with one `lo` only.
  bool with_quad(std::size_t q, int k, int lo) noexcept {
    if (failed.has(k, q - p)) return false;
    if (k < 6 && t.at(q) == ':')
      for (std::size_t len = t.run<is_hex>(q + 1, 4) + 1; len-- > 0;)
        if (with_quad(q + 1 + len, k + 1, lo)) return true;
    if (k >= lo && t.at(q) == ':' && dotted(t, q + 1, 0, false, end)) return true;
    failed.add(k, q - p);
    return false;
  }
  bool groups(std::size_t q, int k, int lo, int hi) noexcept {  // (?::HEX4){lo,hi}
    if (k < hi && t.at(q) == ':')
      for (std::size_t len = t.run<is_hex>(q + 1, 4) + 1; len-- > 0;)
        if (groups(q + 1 + len, k + 1, lo, hi)) return true;
    if (k >= lo) {
      end = q;
      return true;
    }
    return false;
  }
  bool match(int& alt) noexcept {
    if (is_hex(t.at(p)) && t.edge(p)) {
      alt = 0;
      const std::size_t n = t.run<is_hex>(p, 4);
      for (std::size_t len = n; len >= 1; --len)
        if (with_quad(p + len, 0, 1)) return true;
      for (std::size_t len = n; len >= 1; --len)
        if (groups(p + len, 0, 2, 8)) return true;
      return false;
    }
    if (t.at(p) != ':' || t.edge(p)) return false;
    alt = 1;
    return with_quad(p + 1, 0, 0) || groups(p + 1, 0, 1, 7);
  }
};

}  // namespace

Shape shape_of(std::string_view pattern) noexcept {
  for (const Known& k : kKnown)
    if (pattern == k.pattern) return k.shape;
  return Shape::kNone;
}

Scanner::Scanner(std::vector<Shape> shapes) : shapes_(std::move(shapes)) {
  for (std::size_t k = 0; k < shapes_.size() && k < 15; ++k) {
    const Shape shape = shapes_[k];
    if (shape == Shape::kCard || shape == Shape::kSsn || shape == Shape::kPhoneNational || shape == Shape::kIpv4)
      digit_groups_ |= static_cast<std::uint16_t>(1u << k);
    if (shape == Shape::kIpv4) quads_ |= static_cast<std::uint16_t>(1u << k);
    if (shape == Shape::kSsn) nines_ |= static_cast<std::uint16_t>(1u << k);
    if (shape == Shape::kIpv6) hex_groups_ |= static_cast<std::uint16_t>(1u << k);
    switch (shape) {
      case Shape::kIban: word_starts_ |= kIbanStart; specials_ |= kHighLetters; break;
      case Shape::kSsnNamed: word_starts_ |= kLetterS; specials_ |= kHighLetters; break;
      case Shape::kCard: case Shape::kSsn: case Shape::kIpv4: word_starts_ |= kDigit; break;
      case Shape::kPhoneIntl: specials_ |= kPlus; break;
      case Shape::kPhoneNational: word_starts_ |= kDigit; specials_ |= kParen; break;
      case Shape::kIpv6: word_starts_ |= kDigit | kHexLetter; specials_ |= kColon; break;
      case Shape::kNone: break;
    }
  }
  for (int c = 0; c < 256; ++c) {
    std::uint16_t bits = is_word(static_cast<char>(c)) ? kWord : 0;
    for (std::size_t k = 0; k < shapes_.size() && k < 15; ++k)
      if (may_start(shapes_[k], static_cast<unsigned char>(c))) bits |= static_cast<std::uint16_t>(1u << k);
    starts_[c] = bits;
  }
}

std::size_t Scanner::find_first(std::string_view text, std::size_t from, Match& m, std::size_t& which,
                                Cursor& cursor) const noexcept {
  const char* s = text.data();
  const std::size_t n = text.size();
  // A match that starts with a word character starts a word (every pattern opens with \b
  // there): inside a word or a run of digits nothing is tried.
  bool prev_word = from > 0 && from <= n && is_word(s[from - 1]);
  std::size_t p = from;
#if defined(__SSE2__)
  // 64 bytes at a time: the positions where some matcher could start, as a bit mask (a
  // superset: the matchers decide), then only those are tried.
  for (; p + 64 <= n; p += 64) {
    // The block the last search read, when `from` is inside it: its candidates from here.
    std::uint64_t cand;
    if (cursor.text == s && cursor.block <= p && p < cursor.block + 64) {
      cand = cursor.mask & (~std::uint64_t{0} << (p - cursor.block));
      p = cursor.block;
    } else {
      cand = candidates(s + p, prev_word);
      cursor = {s, p, cand};
    }
    prev_word = is_word(s[p + 63]);
    for (; cand != 0; cand &= cand - 1) {
      const std::size_t at = p + static_cast<std::size_t>(__builtin_ctzll(cand));
      const std::uint16_t bits = starts_[static_cast<unsigned char>(s[at])];
      if (try_at(text, at, bits, m, which)) return at;
    }
  }
#endif
  for (; p < n; ++p) {
    const std::uint16_t bits = starts_[static_cast<unsigned char>(s[p])];
    const bool word = (bits & kWord) != 0;
    const bool skip = (bits & ~kWord) == 0 || (word && prev_word);
    prev_word = word;
    if (!skip && try_at(text, p, bits, m, which)) return p;
  }
  return npos;
}

bool Scanner::try_at(std::string_view text, std::size_t p, std::uint16_t bits, Match& m,
                     std::size_t& which) const noexcept {
  const char* s = text.data();
  const std::size_t n = text.size();
  if (is_digit(s[p]) && (bits & digit_groups_) != 0) {
    // Card, SSN, national phone and dotted quad: a run of digits shorter than ten goes on
    // with a separator (a phone's "/" too) or a bracket, or none of them matches here but
    // an SSN of nine digits in a row.
    std::size_t d = 1;
    while (d < 10 && p + d < n && is_digit(s[p + d])) ++d;
    const char next = p + d < n ? s[p + d] : '\0';
    if (d < 10 && next != ' ' && next != '-' && next != '.' && next != '/' && next != '(' && next != ')')
      bits &= static_cast<std::uint16_t>(~(d == 9 ? digit_groups_ & ~nines_ : digit_groups_));
    else if (d > 3 || next != '.')
      bits &= static_cast<std::uint16_t>(~quads_);  // a dotted quad opens with 1 to 3 digits and a dot
  }
  if ((bits & hex_groups_) != 0) {
    // An IPv6 address opens with 1 to 4 hex digits or a colon, and then a colon.
    std::size_t h = 0;
    while (h < 5 && p + h < n && is_hex(s[p + h])) ++h;
    const std::size_t colon = h == 0 ? p + 1 : p + h;
    if (h > 4 || colon >= n || s[colon] != ':') bits &= static_cast<std::uint16_t>(~hex_groups_);
  }
  for (std::uint16_t rest = bits & ~kWord; rest != 0; rest &= static_cast<std::uint16_t>(rest - 1)) {
    const std::size_t k = static_cast<std::size_t>(__builtin_ctz(rest));
    // An IBAN opens with two letters and two digits: most words are done at their third byte.
    if (shapes_[k] == Shape::kIban && p + 2 < n && is_alpha(s[p]) && is_alpha(s[p + 1]) && !is_digit(s[p + 2]))
      continue;
    if (match_at(shapes_[k], text, p, m)) {
      which = k;
      return true;
    }
  }
  return false;
}

#if defined(__SSE2__)
namespace {

// Bit i set where byte i of the 64 at `s` is in [lo, hi].
inline std::uint64_t in_range(const __m128i v[4], unsigned char lo, unsigned char hi) noexcept {
  const __m128i low = _mm_set1_epi8(static_cast<char>(lo)), width = _mm_set1_epi8(static_cast<char>(hi - lo));
  std::uint64_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_sub_epi8(v[k], low);
    const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(x, width), x);
    out |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(in))) << (16 * k);
  }
  return out;
}

inline std::uint64_t equal(const __m128i v[4], unsigned char c) noexcept { return in_range(v, c, c); }

}  // namespace

std::uint64_t Scanner::candidates(const char* s, bool prev_word) const noexcept {
  __m128i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
  const std::uint64_t digit = in_range(v, '0', '9');
  const std::uint64_t upper = in_range(v, 'A', 'Z'), lower_case = in_range(v, 'a', 'z');
  const std::uint64_t letter = upper | lower_case;
  const std::uint64_t word = digit | letter | equal(v, '_');
  const std::uint64_t starts = word & ~((word << 1) | (prev_word ? 1u : 0u));
  std::uint64_t out = 0;
  if (word_starts_ & kDigit) out |= starts & digit;
  if (word_starts_ & kHexLetter) out |= starts & (in_range(v, 'a', 'f') | in_range(v, 'A', 'F'));
  if (word_starts_ & kLetterS) out |= starts & (equal(v, 's') | equal(v, 'S'));
  if (word_starts_ & kIbanStart) {
    // A letter, then a letter and a digit or a byte of a longer letter; past the block's
    // end, anything.
    const std::uint64_t high = in_range(v, 0x80, 0xFF);
    const std::uint64_t next_letter = (letter >> 1) | (std::uint64_t{1} << 63);
    const std::uint64_t digit_after = (digit >> 2) | (std::uint64_t{3} << 62);
    const std::uint64_t next_high = (high >> 1) | (std::uint64_t{1} << 63);
    out |= starts & letter & ((next_letter & digit_after) | next_high);
  }
  if (specials_ & kPlus) out |= equal(v, '+');
  if (specials_ & kParen) out |= equal(v, '(') | equal(v, '[');
  if (specials_ & kColon) out |= equal(v, ':');
  if (specials_ & kHighLetters) out |= equal(v, 0xC5) | equal(v, 0xE2);
  return out;
}
#endif

bool match_at(Shape shape, std::string_view text, std::size_t at, Match& m) noexcept {
  const Text t{text.data(), text.size()};
  switch (shape) {
    case Shape::kIban: return iban(t, at, m);
    case Shape::kCard: return card(t, at, m);
    case Shape::kSsn: return ssn(t, at, m);
    case Shape::kSsnNamed: return ssn_named(t, at, m);
    case Shape::kIpv4: {
      std::size_t end = 0;
      const std::size_t d = t.digits(at, 4);
      if (d == 0 || d > 3 || t.at(at + d) != '.' || !t.edge(at) || !dotted(t, at, 0, true, end)) return false;
      m = {end, at, end, 0};
      return true;
    }
    case Shape::kIpv6: {
      // Every way starts with one to four hex digits or a colon, and then a colon.
      const std::size_t h = t.run<is_hex>(at, 5);
      if ((h == 0 ? t.at(at) != ':' : h > 4) || t.at(at + (h == 0 ? 1 : h)) != ':' || (at > 0 && is_word(t.s[at - 1])))
        return false;
      Ipv6 ip{t, at};
      int alt = 0;
      if (!ip.match(alt)) return false;
      m = {ip.end, at, ip.end, alt};
      return true;
    }
    case Shape::kPhoneIntl: {
      if (t.at(at) != '+' || (at > 0 && is_word(t.s[at - 1]))) return false;
      PhoneIntl phone{t, at};
      if (!phone.match()) return false;
      m = {phone.end, at, phone.end, 0};
      return true;
    }
    case Shape::kPhoneNational: {
      const char c = t.at(at);
      if (!(c == '(' || c == '[' || (is_digit(c) && !(at > 0 && is_word(t.s[at - 1]))))) return false;
      PhoneNational phone{t, at};
      int alt = 0;
      if (!phone.match(alt)) return false;
      m = {phone.end, at, phone.end, alt};
      return true;
    }
    case Shape::kNone: break;
  }
  return false;
}

std::size_t folded_form(const unsigned char* s, std::size_t n, char& ascii) noexcept {
  if (n >= 2 && s[0] == 0xC2 && s[1] == 0xA0) {
    ascii = ' ';
    return 2;
  }
  // ARABIC-INDIC (U+0660..0669) and EXTENDED ARABIC-INDIC (U+06F0..06F9) digits.
  if (n >= 2 && ((s[0] == 0xD9 && s[1] >= 0xA0 && s[1] <= 0xA9) || (s[0] == 0xDB && s[1] >= 0xB0 && s[1] <= 0xB9))) {
    ascii = static_cast<char>('0' + (s[1] & 0x0F));
    return 2;
  }
  if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
  const unsigned c = (static_cast<unsigned>(s[0] & 0x0F) << 12) | (static_cast<unsigned>(s[1] & 0x3F) << 6) | (s[2] & 0x3Fu);
  if ((s[0] & 0xF0) != 0xE0 || c < 0x800) return 0;
  if ((c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) ascii = ' ';
  else if ((c >= 0x2010 && c <= 0x2014) || c == 0x2212 || c == 0xFE63 || c == 0xFF0D) ascii = '-';
  else if (c >= 0xFF10 && c <= 0xFF19) ascii = static_cast<char>('0' + (c - 0xFF10));
  else if (c >= 0x0966 && c <= 0x096F) ascii = static_cast<char>('0' + (c - 0x0966));  // Devanagari
  else if (c == 0xFF08) ascii = '(';
  else if (c == 0xFF09) ascii = ')';
  else if (c == 0xFF0B) ascii = '+';
  else if (c == 0xFF0E) ascii = '.';
  else return 0;
  return 3;
}

namespace {

// The first byte at or after i that may open one of the forms (a lead byte C2, E2, E3 or
// EF, or the lead of an Arabic-Indic or Devanagari digit), or n: 16 bytes at a time. The
// digits are told by their following bytes too, so that Arabic and Hindi text, whose
// letters share their lead bytes, is passed over in blocks.
inline bool digit_lead(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  if (i + 1 >= n) return false;
  if (s[i] == 0xD9) return s[i + 1] >= 0xA0 && s[i + 1] <= 0xA9;
  if (s[i] == 0xDB) return s[i + 1] >= 0xB0 && s[i + 1] <= 0xB9;
  return s[i] == 0xE0 && s[i + 1] == 0xA5 && i + 2 < n && s[i + 2] >= 0xA6 && s[i + 2] <= 0xAF;
}

inline std::size_t next_lead(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2)), e2 = _mm_set1_epi8(static_cast<char>(0xE2)),
                e3 = _mm_set1_epi8(static_cast<char>(0xE3)), ef = _mm_set1_epi8(static_cast<char>(0xEF)),
                d9 = _mm_set1_epi8(static_cast<char>(0xD9)), db = _mm_set1_epi8(static_cast<char>(0xDB)),
                e0 = _mm_set1_epi8(static_cast<char>(0xE0)), a5 = _mm_set1_epi8(static_cast<char>(0xA5));
  for (; i + 18 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i lead = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, e3), _mm_cmpeq_epi8(v, ef)));
    int mask = _mm_movemask_epi8(lead);
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    // D9 or DB, or E0 A5: a digit's lead, its next bytes decided below.
    const __m128i maybe = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d9), _mm_cmpeq_epi8(v, db)),
                                       _mm_and_si128(_mm_cmpeq_epi8(v, e0), _mm_cmpeq_epi8(w, a5)));
    for (int digit = _mm_movemask_epi8(maybe); digit != 0; digit &= digit - 1) {
      const int k = __builtin_ctz(static_cast<unsigned>(digit));
      if (digit_lead(s, i + static_cast<std::size_t>(k), n)) mask |= 1 << k;
    }
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i)
    if (s[i] == 0xC2 || s[i] == 0xE2 || s[i] == 0xE3 || s[i] == 0xEF || digit_lead(s, i, n)) return i;
  return n;
}

}  // namespace

bool FoldedView::fold(std::string_view text, std::size_t from, std::size_t behind) {
  text_.clear();
  at_.clear();
  saved_.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t w = from > behind ? from - behind : 0;
  while (w < n && w < from && (s[w] & 0xC0) == 0x80) ++w;
  base_ = w;
  char ascii = 0;
  std::size_t i = w;
  for (;; ++i) {
    i = next_lead(s, i, n);
    if (i == n) return false;
    if (folded_form(s + i, n - i, ascii) != 0) break;
  }
  // Written in place: the view is never longer than the text it reads (16 bytes more let
  // a short run be copied as one block).
  text_.resize(n - w + 16);
  char* out = text_.data();
  std::memcpy(out, s + w, i - w);
  std::size_t o = i - w, saved = 0;
  while (i < n) {
    const std::size_t len = folded_form(s + i, n - i, ascii);
    if (len == 0) {
      out[o++] = static_cast<char>(s[i++]);
    } else {
      at_.push_back(static_cast<std::uint32_t>(o));
      out[o++] = ascii;
      saved += len - 1;
      saved_.push_back(static_cast<std::uint32_t>(saved));
      i += len;
    }
    const std::size_t j = next_lead(s, i, n);
#if defined(__SSE2__)
    if (j - i <= 16 && i + 16 <= n)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    else
#endif
      std::memcpy(out + o, s + i, j - i);
    o += j - i;
    i = j;
  }
  text_.resize(o);
  return true;
}

std::size_t FoldedView::original(std::size_t i) const noexcept {
  // The folded characters before view offset i.
  const std::size_t k = static_cast<std::size_t>(std::lower_bound(at_.begin(), at_.end(), i) - at_.begin());
  return base_ + i + (k > 0 ? saved_[k - 1] : 0);
}

std::size_t FoldedView::folded(std::size_t o) const noexcept {
  if (o <= base_) return 0;
  // original() grows with i: the first i where it reaches o.
  std::size_t lo = 0, hi = text_.size();
  if (original(hi) < o) return hi;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (original(mid) < o) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace zelq::guards::numbers
