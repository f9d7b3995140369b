// The input guard's engine against a twin that holds each group of builtin_layout in one
// RE2 set of its own (tests/test_heuristic_layout.py): on every text, with each family left
// out in turn and none, both must name the same families.
//
//   heuristic_layout_check TEXTS
//
// TEXTS holds texts separated by NUL bytes, UTF-8; each is folded as the engine folds it.
// Prints "N texts agree", or the first text on which they differ and exits 1.
#include "driver_io.hpp"
#include "guards_heuristic.hpp"
#include "guards_text.hpp"
#include "heuristic_twin.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using driver_io::read_file;

using namespace zelq::guards;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TEXTS\n", argv[0]);
    return 2;
  }
  const std::vector<heuristic_twin::Group> groups = heuristic_twin::groups();
  if (groups.empty()) {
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
      const unsigned expected = heuristic_twin::match(groups, folded, wanted);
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
