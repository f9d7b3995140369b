// Phrase rules matched on words by automata built ahead of time.
//
// A phrase rule, as the input guard writes it, is `(?:\b|_)(?:P)(?:\b|_)` matched without
// regard to case on the folded text, where in P `[^a-z0-9]+` stands for a run of separators
// and `[^a-z0-9]*` for an optional one. Such a rule reads the text as words (maximal runs of
// ASCII letters and digits, lower-cased) and separator runs (everything else, one symbol
// however long): P must start at a word's start and end at a word's end. Each rule gets a
// DFA over 36 letters and digits plus the separator, built whole when the rule is added, so
// that a scan builds no state: its cost is the words' length times the rules that hold a
// partial match, the same for a first scan as for any other. A rule written with separators
// of ASCII only (`[^a-z0-9\x{80}-\x{10ffff}]`) reads a run that holds any other character as
// the end of every partial match (a word edge all the same).
//
// Contract.
//   Build:   add(pattern) takes a rule whose P uses literals of letters and digits,
//            classes of them, groups, `|`, `?`, `*`, `+`, `{m,n}` (lazy or not) and the two
//            separators, where every match starts and ends with a letter or digit and no two
//            separators follow each other, and whose DFA stays within kMaxStates. Anything
//            else returns false and adds nothing (the caller keeps such a rule on RE2).
//            finish() builds the dispatch tables; call it once, after the last add.
//   Scan:    scan(text, matched) sets matched[r] for each rule r that occurs in `text`,
//            exactly where RE2 with the input guard's options finds the rule; one pass over
//            the words (found 64 bytes at a time by bit masks), no allocation beyond the
//            live lists. It returns false, before matching anything, when the text holds
//            bytes it does not read as RE2 does (malformed UTF-8, and U+017F and U+212A,
//            which RE2 takes for `s` and `k`), or before finish(); the caller asks RE2 then.
//   Threads: immutable after finish(); any number of threads may scan at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelq::guards {

class PhraseAutomata {
 public:
  static constexpr unsigned kSymbols = 37;  // a-z, 0-9, the separator
  static constexpr unsigned kSep = 36;
  static constexpr std::size_t kMaxStates = 4096;
  static constexpr std::size_t kMaxWord = 32, kMaxFirstWords = 4096;

  // Compiles `pattern` as rule number size(); false (with the reason in `why`) when it is
  // not a phrase this class takes.
  bool add(std::string_view pattern, std::string* why = nullptr);
  void finish();

  std::size_t size() const noexcept { return rules_.size(); }
  // Bytes held by the tables.
  std::size_t memory_bytes() const noexcept;
  // States of rule r's DFA.
  std::size_t states(std::size_t r) const noexcept { return rules_[r].states; }

  // A text that rule r matches, made by a random walk through its DFA from `seed`: its words
  // with one space for each separator (for checks that vary the separators, the case and
  // the edges around it).
  std::string example(std::size_t r, std::uint32_t seed) const;

  // `matched` must hold size() entries; entries already set stay set. With `stop`, the scan
  // ends at the first match of a rule r with (*stop)[r] != 0. With `readable`, the caller
  // vouches that the text holds no bytes the automata decline (the input guard's folding
  // writes none), and the scan does not look for them.
  bool scan(std::string_view text, std::vector<unsigned char>& matched,
            const std::vector<unsigned char>* stop = nullptr, bool readable = false) const;

 private:
  struct Rule {
    std::size_t table;   // offset of state 0's row in table_
    std::size_t accept;  // offset of state 0's flag in accept_
    std::size_t classes; // offset of the rule's 256 byte classes in classes_
    std::size_t states;
    unsigned width;      // classes of symbols that the rule tells apart (a row's length)
    unsigned sep;        // the separator's class
    bool ascii_separators;  // no character beyond ASCII separates its words
  };
  std::uint16_t step(const Rule& rule, std::uint16_t state, unsigned symbol) const noexcept;
  // A rule with its state: where a word starts it (after the word's first one or two
  // characters, or after the whole word for a rule looked up by the word), or where a word
  // left it (in a scan's live lists). `info` is info_ of that state, held here so that the
  // scan does not read it again.
  struct Start {
    std::uint32_t rule;
    std::uint16_t state;
    std::uint64_t info;
  };
  // By state (at the rule's `accept` offset), what a scan asks at a word's end and at the
  // next word's start, in one entry: bits 0-15 the state after a separator, 16-23 accept_'s
  // flags, 24-59 the first characters (by symbol) of a word that leave a partial match from
  // that state, 60 the rule's ascii_separators. A live rule whose next word starts with
  // another character is dropped there without a step.
  std::vector<std::uint64_t> info_;
  static constexpr unsigned kInfoFlags = 16, kInfoFirst = 24, kInfoAscii = 60;
  std::vector<Rule> rules_;
  std::vector<std::uint16_t> table_;      // per rule, states x width next states
  std::vector<unsigned char> classes_;    // per rule, by byte of a word: its class
  std::vector<unsigned char> accept_;     // per rule, per state
  // Where a rule may start. A rule whose first words are few (kMaxFirstWords, none longer
  // than kMaxWord) is looked up by the whole word: by_word_ holds, for each such word, the
  // rules it opens with their states after it. The other rules are looked up by the word's
  // first one or two characters (dispatch_).
  // A word of up to kMaxWord letters and digits, lower-cased, as four 8-byte chunks
  // padded with zeros.
  struct WordKey {
    std::uint64_t chunk[kMaxWord / 8];
  };
  struct WordSlot {
    WordKey key{};
    std::uint64_t hash = 0;
    std::uint32_t begin = 0, end = 0;  // range in starts_
    std::uint32_t length = 0;        // 0: an empty slot
  };
  bool first_words(std::size_t r, std::vector<std::pair<std::string, std::uint16_t>>& out) const;
  const WordSlot* find_word(const WordKey& key, std::size_t len, std::uint64_t hash) const noexcept;
  std::vector<std::uint32_t> dispatch_;   // 36 x 37 + 1 offsets into starts_
  std::vector<WordSlot> by_word_;         // open addressing, a power of two long
  // One bit per hash value modulo its size: clear where no known word hashes, so that most
  // words of a text that are not known cost no probe of by_word_.
  std::vector<std::uint64_t> word_filter_;
  std::vector<Start> starts_;
};

}  // namespace zelq::guards
