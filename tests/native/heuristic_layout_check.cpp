// The input guard's engine against a twin that holds each group of builtin_layout in one
// RE2 set of its own (tests/test_heuristic_layout.py): on every text, with each family left
// out in turn and none, both must name the same families.
//
//   heuristic_layout_check TEXTS
//
// TEXTS holds texts separated by NUL bytes, UTF-8; each is folded as the engine folds it.
// Prints "N texts agree", or the first text on which they differ and exits 1.
#include "guards_heuristic.hpp"
#include "guards_text.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zelq::guards;

RE2::Options options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(false);
  o.set_never_capture(true);
  o.set_log_errors(false);
  o.set_max_mem(std::int64_t{64} << 20);
  return o;
}

// One group as one set: the first match names the group's families when they are all wanted
// and it has no gated rule; else the families that fire (a gated rule alone, when both of
// its ends match); the rules one by one when the set's automaton gives up.
struct Group {
  Group() : set(options(), RE2::UNANCHORED) {}
  RE2::Set set;
  struct Entry {
    std::size_t rule;
    int part;  // 0 whole, 1 opens, 2 closes
  };
  std::vector<Entry> entries;
  std::vector<std::pair<Family, std::unique_ptr<RE2>>> rules;
  std::vector<bool> gated;
  unsigned families = 0;

  void add(const BuiltinEntry& e) {
    const std::size_t r = rules.size();
    rules.emplace_back(e.family, std::make_unique<RE2>(e.pattern, options()));
    gated.push_back(!e.opens.empty());
    families |= 1u << e.family;
    if (e.opens.empty()) {
      set.Add(e.pattern, nullptr);
      entries.push_back({r, 0});
    } else {
      set.Add(e.opens, nullptr);
      entries.push_back({r, 1});
      set.Add(e.closes, nullptr);
      entries.push_back({r, 2});
    }
  }

  unsigned match(const std::string& text, unsigned wanted) const {
    if (rules.empty()) return 0;
    re2::StringPiece piece(text);
    bool has_gates = false;
    for (bool g : gated) has_gates = has_gates || g;
    const bool first = !has_gates && (families & ~wanted) == 0;
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    unsigned out = 0;
    if (set.Match(piece, &hits, &info)) {
      if (first) return families;
      std::vector<int> ends(rules.size());
      for (int h : hits) {
        const Entry& e = entries[static_cast<std::size_t>(h)];
        if (e.part == 0)
          out |= 1u << rules[e.rule].first;
        else
          ends[e.rule] |= e.part;
      }
      for (std::size_t r = 0; r < rules.size(); ++r) {
        const unsigned b = 1u << rules[r].first;
        if (ends[r] == 3 && (wanted & b) && !(out & b) && RE2::PartialMatch(piece, *rules[r].second)) out |= b;
      }
    } else if (info.kind != RE2::Set::kNoError) {
      for (const auto& [family, rule] : rules)
        if ((wanted & (1u << family)) && RE2::PartialMatch(piece, *rule)) out |= 1u << family;
    }
    return out & wanted;
  }
};

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TEXTS\n", argv[0]);
    return 2;
  }
  std::vector<Group> groups(HeuristicEngine::kBuiltinSets);
  for (const BuiltinEntry& e : builtin_layout()) groups[e.set].add(e);
  for (Group& g : groups)
    if (!g.set.Compile()) {
      std::fprintf(stderr, "a group does not compile\n");
      return 1;
    }

  // Every family on, then each left out alone.
  std::vector<unsigned> configs = {0};
  for (unsigned f = 0; f < kCustom; ++f) configs.push_back(1u << f);
  std::vector<std::unique_ptr<HeuristicEngine>> engines;
  for (unsigned disabled : configs) {
    HeuristicConfig config;
    config.disabled = disabled;
    BuildError error;
    engines.push_back(HeuristicEngine::create(config, &error));
    if (!engines.back()) {
      std::fprintf(stderr, "the engine does not build: %s\n", error.detail.c_str());
      return 1;
    }
  }

  const std::string all = read_file(argv[1]);
  std::size_t count = 0;
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    std::string folded;
    fold_utf8_for_matching(std::string_view(all).substr(at, end - at), folded);
    for (std::size_t c = 0; c < configs.size(); ++c) {
      const unsigned wanted = ~configs[c];
      unsigned expected = 0;
      for (const Group& g : groups)
        if ((expected = g.match(folded, wanted)) != 0) break;
      const unsigned got = engines[c]->match_folded(folded);
      if (got != expected) {
        std::printf("text %zu, families off %#x: engine %#x, one set per group %#x: %.300s\n", count, configs[c], got,
                    expected, folded.c_str());
        return 1;
      }
    }
    ++count;
    at = end + 1;
  }
  std::printf("%zu texts agree\n", count);
  return 0;
}
