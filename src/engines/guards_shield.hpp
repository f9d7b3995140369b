// The redaction engine behind zelq.modules.shield.OutputShield: built-in entity rules and
// user rules matched in one pass of their alternation, checksum and context validators,
// and a scanner for PEM private-key blocks. No interpreter needed.
//
// Contract.
//   Build:   ShieldEngine::create(config, &error) compiles the enabled built-in types and
//            the user's rules; nullptr with `error` filled for a user pattern that does not
//            compile or matches the empty text, or rules beyond RE2's memory budget.
//   Find:    find(text, out) takes UTF-8 (as encode_utf8 writes it; other bytes are
//            matched as they are, never read past the view) and replaces `out` with the
//            findings: sorted, not overlapping, inside the text (for UTF-8 input they
//            start and end on code point boundaries), each naming an index into
//            type_names(). Time is linear in the text.
//   Threads: an engine is immutable once built: any number of threads may call find on
//            one engine at once, without the GIL.
//   Memory:  find allocates its findings and RE2's lazily built automata, bounded per
//            engine (96 MiB); past that budget RE2 falls back to slower matching, never to
//            a wrong result. The only failure is std::bad_alloc. The validators below
//            neither allocate nor throw.
#pragma once

#include "shield_numbers.hpp"
#include "shield_words.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelq::guards {

// A span of UTF-8 bytes to replace by the placeholder of entity type `type`.
struct Finding {
  std::size_t begin;
  std::size_t end;
  int type;
};

// Built-in entity types, in the order of kEntityNames.
extern const char* const kEntityNames[];
extern const std::size_t kEntityCount;
// The index of "URL" in kEntityNames (URL redaction has a setting of its own).
inline constexpr std::size_t kUrlType = 18;

// A built-in rule: its type, RE2 pattern, and the groups that hold the span (the first
// of `span_alts` groups from `span_group` on that took part in the match).
// The longest match of an RE2 pattern in UTF-8 bytes (an upper bound), or SIZE_MAX when
// its matches are unbounded. The pattern must have compiled.
std::size_t longest_match_bytes(std::string_view pattern);

struct BuiltinPattern {
  const char* type;
  const char* pattern;
  int span_group;
  int span_alts;
};
std::vector<BuiltinPattern> builtin_patterns();

// The longest text any built-in rule matches, in bytes (the longest counted repetition of
// any rule, with its context, rounded up): a finding never spans more than this, so a
// streaming scanner that holds back this many bytes of tail sees every finding whole.
// PEM private-key blocks are their own case: a block runs from its BEGIN line to its END
// line (or the end of its encoded body) and is not bounded by this constant. So is an
// assignment's value that reaches the rule's cap (512 characters): it is redacted over the
// rest of its run of value characters, however long, and a stream holds it until the run
// ends.
inline constexpr std::size_t kMaxMatchChars = 8192;

// Phone regions tried for a number written without "+" when none are configured: one
// main region for each of the languages most users write in.
extern const char* const kDefaultPhoneRegions[];
extern const std::size_t kDefaultPhoneRegionCount;

// Regions also tried, when no regions are configured, for a national number that a phone
// word ("call", "Tel:", "mobile") stands before: each is looked at quickly (the digits
// read as its national number) and read in full only when that look holds.
extern const char* const kWiderPhoneRegions[];
extern const std::size_t kWiderPhoneRegionCount;
struct WiderRegion {
  std::string code;   // ISO 3166 alpha-2
  int country_code;
  std::string trunk;  // the national (trunk) prefix, digits only; may be empty
};

struct ShieldConfig {
  std::vector<bool> enabled;  // per built-in type; empty means all
  // User rules: type name and RE2 pattern. The whole match is redacted, or the first
  // capturing group when the pattern has one.
  std::vector<std::pair<std::string, std::string>> extra;
  // Regions (ISO 3166 alpha-2, upper case) for national phone numbers; empty: the default
  // ones, and the wider ones after a phone word.
  std::vector<std::string> phone_regions;
  // The number and address rules by their hand-written matchers (false: by RE2, as a
  // reference to compare them with).
  bool native_numbers = true;
  // The pass of addresses and URLs asks one set which of its rules can match at a candidate
  // before matching them (false: it matches each, as a reference to compare it with).
  bool start_sets = true;
  // The e-mail and assignment rules by their hand-written matchers, and the other rules of
  // the assignments' pass tried only where their gates open (false: all by RE2).
  bool native_words = true;
};

struct ShieldBuildError {
  enum Kind { kNone, kBadPattern, kEmptyMatch, kTooLarge, kBadRegion } kind = kNone;
  std::size_t index = 0;  // into ShieldConfig::extra
  std::string detail;
};

class ShieldEngine {
 public:
  static std::unique_ptr<ShieldEngine> create(const ShieldConfig& config, ShieldBuildError* error);
  ~ShieldEngine();

  // Findings in `text` (UTF-8), sorted and not overlapping. Thread-safe. The rules run in
  // a few passes (keys, assignments, addresses and URLs, numbers, IP addresses, the user's
  // rules), each one alternation read once over the text; at equal starts the earlier pass
  // wins, and a URL that holds a key, credential or IP address is split around it. Phone numbers are
  // checked with libphonenumber for a bounded number of candidates per call.
  void find(std::string_view text, std::vector<Finding>& out) const;

  // For the streaming shield, which sees a growing text and runs find()'s steps piece by
  // piece. Each rule pass resumes: find_pass(p, ...) continues pass p at `from`, where
  // find() reading the whole text would be with nothing pending, and with `phone_spent`
  // (the libphonenumber calls the pass has made; find() starts it at 0) as that pass left
  // it. It stops before the first candidate that starts at or after `until`, and at the
  // first candidate whose decision could read within kLookahead bytes of `open_at` (more
  // text could change it; npos when the text is complete), giving back the calls that
  // candidate made. It appends the pass's findings to `out` and returns where the pass
  // continues: resuming there finds what find() finds.
  // merge_passes(findings, out) is find()'s merge of the passes' findings (each pass's in
  // order, given in pass order): the earlier start wins, at equal starts the earlier pass,
  // and a URL holding a key or an IP address is split around it.
  // Phone checks: a candidate that starts at offset b is checked by libphonenumber while
  // the pass has made fewer than phone_budget_for(b) calls, and judged by its shape past
  // that. The allowance depends on the text before the candidate only, so a stream makes
  // the same calls and decisions as find() over the whole text.
  // find_keys appends the private-key blocks that start at or after `from`.
  // find_manifest_values is find()'s reading of one Kubernetes Secret manifest's lines in
  // text[from, to), with the reader's state (-1: outside any data: block; start there)
  // carried in and out, so that a manifest can be read in pieces that end on line ends;
  // manifest_declares_secret is find()'s test of one YAML document for "kind: Secret".
  // `refused` is what the pass carries besides its position: for each of its rules, the
  // end of the value that rule last refused (text offsets) and whether it has looked again
  // inside it (see find_regex). A stream starts it empty, keeps it with the pass's position
  // and moves its offsets with the text.
  // The pass of IBAN, card, SSN and phone rules reads the typographic spaces, dashes and
  // full-width digits as their ASCII forms (numbers::FoldedView), from kFoldBehind bytes
  // before `from` on: its findings and where it stops are offsets of `text`, on the
  // original characters. Its validators read at most 128 bytes of the folded text before a
  // candidate, which is at most kFoldBehind bytes of `text`.
  static constexpr std::size_t kFoldBehind = 384;
  static constexpr std::size_t kLookahead = 16;
  struct Refused {
    std::vector<std::size_t> end;
    std::vector<unsigned char> looked;
  };
  std::size_t pass_count() const noexcept { return passes_.size(); }
  std::size_t find_pass(std::size_t pass, std::string_view text, std::size_t from, std::size_t until,
                        std::size_t open_at, long& phone_spent, Refused& refused,
                        std::vector<Finding>& out, std::size_t base = 0) const;
  // The libphonenumber calls allowed for the candidates before offset `at`.
  static long phone_budget_for(std::size_t at) noexcept { return 48 + static_cast<long>(at / 32768); }
  static void merge_passes(const std::vector<std::vector<Finding>>& findings, std::vector<Finding>& out);
  void find_keys(std::string_view text, std::size_t from, std::vector<Finding>& out) const;
  bool finds_keys() const noexcept { return private_keys_; }
  bool finds_manifests() const noexcept { return manifests_; }
  static bool manifest_declares_secret(std::string_view document) noexcept;
  void find_manifest_values(std::string_view text, std::size_t from, std::size_t to,
                            std::vector<Finding>& out, int& state) const;
  // The RE2 patterns of the rules of pass p, in the order they are tried, and whether one
  // of them has a short trigger that find_pass re-reads up to kTriggerReach bytes on.
  std::vector<std::string_view> pass_patterns(std::size_t pass) const;
  static constexpr std::size_t kTriggerReach = 512;

  // Type names by Finding::type: the built-in names, then the user's in order of first use.
  const std::vector<std::string>& type_names() const noexcept { return type_names_; }

 private:
  struct Rule;
  // One pass over the text: the alternation of its rules' patterns (or triggers), and
  // the rules (indices into rules_, in order) tried where it matches.
  struct Pass {
    std::unique_ptr<RE2> combined;
    std::vector<std::size_t> rules;
    bool words = false;  // the pass of addresses and URLs, which reads runs of words
    bool addresses = false;  // the pass of IP addresses
    // The hand-written matcher of each rule, when every rule of the pass has one.
    numbers::Scanner numbers;
    bool folds = false;  // the pass of numbers, which reads typographic forms as ASCII
    bool phones = false;  // a rule of the pass finds phone numbers (see phone_prefix_start)
    // The own patterns of the rules tried at most candidates, anchored, each after one
    // byte of context (\C): which of them match at a candidate, in one automaton, before
    // each is matched on its own with its groups (nullptr: every rule is matched on its
    // own). `window` bytes past the candidate cover the longest match of any of them.
    std::unique_ptr<RE2::Set> starts;
    std::vector<int> set_index;  // per rule, its index in `starts`, or -1: not in it
    std::size_t window = 0;
  };
  ShieldEngine();
  std::size_t find_regex(std::string_view text, const Pass& pass, std::vector<Finding>& out,
                         std::size_t from, std::size_t until, std::size_t open_at,
                         long& phone_spent, Refused& refused,
                         const numbers::FoldedView* view = nullptr, std::size_t base = 0) const;
  std::size_t find_numbers(std::string_view text, const Pass& pass, std::vector<Finding>& out,
                           std::size_t from, std::size_t until, std::size_t open_at,
                           long& phone_spent, const numbers::FoldedView* view, std::size_t base) const;
  // find_regex over the folded view of the text, its offsets mapped back.
  std::size_t find_folded(std::string_view text, const Pass& pass, const numbers::FoldedView& view,
                          std::vector<Finding>& out, std::size_t from, std::size_t until,
                          std::size_t open_at, long& phone_spent, Refused& refused, std::size_t base) const;
  void use_number_matchers(Pass& pass) const;
  void use_start_set(Pass& pass) const;
  // `at`: the candidate's offset in the whole text (its phone allowance); a stream's passes
  // read a buffer that starts `base` bytes into it (find_pass).
  bool accepts(const Rule& rule, std::string_view text, std::size_t& b, std::size_t& e, long& phone_spent,
               std::size_t at) const;
  // Values of Kubernetes Secret manifests ("kind: Secret", under data: / stringData:).
  void find_manifest_secrets(std::string_view text, std::vector<Finding>& out) const;
  void refine_value(std::string_view text, const re2::StringPiece& whole, std::size_t limit,
                    std::size_t begin, std::size_t end, int& type) const;

  RE2::Options options_;
  std::vector<Rule> rules_;
  std::vector<Pass> passes_;
  bool private_keys_ = true;
  bool manifests_ = true;
  std::vector<std::string> phone_regions_;
  std::vector<WiderRegion> wider_regions_;  // empty when regions are configured
  std::vector<std::string> type_names_;
};

// Validators, exposed for their own tests. Digits only, or digits with separators.
bool luhn_valid(std::string_view digits) noexcept;
bool iban_valid(std::string_view compact) noexcept;  // upper case, no separators

}  // namespace zelq::guards
