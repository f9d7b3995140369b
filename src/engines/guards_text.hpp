// Text handling shared by the built-in guards: the code points of a host text read
// without the interpreter, their UTF-8 form with a way back to code point positions,
// the folded form the input guard matches, and the hidden characters it removes.
//
// Contract.
//   Input:   a CodeUnits view of 1-, 2- or 4-byte code units, borrowed from its owner,
//            which keeps the storage alive and unchanged for the call (a host str does).
//            Any code point value up to U+10FFFF, lone surrogates included; a view that
//            claims `ascii` must hold only code points below 0x80.
//   Output:  written into a caller's std::string / std::vector, whose previous contents
//            are replaced. Every UTF-8 text written here is well formed (a surrogate is
//            written as U+FFFD); positions are code point indexes below the length.
//   Threads: nothing here keeps state between calls except OffsetCursor (one per text
//            and thread); any number of threads may call at once, without the GIL.
//   Memory:  output grows the caller's buffers (linear in the text; folding takes at
//            most a small constant per code point); the only failure is std::bad_alloc,
//            which leaves the output unspecified. The functions marked noexcept never
//            allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelq::guards {

// The code units of an immutable text in the host's compact layout (1, 2 or 4 bytes per
// code point). Borrowed: whoever made the view keeps the text alive while it is used.
struct CodeUnits {
  const void* data = nullptr;
  std::size_t length = 0;
  int width = 1;       // bytes per code point
  bool ascii = false;  // every code point is below 0x80, so `data` is already UTF-8

  char32_t operator[](std::size_t i) const noexcept {
    switch (width) {
      case 1: return static_cast<const std::uint8_t*>(data)[i];
      case 2: return static_cast<const std::uint16_t*>(data)[i];
      default: return static_cast<const std::uint32_t*>(data)[i];
    }
  }
};

inline bool is_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// Bytes the code point takes in encode_utf8's output (a surrogate takes three).
inline std::size_t utf8_length(char32_t c) noexcept {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

void append_utf8(std::string& out, char32_t c);

// The value of a base64 digit of either alphabet (standard "+/" or URL-safe "-_"), or -1.
constexpr int base64_value(char32_t c) noexcept {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// UTF-8 of `text` into `out` (replacing its contents). An unpaired surrogate has no UTF-8
// form; it is written as U+FFFD, which takes the same three bytes, so byte offsets still
// map back one to one and the surrogate never joins a match as a letter.
void encode_utf8(const CodeUnits& text, std::string& out);

// Walks encode_utf8's output alongside the text to turn byte offsets into code point
// positions. Offsets must come in increasing order; one pass over the text in total.
class OffsetCursor {
 public:
  explicit OffsetCursor(const CodeUnits& text) noexcept : text_(text) {}

  // Position of the code point that contains byte `offset` (rounds down).
  std::size_t floor(std::size_t offset) noexcept;
  // Position just past the code point that contains byte `offset - 1` (rounds up).
  std::size_t ceil(std::size_t offset) noexcept;

 private:
  const CodeUnits& text_;
  std::size_t byte_ = 0;
  std::size_t index_ = 0;
};

// The form the input guard matches: compatibility forms (full-width, styled, circled
// letters), accented letters, case and common look-alike letters of other scripts
// folded to plain lower-case Latin; invisible characters, combining marks, variation
// selectors and control characters other than whitespace dropped (see
// dropped_by_folding). Other ASCII is copied as it is; the rules match it without
// regard to case. Returns whether
// the text holds a character the sanitising pass removes (see is_hidden_at).
bool fold_for_matching(const CodeUnits& text, std::string& out);

// Same, for UTF-8 input (a decoded payload); malformed bytes become U+FFFD.
void fold_utf8_for_matching(std::string_view utf8, std::string& out);

// Whether the sanitising pass removes the character at `i`: zero-width characters, the
// tag block U+E0000..U+E007F, bidirectional embeddings, overrides and isolates. A zero
// width joiner or non-joiner stays where it does its ordinary work (inside an emoji
// sequence, between letters of a script that uses it).
bool is_hidden_at(const CodeUnits& text, std::size_t i) noexcept;

// Whether folding maps `c` to nothing (hidden and format characters, combining marks,
// variation selectors, invisible fillers, control characters other than whitespace).
bool dropped_by_folding(char32_t c) noexcept;

// Whether ASCII text `s[0..n)` holds a character that folding drops (a control character).
bool has_dropped_ascii(const char* s, std::size_t n) noexcept;

// Positions of every character the sanitising pass removes, in order (cleared first).
void find_hidden(const CodeUnits& text, std::vector<std::size_t>& out);

}  // namespace zelq::guards
