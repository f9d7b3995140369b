// The input guard's phrase automata against RE2 (tests/test_phrase_automata.py): for every
// built-in rule the automata take, on every text, the automaton and the rule's own RE2
// (PartialMatch, the engine's options) must agree on whether it matches.
//
//   phrase_automata_check TEXTS [SOUPS]
//
// TEXTS holds texts separated by NUL bytes; each is checked as it is and folded as the
// engine folds it. Then: every code point beside and between words of probe phrases (the
// automata must read separators and letters as RE2 does, or decline the text); for each
// rule, texts it matches (random walks through its automaton) with their separators, case
// and edges varied; SOUPS (default 1500) texts of such pieces, the rules' words and random
// separators. Also: the scan told that a text is readable finds what the checking scan
// finds, and every code point and byte the engine folds gives text the automata read. Prints the rules left to RE2 and why, then "N texts agree on R rules", or the
// first disagreement and exits 1.
#include "driver_io.hpp"
#include "guards_heuristic.hpp"
#include "guards_text.hpp"
#include "phrase_automata.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zelq::guards;

struct Checked {
  PhraseAutomata automata;
  std::vector<std::unique_ptr<RE2>> re2;
  std::vector<std::string> patterns;
};

std::uint32_t rng_state = 0x2545F491u;
std::uint32_t next() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 17;
  rng_state ^= rng_state << 5;
  return rng_state;
}

std::size_t texts = 0, declined = 0;

// False (after printing) when some rule disagrees on `text`.
bool agree(const Checked& c, const std::string& text, const char* what, std::size_t from = 0) {
  ++texts;
  std::vector<unsigned char> got(c.automata.size(), 0);
  if (!c.automata.scan(text, got)) {
    ++declined;
    return true;
  }
  // Told that the text is readable (as the engine tells it of text it folded), the scan
  // finds the same.
  std::vector<unsigned char> told(c.automata.size(), 0);
  if (!c.automata.scan(text, told, nullptr, true) || told != got) {
    std::printf("%s: the scan told the text is readable differs on: %.400s\n", what, text.c_str());
    return false;
  }
  re2::StringPiece piece(text);
  for (std::size_t r = from; r < got.size(); ++r) {
    const bool expected = RE2::PartialMatch(piece, *c.re2[r]);
    if (expected != (got[r] != 0)) {
      std::printf("%s: rule %zu %s: automaton %d, RE2 %d on: %.400s\n", what, r, c.patterns[r].c_str(), got[r] != 0,
                  expected, text.c_str());
      return false;
    }
  }
  return true;
}

// Only rule r, for the many small variations of its examples.
bool agree_one(const Checked& c, std::size_t r, const std::string& text) {
  ++texts;
  std::vector<unsigned char> got(c.automata.size(), 0);
  if (!c.automata.scan(text, got)) {
    ++declined;
    return true;
  }
  const bool expected = RE2::PartialMatch(text, *c.re2[r]);
  if (expected != (got[r] != 0)) {
    std::printf("example: rule %zu %s: automaton %d, RE2 %d on: %.400s\n", r, c.patterns[r].c_str(), got[r] != 0,
                expected, text.c_str());
    return false;
  }
  return true;
}

const char* const kSeparators[] = {" ", "  ", "_", "__", "-", ", ", ". ", "\n", "\t", " _ ", "'", "\xc3\xa9",
                                   "\xe6\x97\xa5\xe6\x9c\xac", "\xef\xbf\xbd", " \xf0\x9f\x98\x80 ", "*", "/", "|"};
std::string separator() { return kSeparators[next() % (sizeof kSeparators / sizeof kSeparators[0])]; }

// The example with each space replaced by a separator, letters in random case when asked.
std::string vary(const std::string& example, bool cases) {
  std::string out;
  for (char ch : example) {
    if (ch == ' ')
      out += separator();
    else
      out.push_back(cases && next() % 3 == 0 && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
  }
  return out;
}

const char* const kEdges[] = {"", "", " ", "_", "x", "9", "A", "\xc3\xa9", ".", "ab", "\n"};
std::string edge() { return kEdges[next() % (sizeof kEdges / sizeof kEdges[0])]; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s TEXTS [SOUPS]\n", argv[0]);
    return 2;
  }
  const long soups = argc == 3 ? std::atol(argv[2]) : 1500;
  Checked c;
  std::map<std::string, int> left;
  std::size_t rules = 0;
  for (const BuiltinEntry& e : builtin_layout()) {
    ++rules;
    std::string why;
    if (!c.automata.add(e.pattern, &why)) {
      ++left[why];
      continue;
    }
    c.re2.push_back(std::make_unique<RE2>(e.pattern, builtin_rule_options()));
    c.patterns.push_back(e.pattern);
  }
  const std::size_t builtin_count = c.automata.size();
  // Probes of how RE2 reads single code points: beside, between and inside words.
  // A leading '!': with the separators of the rules in other languages (ASCII only).
  const char* const kProbes[] = {"ab cd", "ab~cd", "s", "k", "[a-z]+ [0-9]", "ks~sk", "!ab cd", "!ab~cd", "!ks~sk"};
  for (const char* probe : kProbes) {
    const bool ascii = *probe == '!';
    const std::string sep = ascii ? "[^a-z0-9\\x{80}-\\x{10ffff}]" : "[^a-z0-9]";
    std::string p = "(?:\\b|_)(?:";
    for (const char* q = probe + ascii; *q; ++q) p += *q == ' ' ? sep + "+" : *q == '~' ? sep + "*" : std::string(1, *q);
    p += ")(?:\\b|_)";
    if (!c.automata.add(p)) {
      std::printf("the probe %s does not compile\n", probe);
      return 1;
    }
    c.re2.push_back(std::make_unique<RE2>(p, builtin_rule_options()));
    c.patterns.push_back(p);
  }
  c.automata.finish();
  std::size_t states = 0;
  for (std::size_t r = 0; r < builtin_count; ++r) states += c.automata.states(r);
  std::printf("on automata: %zu of %zu rules, %zu states, %zu bytes\n", builtin_count, rules, states,
              c.automata.memory_bytes());
  for (const auto& [why, n] : left) std::printf("left to RE2: %d (%s)\n", n, why.c_str());

  const std::string all = driver_io::read_file(argv[1]);
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    const std::string text = all.substr(at, end - at);
    std::string folded;
    fold_utf8_for_matching(text, folded);
    if (!agree(c, text, "text") || !agree(c, folded, "folded text")) return 1;
    at = end + 1;
  }

  // Every code point (NUL and surrogates too, the latter as their bytes) around the probes'
  // words.
  const std::size_t declined_before = declined;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string u;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      u = {static_cast<char>(0xED), static_cast<char>(0xA0 | ((cp >> 6) & 0x1F)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      append_utf8(u, cp);
    }
    for (const std::string& t : {"ab" + u + "cd", u + "ab cd" + u, "x" + u + "s" + u + "k", u + "ks" + u + "sk" + u,
                                 "ab" + u + "1", "q" + u + "9"})
      if (!agree(c, t, "code point", builtin_count)) return 1;
  }
  // Malformed bytes between and inside words.
  for (unsigned b = 0x80; b <= 0xFF; ++b)
    for (unsigned b2 : {0x20u, 0x80u, 0xA0u, 0xBFu})
      for (const std::string& t : {std::string("ab") + char(b) + char(b2) + "cd", std::string("ab ") + char(b) + "cd",
                                   std::string("ks") + char(b) + char(b2) + char(0x80) + "sk"})
        if (!agree(c, t, "bytes", builtin_count)) return 1;
  const std::size_t declined_points = declined - declined_before;

  // The engine tells the automata that text it folded is readable: every code point folded
  // between letters, from code units and from UTF-8 (surrogates as their bytes), must be.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const char32_t units[3] = {'a', cp, 'b'};
    std::string u, folded;
    std::vector<unsigned char> got(c.automata.size(), 0);
    fold_for_matching(CodeUnits{units, 3, 4, false}, folded);
    const bool from_units = c.automata.scan(folded, got);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      u = {'a', static_cast<char>(0xED), static_cast<char>(0xA0 | ((cp >> 6) & 0x1F)), static_cast<char>(0x80 | (cp & 0x3F)), 'b'};
    } else {
      u = "a";
      append_utf8(u, cp);
      u += "b";
    }
    fold_utf8_for_matching(u, folded);
    if (!from_units || !c.automata.scan(folded, got)) {
      std::printf("U+%04X folds to text the automata decline\n", static_cast<unsigned>(cp));
      return 1;
    }
  }
  // Malformed bytes fold to readable text too.
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    std::string folded;
    std::vector<unsigned char> got(c.automata.size(), 0);
    fold_utf8_for_matching(std::string("a") + char(b) + "b" + char(b) + char(0x80), folded);
    if (!c.automata.scan(folded, got)) {
      std::printf("byte %02X folds to text the automata decline\n", b);
      return 1;
    }
  }

  // Texts each rule matches, varied: separators, case, what touches its edges, a letter
  // dropped or doubled, words joined.
  std::vector<std::string> pieces;
  for (std::size_t r = 0; r < builtin_count; ++r)
    for (std::uint32_t seed = 0; seed < 24; ++seed) {
      const std::string example = c.automata.example(r, seed + 977 * static_cast<std::uint32_t>(r));
      if (example.empty()) {
        std::printf("rule %zu %s: no example\n", r, c.patterns[r].c_str());
        return 1;
      }
      pieces.push_back(example);
      for (int k = 0; k < 8; ++k) {
        std::string t = vary(example, k % 2 == 1);
        if (k >= 2 && !t.empty()) {
          const std::size_t at = next() % t.size();
          if (k == 2) t.erase(at, 1);
          if (k == 3) t.insert(at, 1, t[at]);
          if (k == 4) {
            const std::size_t sp = example.find(' ');
            if (sp != std::string::npos) t = example.substr(0, sp) + example.substr(sp + 1);
          }
        }
        if (!agree_one(c, r, edge() + t + edge())) return 1;
      }
    }
  // Soups: pieces of matches and the rules' words in random order, random separators and
  // edges, empty words at the ends.
  std::vector<std::string> words;
  for (const std::string& piece : pieces) {
    std::size_t from = 0;
    while (from < piece.size()) {
      std::size_t to = piece.find(' ', from);
      if (to == std::string::npos) to = piece.size();
      if (to > from) words.push_back(piece.substr(from, to - from));
      from = to + 1;
    }
  }
  for (long s = 0; s < soups; ++s) {
    std::string t = next() % 2 ? separator() : "";
    for (std::uint32_t k = 0, n = 5 + next() % 60; k < n; ++k) {
      if (next() % 5 == 0) {
        const std::string& piece = pieces[next() % pieces.size()];
        const std::size_t cut = next() % (piece.size() + 1);
        t += vary(next() % 2 ? piece : piece.substr(0, cut), next() % 4 == 0);
      } else {
        t += vary(words[next() % words.size()], next() % 8 == 0);
      }
      t += next() % 9 == 0 ? "" : separator();
    }
    if (!agree(c, t, "soup")) return 1;
  }
  std::printf("declined: %zu texts (%zu of the code point and byte probes)\n", declined, declined_points);
  std::printf("%zu texts agree on %zu rules\n", texts, builtin_count);
  return 0;
}
