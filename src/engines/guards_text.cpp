// UTF-8 transcoding, folding and hidden-character detection for the built-in guards.
// Everything here is plain C++ on borrowed buffers: it runs without the interpreter.
#include "guards_text.hpp"

#include "guards_fold_table.hpp"

namespace zelq::guards {

namespace {

// The one UTF-8 encoder of the engines: the bytes of `c` at `out` (room for four).
inline bool ascii_dropped(char32_t c) noexcept { return (fold_table::kAsciiClass[c] & 1) != 0; }

// Writes no terminator and does no checking: a surrogate would come out as three ill-formed bytes,
// so callers replace it with U+FFFD first. Each continuation byte carries six bits under 0x80, for
// example U+20AC becomes E2 82 AC.
inline std::size_t put_utf8(char* out, char32_t c) noexcept {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Bytes a code unit of this width can take in UTF-8 at most.
template <class Unit>
constexpr std::size_t kMaxUtf8 = sizeof(Unit) == 1 ? 2 : sizeof(Unit) == 2 ? 3 : 4;

template <class Unit>
void encode_units(const Unit* s, std::size_t n, std::string& out) {
  // Sized once for the worst case, so the loop can write through a raw pointer without capacity
  // checks; the final resize cuts the unused tail. One-byte units reach only U+00FF, hence two
  // bytes each at most.
  out.resize(n * kMaxUtf8<Unit>);
  char* w = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      continue;
    }
    w += put_utf8(w, is_surrogate(c) ? char32_t{0xFFFD} : c);
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

// The folded form of one non-ASCII code point, or nullptr when it stands for itself.
inline const unsigned char* fold_lookup(char32_t c, std::size_t& len) noexcept {
  using namespace fold_table;
  std::uint32_t page = c >> 8;
  if (page >= static_cast<std::uint32_t>(kPageCount)) return nullptr;
  // Three-stage lookup in which 0 means "no entry" at the first two stages, so the stored block
  // and entry numbers start at one and are reduced by one before indexing.
  std::uint8_t block = kPages[page];
  if (block == 0) return nullptr;
  std::uint16_t entry = kBlocks[block - 1][c & 0xFF];
  if (entry == 0) return nullptr;
  std::uint32_t result = kResults[entry - 1];
  // The low six bits are the length and the rest is the offset into kPool: 323 gives length 3 at
  // offset 5. A length of 0 with a non-null pointer means the character is dropped, which callers
  // must keep apart from nullptr.
  len = result & 0x3F;
  return kPool + (result >> 6);
}

// Appending counterpart of the loop body in fold_units, used where the input is decoded one code
// point at a time. It does not look for hidden characters.
inline void fold_one(char32_t c, std::string& out) {
  if (c < 0x80) {
    if (!ascii_dropped(c)) out.push_back(static_cast<char>(c));
    return;
  }
  if (is_surrogate(c)) c = 0xFFFD;
  std::size_t len = 0;
  if (const unsigned char* folded = fold_lookup(c, len))
    out.append(reinterpret_cast<const char*>(folded), len);
  else
    append_utf8(out, c);
}

inline bool in_ranges(char32_t c, const char32_t (*ranges)[2], std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k)
    if (c >= ranges[k][0] && c <= ranges[k][1]) return true;
  return false;
}

inline bool always_hidden(char32_t c) noexcept {
  using fold_table::kHidden;
  return in_ranges(c, kHidden, sizeof kHidden / sizeof kHidden[0]);
}

inline bool hidden_in_context(char32_t c) noexcept {
  using fold_table::kHiddenInContext;
  return in_ranges(c, kHiddenInContext, sizeof kHiddenInContext / sizeof kHiddenInContext[0]);
}

// Pages (code point >> 8) that any hidden range touches: most letters are rejected by one
// lookup before the ranges are walked.
constexpr auto kHiddenPages = [] {
  struct Table {
    bool v[fold_table::kPageCount] = {};
  } t;
  // The bound on `page` keeps the marks inside the table; ranges beyond it are left to
  // maybe_hidden, which walks them directly.
  auto mark = [&t](const char32_t (*ranges)[2], std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      for (char32_t page = ranges[k][0] >> 8; page <= (ranges[k][1] >> 8) && page < fold_table::kPageCount; ++page)
        t.v[page] = true;
  };
  mark(fold_table::kHidden, sizeof fold_table::kHidden / sizeof fold_table::kHidden[0]);
  mark(fold_table::kHiddenInContext, sizeof fold_table::kHiddenInContext / sizeof fold_table::kHiddenInContext[0]);
  return t;
}();

// Characters the sanitising pass may remove (is_hidden_at decides with the context).
inline bool maybe_hidden(char32_t c) noexcept {
  std::size_t page = c >> 8;
  // Only a page inside the table can be rejected here. A code point past its end has no mark, so
  // it must go on to the range checks.
  if (page < static_cast<std::size_t>(fold_table::kPageCount) && !kHiddenPages.v[page]) return false;
  return always_hidden(c) || hidden_in_context(c);
}

template <class Unit>
bool fold_units(const CodeUnits& text, const Unit* s, std::size_t n, std::string& out) {
  constexpr std::size_t kSlack = 64;  // room for the longest folded form
  std::size_t cap = n * kMaxUtf8<Unit> + kSlack;
  out.resize(cap);
  char* base = out.data();
  std::size_t w = 0;
  bool hidden = false;
  for (std::size_t i = 0; i < n; ++i) {
    // A folded form can be longer than the character's own encoding, so the first estimate may run
    // out. Keeping 64 bytes free before each step is enough because a length held in six bits is
    // at most 63. With ten one-byte units the capacity is 84, and the buffer grows once `w` passes
    // 20.
    if (w + kSlack > cap) {
      cap = cap * 2;
      out.resize(cap);
      // Growing may move the storage, so the old pointer must not be used after it.
      base = out.data();
    }
    char32_t c = s[i];
    if (c < 0x80) {
      if (!ascii_dropped(c)) base[w++] = static_cast<char>(c);
      continue;
    }
    if (is_surrogate(c)) c = 0xFFFD;
    // One hidden character settles the answer, so later ones skip the test. The context is read
    // from the original text at `i`, not from the folded output.
    if (!hidden && maybe_hidden(c)) hidden = is_hidden_at(text, i);
    std::size_t len = 0;
    if (const unsigned char* folded = fold_lookup(c, len)) {
      for (std::size_t k = 0; k < len; ++k) base[w + k] = static_cast<char>(folded[k]);
      w += len;
    } else {
      w += put_utf8(base + w, c);
    }
  }
  out.resize(w);
  return hidden;
}

// Characters whose context decides: they join letters of these scripts, or emoji.
bool joins_script(char32_t c) noexcept {
  // The last range stops at U+FEFC so that U+FEFF, the zero-width no-break space, does not count
  // as a letter.
  return (c >= 0x0600 && c <= 0x08FF)     // Arabic, Syriac, Thaana, N'Ko and neighbours
         || (c >= 0x0900 && c <= 0x0DFF)  // Indic scripts
         || (c >= 0x0F00 && c <= 0x109F)  // Tibetan, Myanmar
         || (c >= 0x1780 && c <= 0x17FF)  // Khmer
         || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC);
}

bool is_pictograph(char32_t c) noexcept {
  // U+FE0F is included because a variation selector often stands between an emoji and the joiner:
  // in U+2764 U+FE0F U+200D U+1F525 the joiner's left neighbour is the selector.
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2300 && c <= 0x23FF) ||
         (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || c == 0xFE0F || c == 0x20E3;
}

}  // namespace

// A surrogate must be replaced before the call, as fold_one does.
void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, put_utf8(bytes, c));
}

void encode_utf8(const CodeUnits& text, std::string& out) {
  switch (text.width) {
    case 1: encode_units(static_cast<const std::uint8_t*>(text.data), text.length, out); break;
    case 2: encode_units(static_cast<const std::uint16_t*>(text.data), text.length, out); break;
    default: encode_units(static_cast<const std::uint32_t*>(text.data), text.length, out); break;
  }
}

// Shares its position with ceil and never moves back, so an offset below `byte_` yields the
// current index. For "aé", offset 2 lies in the second character (bytes 1 and 2) and gives 1.
std::size_t OffsetCursor::floor(std::size_t offset) noexcept {
  if (text_.ascii) return offset < text_.length ? offset : text_.length;
  while (index_ < text_.length) {
    std::size_t next = byte_ + utf8_length(text_[index_]);
    if (next > offset) break;
    byte_ = next;
    ++index_;
  }
  return index_;
}

// For "aé", offset 2 gives 2, since the character holding byte 1 is passed whole. Offset 0 on a
// fresh cursor gives 0.
std::size_t OffsetCursor::ceil(std::size_t offset) noexcept {
  if (text_.ascii) return offset < text_.length ? offset : text_.length;
  while (index_ < text_.length && byte_ < offset) {
    byte_ += utf8_length(text_[index_]);
    ++index_;
  }
  return index_;
}

bool fold_for_matching(const CodeUnits& text, std::string& out) {
  switch (text.width) {
    case 1: return fold_units(text, static_cast<const std::uint8_t*>(text.data), text.length, out);
    case 2: return fold_units(text, static_cast<const std::uint16_t*>(text.data), text.length, out);
    default: return fold_units(text, static_cast<const std::uint32_t*>(text.data), text.length, out);
  }
}

void fold_utf8_for_matching(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size() + 16);
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!ascii_dropped(b)) out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Continuation bytes expected after the lead byte. Zero marks a byte that cannot start a
    // sequence: a stray continuation, C0 or C1 (overlong forms), or F5 and above.
    std::size_t need = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    char32_t c = need == 3 ? (b & 0x07) : need == 2 ? (b & 0x0F) : (b & 0x1F);
    // Checked before the loop reads ahead, so a sequence cut off by the end of the input is
    // malformed.
    bool ok = need > 0 && i + need < n;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + k]);
      ok = (cb & 0xC0) == 0x80;
      c = (c << 6) | (cb & 0x3F);
    }
    // Rejects overlong forms and surrogates: E0 80 AF would otherwise decode to 0x2F and pass for
    // a plain slash.
    if (ok && need == 2 && (c < 0x800 || is_surrogate(c))) ok = false;
    if (ok && need == 3 && (c < 0x10000 || c > 0x10FFFF)) ok = false;
    if (!ok) {
      fold_one(0xFFFD, out);
      // Skips only the lead byte, so valid text right after it is still read. Each leftover
      // continuation byte then yields its own U+FFFD.
      ++i;
      continue;
    }
    fold_one(c, out);
    i += need + 1;
  }
}

bool is_hidden_at(const CodeUnits& text, std::size_t i) noexcept {
  char32_t c = text[i];
  if (c < 0x80) return false;
  if (always_hidden(c)) return true;
  if (!hidden_in_context(c)) return false;
  // A missing neighbour reads as 0, which is neither a script letter nor a pictograph, so a joiner
  // at either end of the text counts as hidden.
  char32_t prev = i > 0 ? text[i - 1] : 0;
  char32_t next = i + 1 < text.length ? text[i + 1] : 0;
  // Both neighbours must qualify; a joiner between an Arabic and a Latin letter is still hidden.
  if (joins_script(prev) && joins_script(next)) return false;
  if (c == 0x200D && is_pictograph(prev) && is_pictograph(next)) return false;
  if (c == 0x200D && prev >= 0x1F3FB && prev <= 0x1F3FF && is_pictograph(next)) return false;
  return true;
}

bool dropped_by_folding(char32_t c) noexcept {
  if (c < 0x80) return ascii_dropped(c);
  std::size_t len = 1;
  // Needs both tests: nullptr means the character stands for itself, and a found entry drops it
  // only when its length is 0.
  return fold_lookup(c, len) != nullptr && len == 0;
}

bool has_dropped_ascii(const char* s, std::size_t n) noexcept {
  unsigned char any = 0;
  // Collects the class bits of the whole text without an early exit and tests the drop bit once at
  // the end.
  for (std::size_t i = 0; i < n; ++i) any |= fold_table::kAsciiClass[static_cast<unsigned char>(s[i])];
  return (any & 1) != 0;
}

void find_hidden(const CodeUnits& text, std::vector<std::size_t>& out) {
  out.clear();
  if (text.ascii) return;
  for (std::size_t i = 0; i < text.length; ++i)
    if (is_hidden_at(text, i)) out.push_back(i);
}

}  // namespace zelq::guards
