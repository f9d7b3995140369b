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
// - Steps: find()'s, each resumed where it stopped: every rule pass of the engine on its
//   own (ShieldEngine::find_pass), their merge as find() merges them (a finding is merged
//   once every pass has read past its end), the private-key blocks, the Kubernetes Secret
//   manifests one YAML document at a time, and the blocks' precedence over rule findings.
// - Hold-back: a position is emitted once every step has decided everything around it.
//   A rule pass decides a candidate once the text reaches the candidate's reach: the
//   longest match of its rule (from the pattern; kMaxMatchChars, 8 KiB, for a rule whose
//   matches are unbounded; 512 bytes for a rule found by a short trigger) plus
//   ShieldEngine::kLookahead; candidates stop being looked for window() bytes behind the
//   end (the longest match of any pass's alternation plus kLookahead, at least
//   kMinWindow, at most kMaxWindow; kWindow when one is unbounded). So plain text waits
//   window() + kStep bytes, and text after the start of a candidate of an unbounded rule
//   (an assignment, a URL) up to 8 KiB; an assignment's value longer than its rule's cap
//   until the value's run ends. Longer holds: a candidate still undecided when
//   kMaxHeld bytes wait behind it is decided as the text stands; a
//   "-----BEGIN ... PRIVATE KEY-----" block is held until its END line (without one,
//   until close() or kMaxHeld bytes); a YAML document with a "data:" / "stringData:" line
//   is held from that line until the document ends ("\n---" or close()), since its
//   "kind: Secret" may come later, or until kMaxHeld bytes wait, when what has arrived
//   is read as a Secret's up to its last complete line (more redacted than find(), never
//   less). Passes run every kStep bytes of input, so up to kStep more bytes wait.
// - Equality with the whole text's result holds when no candidate, key block or held
//   manifest waits kMaxHeld bytes, every rule match is complete within window() bytes of
//   where its alternation's candidate starts (always, when every alternation is bounded
//   within kMaxWindow), and its validator reads at most kLookBehind bytes before it and
//   kLookahead after it. The phone checks agree too: the libphonenumber calls a candidate
//   may make depend on its offset and on the calls made before it, never on the length of
//   the whole text (see ShieldEngine::find_pass).
// - Work: each pass matches the rules over the text from the last decided position on,
//   so the work per chunk grows with the chunk and the hold-back, not with the text so
//   far. A candidate still waiting is re-matched only after the text held behind it has
//   grown by half, which keeps the total linear.
// - Not thread-safe: one caller at a time. The engine must outlive the stream.
class ShieldStream {
 public:
  static constexpr std::size_t kWindow = 256;     // when a rule's matches are unbounded
  static constexpr std::size_t kMinWindow = 64;
  static constexpr std::size_t kMaxWindow = 4096;
  // The number pass's validators read 128 bytes of its folded view, up to three times as
  // many of the text (ShieldEngine::kFoldBehind); the others read 128 bytes.
  static constexpr std::size_t kLookBehind = ShieldEngine::kFoldBehind;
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
  void merge(bool final);
  void pass_keys(bool final);
  void pass_manifests(bool final);
  void merge_keys(bool final);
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
  // One state per rule pass of the engine: where it resumes, the libphonenumber calls it
  // has made, and its findings not yet merged (absolute offsets).
  struct PassState {
    std::size_t at = 0;
    long phone_spent = 0;
    ShieldEngine::Refused refused;  // its offsets absolute
    std::deque<Finding> findings;
  };
  std::vector<PassState> passes_;
  std::size_t rules_at_ = 0;      // the earliest position a rule pass resumes from
  std::size_t merged_front_ = 0;  // the merge of the passes is decided before this
  std::size_t merged_end_ = 0;    // the end of the last finding the merge kept
  std::vector<std::vector<Finding>> merge_in_;
  std::vector<Finding> merge_out_;
  // Manifests: the current YAML document's lines are read up to line_at_; a document with
  // a data: line is held from held_at_; kind_ is 0 until "kind: Secret" first occurs in it,
  // then 1 when it declares a Secret and 2 when not.
  std::size_t line_at_ = 0;
  std::size_t sep_from_ = 0;
  std::size_t held_at_ = static_cast<std::size_t>(-1);
  int kind_ = 0;
  int block_indent_ = -1;
  bool forced_secret_ = false;
  std::size_t manifest_front_ = 0;
  std::deque<Finding> manifest_values_;
  std::deque<Finding> pem_blocks_;
  std::size_t blocks_front_ = 0;  // every key block and manifest value before this is known
  std::size_t blocks_end_ = 0;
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
