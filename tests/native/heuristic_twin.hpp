// A twin of the input guard's rule matching for native checks and fuzzing: each group of
// builtin_layout held in one RE2 set of its own, asked in order, the first group with a rule
// that matches answering (tests/native/heuristic_layout_check.cpp, fuzz/native/fuzz_heuristic.cpp).
#pragma once

#include "guards_heuristic.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <string>
#include <vector>

namespace heuristic_twin {

using namespace zelq::guards;

// One group as one set: the first match names the group's families when they are all wanted
// and it has no gated rule; else the families that fire (a gated rule alone, when both of
// its ends match); the rules one by one when the set's automaton gives up.
struct Group {
  Group() : set(builtin_rule_options(), RE2::UNANCHORED) {}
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
    rules.emplace_back(e.family, std::make_unique<RE2>(e.pattern, builtin_rule_options()));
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

// The groups, compiled; empty when one does not compile.
inline std::vector<Group> groups() {
  std::vector<Group> out(HeuristicEngine::kBuiltinSets);
  for (const BuiltinEntry& e : builtin_layout()) out[e.set].add(e);
  for (Group& g : out)
    if (!g.set.Compile()) return {};
  return out;
}

// The families among `wanted` that the first group with a matching rule names.
inline unsigned match(const std::vector<Group>& groups, const std::string& folded, unsigned wanted) {
  for (const Group& g : groups)
    if (unsigned f = g.match(folded, wanted)) return f;
  return 0;
}

}  // namespace heuristic_twin
