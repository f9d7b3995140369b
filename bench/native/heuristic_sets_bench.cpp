// The input guard's built-in RE2 sets measured apart, on one text in a fresh process
// (bench/bench_heuristic_sets.py): which set, and which rules in it, make the first scan
// of a new text slow while RE2 builds its automata's states.
//
//   heuristic_sets_bench TEXT [drop=I,J,...] [keep=raw|phrase] [raw-to=N] [move=S:T] [split=A,B,C,D] [warm=0] [automata=1]
//   heuristic_sets_bench list
//   heuristic_sets_bench words TEXT
//
// The sets are built as the engine lays them out (builtin_layout) and read the engine's
// warm-up text, then TEXT (read as UTF-8, folded unless it is plain ASCII, as the engine
// does). drop= leaves out main rules by index; keep= keeps only the main rules that are raw
// patterns, or only those that are phrases (the foreign and disguised set stays); raw-to=N
// puts the main raw rules in set N and move=S:T set S's entries in set T (N or T 4: a set of
// their own, after the others; move= may be given more than once, applied in order, after
// raw-to=); split= cuts set g (0 .. 4) into that many sets, its
// entries dealt round-robin; warm=0 skips the warm-up; automata=1 leaves the rules that the
// engine matches on words (PhraseAutomata) out of the sets and times their automata, which
// the output names as set -1. Prints one line of JSON: per set
// (after splitting, the parts of one set summed) its entries, the first and the best of
// five later scans, in seconds, and the time taken to build and warm. `list` prints the
// layout, one JSON object a line. `words` times the least that matching the main rules on
// words rather than bytes would cost: one pass that cuts TEXT into words (runs of ASCII
// letters and digits, any case) and looks each up among the words the rules spell, first
// and best of five, against the three sets of main rules (first and best) in the same run.
#include "guards_heuristic.hpp"
#include "guards_text.hpp"
#include "phrase_automata.hpp"
#include "../../tests/native/driver_io.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

namespace {

using driver_io::now;
using driver_io::read_file;

using namespace zelq::guards;

std::vector<int> numbers(const char* list) {
  std::vector<int> out;
  for (const char* p = list; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p) ++p;
  }
  return out;
}

// One RE2 set with its gated rules alone beside it, matched as the engine matches a set that
// must read all of the text: every entry that matches, then each gated rule whose two ends
// both matched.
struct Part {
  Part() : set(builtin_rule_options(), RE2::UNANCHORED) {}
  RE2::Set set;
  std::vector<int> gate_of;                  // by set entry: index into gated, or -1
  std::vector<std::unique_ptr<RE2>> gated;  // the gated rules themselves

  void add(const BuiltinEntry& e) {
    if (e.opens.empty()) {
      set.Add(e.pattern, nullptr);
      gate_of.push_back(-1);
      return;
    }
    const int g = static_cast<int>(gated.size());
    gated.push_back(std::make_unique<RE2>(e.pattern, builtin_rule_options()));
    set.Add(e.opens, nullptr);
    set.Add(e.closes, nullptr);
    gate_of.push_back(2 * g);
    gate_of.push_back(2 * g + 1);
  }

  int match(const std::string& text) const {
    re2::StringPiece piece(text);
    std::vector<int> hits;
    if (!set.Match(piece, &hits)) return 0;
    std::vector<unsigned char> ends(gated.size());
    int fired = 0;
    for (int h : hits) {
      const int g = gate_of[static_cast<std::size_t>(h)];
      if (g < 0)
        ++fired;
      else
        ends[static_cast<std::size_t>(g / 2)] |= static_cast<unsigned char>(1 + g % 2);
    }
    for (std::size_t g = 0; g < gated.size(); ++g)
      if (ends[g] == 3 && RE2::PartialMatch(piece, *gated[g])) ++fired;
    return fired;
  }
};

// The words a pattern spells: runs of letters and digits outside character classes and
// escapes.
void collect_words(const std::string& p, std::unordered_map<std::string, unsigned>& words) {
  std::string word;
  bool in_class = false;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    const char c = i < p.size() ? p[i] : ' ';
    if (c == '\\' && !in_class) {
      if (word.size() >= 1) words.emplace(word, static_cast<unsigned>(words.size()));
      word.clear();
      ++i;
      continue;
    }
    if (c == '[') in_class = true;
    if (in_class) {
      if (c == ']') in_class = false;
      word.clear();
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word.push_back(c);
    } else {
      if (!word.empty()) words.emplace(word, static_cast<unsigned>(words.size()));
      word.clear();
    }
  }
}

int words_pass(const std::vector<BuiltinEntry>& layout, const char* path) {
  std::unordered_map<std::string, unsigned> vocabulary;
  for (const BuiltinEntry& e : layout)
    if (e.set < HeuristicEngine::kForeignSet) collect_words(e.pattern, vocabulary);
  std::unordered_map<std::string_view, unsigned> lookup;
  for (const auto& [w, id] : vocabulary) lookup.emplace(w, id);
  const std::string text = read_file(path);
  std::size_t known = 0;
  // Words are looked up as views of the text; only a word with capitals is copied, lowered.
  auto pass = [&] {
    const double s = now();
    std::string lowered;
    known = 0;
    const char* p = text.data();
    for (std::size_t i = 0, n = text.size(); i < n;) {
      while (i < n && !std::isalnum(static_cast<unsigned char>(p[i]))) ++i;
      const std::size_t start = i;
      bool upper = false;
      for (; i < n && std::isalnum(static_cast<unsigned char>(p[i])); ++i) upper |= p[i] >= 'A' && p[i] <= 'Z';
      if (i == start) break;
      std::string_view word(p + start, i - start);
      if (upper) {
        lowered.assign(word);
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        word = lowered;
      }
      known += lookup.count(word);
    }
    return now() - s;
  };
  const double first = pass();
  double best = 1e9;
  for (int r = 0; r < 5; ++r) best = std::min(best, pass());
  std::printf("{\"vocabulary\": %zu, \"known\": %zu, \"first\": %.6f, \"best\": %.6f}\n", lookup.size(), known, first,
              best);
  return 0;
}

void print_escaped(const std::string& s) {
  std::putchar('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\')
      std::printf("\\%c", c);
    else if (c < 0x20)
      std::printf("\\u%04x", c);
    else
      std::putchar(c);
  }
  std::putchar('"');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEXT [drop=I,J,...] [keep=raw|phrase] [raw-to=N] [move=S:T] [split=A,B,C,D] [warm=0] | list | words TEXT\n", argv[0]);
    return 2;
  }
  const std::vector<BuiltinEntry> layout = builtin_layout();
  if (std::strcmp(argv[1], "list") == 0) {
    for (const BuiltinEntry& e : layout) {
      std::printf("{\"set\": %u, \"family\": \"%s\", \"rule\": %d, \"gated\": %s, \"raw\": %s, \"pattern\": ", e.set,
                  kFamilyNames[e.family], e.rule, e.opens.empty() ? "false" : "true", e.raw ? "true" : "false");
      print_escaped(e.pattern);
      std::printf("}\n");
    }
    return 0;
  }
  if (std::strcmp(argv[1], "words") == 0 && argc > 2) return words_pass(layout, argv[2]);
  std::vector<int> drop, split(HeuristicEngine::kBuiltinSets + 1, 1);  // the last: set 4
  bool warm_up = true, on_automata = false;
  int keep_raw = -1;  // -1: every main rule; 1: raw ones only; 0: phrases only
  int raw_to = -1;    // the set that the main raw rules join instead of their own
  int move_from = -1, move_to = -1;
  std::vector<std::pair<int, int>> moves;  // every move= given, applied in order
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "drop=", 5) == 0) drop = numbers(argv[i] + 5);
    if (std::strncmp(argv[i], "split=", 6) == 0) {
      std::vector<int> s = numbers(argv[i] + 6);
      for (std::size_t g = 0; g < s.size() && g < split.size(); ++g) split[g] = std::max(1, s[g]);
    }
    if (std::strcmp(argv[i], "warm=0") == 0) warm_up = false;
    if (std::strcmp(argv[i], "automata=1") == 0) on_automata = true;
    if (std::strcmp(argv[i], "keep=raw") == 0) keep_raw = 1;
    if (std::strcmp(argv[i], "keep=phrase") == 0) keep_raw = 0;
    if (std::strncmp(argv[i], "raw-to=", 7) == 0) raw_to = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "move=", 5) == 0) {
      std::sscanf(argv[i] + 5, "%d:%d", &move_from, &move_to);
      moves.emplace_back(move_from, move_to);
    }
  }

  std::string text = read_file(argv[1]);
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    std::string folded;
    fold_utf8_for_matching(text, folded);
    text.swap(folded);
  }

  const double t0 = now();
  // One set more, the last, for entries that raw-to= or move= send past the engine's sets.
  std::vector<std::vector<std::unique_ptr<Part>>> sets(HeuristicEngine::kBuiltinSets + 1);
  std::vector<int> entries(sets.size()), dealt(sets.size());
  PhraseAutomata automata;
  for (std::size_t g = 0; g < sets.size(); ++g)
    for (int k = 0; k < split[g]; ++k) sets[g].push_back(std::make_unique<Part>());
  for (const BuiltinEntry& e : layout) {
    if (e.rule >= 0 && std::find(drop.begin(), drop.end(), e.rule) != drop.end()) continue;
    if (e.rule >= 0 && keep_raw >= 0 && e.raw != (keep_raw == 1)) continue;
    if (on_automata && automata.add(e.pattern)) continue;
    unsigned set = e.set;
    if (e.rule >= 0 && e.raw && raw_to >= 0) set = static_cast<unsigned>(raw_to);
    for (const auto& [from, to] : moves)
      if (static_cast<int>(set) == from && to >= 0) set = static_cast<unsigned>(to);
    if (set >= sets.size()) set = static_cast<unsigned>(sets.size() - 1);
    auto& parts = sets[set];
    parts[static_cast<std::size_t>(dealt[set]++) % parts.size()]->add(e);
    ++entries[set];
  }
  for (auto& parts : sets)
    for (auto& part : parts)
      if (!part->set.Compile()) {
        std::fprintf(stderr, "a set does not compile\n");
        return 1;
      }
  automata.finish();
  if (warm_up) {
    const std::string warm = builtin_warm_up_text();
    for (auto& parts : sets)
      for (auto& part : parts) part->match(warm);
  }
  const double built = now() - t0;

  std::printf("{\"build\": %.6f, \"sets\": [", built);
  int fired = 0;
  if (on_automata) {
    auto scan = [&] {
      std::vector<unsigned char> said(automata.size(), 0);
      const double s = now();
      automata.scan(text, said);
      const double took = now() - s;
      for (unsigned char x : said) fired += x;
      return took;
    };
    const double first = scan();
    double best = 1e9;
    for (int r = 0; r < 5; ++r) best = std::min(best, scan());
    std::printf("{\"set\": -1, \"parts\": 1, \"entries\": %zu, \"first\": %.6f, \"best\": %.6f, \"bytes\": %zu}, ",
                automata.size(), first, best, automata.memory_bytes());
  }
  for (std::size_t g = 0; g < sets.size(); ++g) {
    if (g >= HeuristicEngine::kBuiltinSets && entries[g] == 0) continue;
    auto scan = [&] {
      const double s = now();
      for (auto& part : sets[g]) fired += part->match(text);
      return now() - s;
    };
    const double first = scan();
    double best = 1e9;
    for (int r = 0; r < 5; ++r) best = std::min(best, scan());
    std::printf("%s{\"set\": %zu, \"parts\": %zu, \"entries\": %d, \"first\": %.6f, \"best\": %.6f}", g ? ", " : "", g,
                sets[g].size(), entries[g], first, best);
  }
  std::printf("], \"fired\": %d}\n", fired);
  return 0;
}
