// Hand-written matchers for four of the output shield's word rules: the e-mail address (its
// "@" form), the generic secret assignment (a secret-ish name, an operator, a value),
// curl's -u user:password and a query parameter that carries a credential.
// They are tried at most candidates of dense text ("a@b.a@b.", "password=x password=x"),
// where one RE2 call with its capture groups costs far more than reading the few bytes
// the match needs.
//
// Contract.
//   shape_of(pattern) names the matcher that stands for a built-in rule's pattern, given
//   its exact text; kNone for any other pattern (the engine then runs RE2 for it).
//   match_at(shape, text, at, m) is the pattern matched anchored at `at`, as RE2 matches it
//   in UTF-8 mode: ASCII word edges \b \B read on the bytes either side; case folding with
//   its non-ASCII members where the pattern ignores case (U+017F for s, U+212A for k);
//   counted repetitions of characters counted in code points, a negated class reading one
//   code point as RE2 does (any lead byte C2..F4 with its continuation bytes); among the
//   ways to match, the first in the pattern's order (greedy repetitions, alternatives left
//   to right). On a match it fills `m`: the whole match's end, and the capturing group
//   that took part (1-based) with its span. It reads the text from `at` on as far as the
//   pattern can reach (about 2.2 KB at most), never past the view; it allocates nothing,
//   never throws and is safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelq::guards::words {

enum class Shape : unsigned char { kNone, kEmail, kAssignment, kCurlUser, kQuerySecret };

struct Match {
  std::size_t end = 0;         // end of the whole match
  int group = 0;               // the capturing group that took part (1-based)
  std::size_t span_begin = 0;  // its span
  std::size_t span_end = 0;
};

Shape shape_of(std::string_view pattern) noexcept;

bool match_at(Shape shape, std::string_view text, std::size_t at, Match& m) noexcept;

// Gates for other rules of the assignments' pass, which dense text makes the engine try at
// most candidates: what the start of a match must read (a secret-ish name and a ':' before
// a block scalar's indicator, a scheme before "://", a command-line option's first
// letters, a rule's first words). may_match(gate, text, at) is false only where the rule's
// pattern cannot match anchored at `at`; then its RE2 call is skipped. gate_of(pattern)
// names the gate of a built-in rule's exact pattern, kNone for any other (always tried).
// Same promises as match_at: bounded reads, no allocation, no exceptions.
enum class Gate : unsigned char {
  kNone, kBlockScalar, kUrlPassword, kCliPassword, kPsexec, kOauthBearer, kKeyedName, kProseSecret,
};

Gate gate_of(std::string_view pattern) noexcept;

bool may_match(Gate gate, std::string_view text, std::size_t at) noexcept;

}  // namespace zelq::guards::words
