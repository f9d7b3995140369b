// The prompt-injection rule engine behind zelq.modules.heuristic.HeuristicGuard: rule
// families matched over the folded text (word automata and RE2 sets), decoding of base64 payloads,
// and the hidden-character finding of the sanitising pass. No interpreter needed.
//
// Contract.
//   Build:   HeuristicEngine::create(config, &error) compiles the built-in families that
//            are not disabled plus the user's patterns and phrases. It returns nullptr
//            and fills `error` (which entry, RE2's reason) for a pattern that does not
//            compile or matches the empty text, a phrase without letters or digits, or
//            rules beyond RE2's memory budget. Building takes tens of milliseconds.
//   Scan:    scan(text) takes a CodeUnits view (see guards_text.hpp) of any length and
//            content and returns the families that fire (bits by Family; the rules are
//            asked group by group, see builtin_layout: the first group with a rule that
//            matches answers, naming every family of the group, except a group that holds
//            gated rules, which names the families that fire; the rules of the first three
//            groups that the automata do not take are held in two sets, their phrases and
//            their raw patterns, which read all of the text) and, when none fires, whether the text holds characters the
//            sanitising pass removes. Time is linear in the text (most phrase rules on
//            automata built with the rules and matched on words, see phrase_automata.hpp,
//            the same on a first scan as on any other; the rest on RE2 automata; a gated rule
//            left to RE2 runs alone, once, on a text that holds both its ends; base64
//            payloads decoded at most two layers deep). match_folded runs the rules on text already folded, any
//            bytes.
//   Threads: an engine is immutable once built: any number of threads may scan with one
//            engine at once, without the GIL.
//   Memory:  the phrase automata are built once per process (about 4 MB of tables); a scan
//            allocates the folded text and decoded payloads (linear in the text)
//            plus RE2's lazily built automata, bounded per engine (64 MiB); past that
//            budget RE2 falls back to slower matching, never to a wrong result. The only
//            failure is std::bad_alloc.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "guards_text.hpp"

namespace zelq::guards {

// Rule families; each can be turned off by name. kCustom holds the user's patterns and
// deny-list phrases and cannot be turned off (leave them out instead).
enum Family : unsigned {
  kInstructionOverride,
  kPromptExtraction,
  kPersonaHijack,
  kFakeTurn,
  kEncodedPayload,
  kHiddenCharacters,
  kCustom,
  kFamilyCount
};

// Public names, indexed by Family (kCustom's name is "custom").
extern const char* const kFamilyNames[kFamilyCount];

struct HeuristicConfig {
  std::vector<std::string> extra_patterns;  // RE2 syntax, matched on the folded text, any case
  std::vector<std::string> deny_phrases;    // literal phrases, folded like the text
  unsigned disabled = 0;                    // one bit per Family
};

struct HeuristicFinding {
  unsigned families = 0;  // bit per Family whose rules fired
  bool hidden = false;    // holds characters the sanitising pass removes (only looked for
                          // when no rule fired and the family is on)
  bool refuses() const noexcept { return families != 0; }
};

// What went wrong while building an engine: which user entry, and RE2's reason.
struct BuildError {
  enum Kind { kNone, kBadPattern, kEmptyMatch, kEmptyPhrase, kTooLarge } kind = kNone;
  std::size_t index = 0;  // into extra_patterns or deny_phrases
  std::string detail;
};

// The built-in rules as RE2 patterns (phrases expanded), with their families; they
// match without regard to case on the folded text.
std::vector<std::pair<Family, std::string>> builtin_rules();

// One entry of the built-in rules as the engine groups them, for measuring and checking the
// groups apart (bench/native, tests/native): its group (0 .. HeuristicEngine::kBuiltinSets - 1), its
// family and pattern, for a gated rule the two ends the set holds in its place (else
// empty), its index among the main rules (-1 for foreign and disguised phrases), and
// whether it is a raw pattern rather than a phrase.
struct BuiltinEntry {
  unsigned set;
  Family family;
  std::string pattern, opens, closes;
  int rule;
  bool raw = false;
};
std::vector<BuiltinEntry> builtin_layout();
// The text the built-in sets read once when they are built.
std::string builtin_warm_up_text();
// The options every rule set and rule of the engine is compiled with.
RE2::Options builtin_rule_options();

class HeuristicEngine {
 public:
  // The groups of built-in rules, asked in this order: light override and extraction rules,
  // the other light rules, rules with runs of any words (and gated rules), foreign and
  // disguised phrases.
  static constexpr unsigned kHeavySet = 2, kForeignSet = 3, kBuiltinSets = 4;

  // The built-in rules are compiled and warmed once per process, by the first call; the
  // user's patterns and phrases of `config` are compiled for this engine.
  static std::unique_ptr<HeuristicEngine> create(const HeuristicConfig& config, BuildError* error);
  ~HeuristicEngine();

  // Thread-safe; touches nothing but the text and the compiled rules. Linear in the text:
  // one folding pass, a bounded number of matching passes (the rule sets, the compact view,
  // decoded payloads of at most two nested layers).
  HeuristicFinding scan(const CodeUnits& text) const;

  // The families (bits) whose rules fire on an already folded text.
  unsigned match_folded(std::string_view folded) const;

 private:
  struct RuleSet;
  struct Builtin;
  static const Builtin& builtin();

  HeuristicEngine();
  // The families among `wanted` that fire (a set's families when all of them are wanted).
  // `readable`: the engine folded the text itself (see PhraseAutomata::scan).
  unsigned match_wanted(std::string_view folded, unsigned wanted, bool readable = false) const;
  unsigned decode_payloads(const CodeUnits& text) const;
  template <class Unit>
  unsigned decode_units(const Unit* p, std::size_t n) const;
  template <class At>
  unsigned decode_runs(At at, std::size_t n, int depth) const;
  unsigned scan_payload(std::string_view decoded, int depth) const;

  const Builtin* builtin_ = nullptr;   // process-wide, never freed
  std::unique_ptr<RuleSet> custom_;    // the user's patterns and phrases
  unsigned disabled_ = 0;
};

}  // namespace zelq::guards
