// The output shield over a text that arrives in chunks (a model's streamed answer): each
// chunk is redacted as soon as no later text can change it, so that what the stream emits,
// joined, is exactly what ShieldEngine::find and the shield's redaction make of the whole
// text. No interpreter needed.
#pragma once

#include "guards_shield.hpp"
#include "guards_text.hpp"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace zelq::guards {

// Contract.
// - Output: UTF-8, except that an unpaired surrogate of the input comes out as its own
//   three-byte form (decode with "surrogatepass"). A placeholder is given in that form too.
// - Hold-back: a position is emitted once it is window() bytes behind the end of the text
//   received, with every rule match around it decided. The window is the longest match any
//   rule can make plus ShieldEngine::kLookahead (at least kMinWindow, at most kMaxWindow),
//   read from the rule patterns; kWindow when some rule's matches are unbounded. Three
//   things hold text longer: a rule match that still reaches the end of the text (held
//   until it stops growing, at most kMaxHeld bytes, then decided as it stands); a
//   "-----BEGIN ... PRIVATE KEY-----" block, held until its END line (without one, until
//   close() or kMaxHeld bytes); and passes run every kStep bytes of input, so up to kStep
//   more bytes wait.
// - Equality with the whole text's result holds when every rule match is complete within
//   window() bytes of where it starts (always, when every rule is bounded within
//   kMaxWindow), its validator reads at most kLookBehind bytes before it and
//   ShieldEngine::kLookahead bytes after it, and no private-key block is longer than
//   kMaxHeld.
// - Work: each pass matches the rules over the text from the last decided position on
//   (about window() + kStep bytes), so the work per chunk grows with the chunk, not with the
//   text so far. A match still growing is re-matched only after the text held behind it
//   has grown by half, which keeps the total linear.
// - Not thread-safe: one caller at a time. The engine must outlive the stream.
class ShieldStream {
 public:
  static constexpr std::size_t kWindow = 256;     // when a rule's matches are unbounded
  static constexpr std::size_t kMinWindow = 64;
  static constexpr std::size_t kMaxWindow = 4096;
  static constexpr std::size_t kLookBehind = 128;
  static constexpr std::size_t kStep = 64;
  static constexpr std::size_t kMaxHeld = std::size_t{1} << 20;

  // placeholders[t]: the replacement of entity type t (ShieldEngine::type_names order).
  ShieldStream(const ShieldEngine& engine, std::vector<std::string> placeholders);

  // Takes the next chunk and appends to `out` the redacted text that is final now.
  void feed(const CodeUnits& chunk, std::string& out);
  // Ends the text: appends everything still held. Later calls append nothing.
  void close(std::string& out);

  bool closed() const noexcept { return closed_; }
  // Code points received and not yet emitted.
  std::size_t held() const noexcept { return chars_in_ - chars_out_; }
  // Findings replaced so far.
  std::size_t detections() const noexcept { return detections_; }
  // The window of this stream's rules (see the contract).
  std::size_t window() const noexcept { return window_; }
  // The longest match of an RE2 pattern in UTF-8 bytes (an upper bound); 0 when unbounded.
  static std::size_t longest_match(std::string_view pattern);

 private:
  void pass(bool final, std::string& out);
  void pass_rules(bool final);
  void pass_keys(bool final);
  void emit(std::size_t frontier, std::string& out);
  void copy_raw(std::size_t from, std::size_t to, std::string& out);
  void trim();
  std::size_t end() const noexcept { return base_ + buf_.size(); }

  const ShieldEngine& engine_;
  std::vector<std::string> placeholders_;
  std::size_t window_;
  std::string buf_;          // the text from absolute offset base_ on, as the engine reads it
  std::size_t base_ = 0;
  struct Surrogate {
    std::size_t at;  // absolute offset of its three bytes (U+FFFD in buf_)
    char32_t code;
  };
  std::deque<Surrogate> surrogates_;
  std::size_t emitted_ = 0;   // the text before this has been emitted
  std::size_t rules_at_ = 0;  // where the pass over the rules resumes
  std::size_t keys_at_ = 0;   // where the search for private-key blocks resumes
  std::size_t keys_front_ = 0;  // every key block that starts before this is known
  std::size_t end_search_ = 0;  // for a pending key block: END lines searched up to here
  std::size_t pending_key_ = static_cast<std::size_t>(-1);
  std::size_t next_pass_ = 0;   // end of text at which the next pass runs
  std::deque<Finding> rule_findings_;  // decided, not yet emitted; absolute offsets
  std::deque<Finding> key_blocks_;
  std::vector<Finding> scratch_;
  std::string chunk_utf8_;
  std::size_t chars_in_ = 0, chars_out_ = 0, detections_ = 0;
  bool closed_ = false;
};

}  // namespace zelq::guards
