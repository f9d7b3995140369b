// Times ShieldEngine::find on one text with the number and address rules on their
// hand-written matchers and on RE2, in one process, alternating runs.
//   shield_numbers_bench FILE REPEAT   prints: best native seconds, best RE2 seconds
//   shield_numbers_bench FILE REPEAT words   the same for the e-mail and assignment
//                                            matchers and the assignments' gates
#include "guards_shield.hpp"
#include "../../tests/native/driver_io.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using zelq::guards::Finding;
using zelq::guards::ShieldBuildError;
using zelq::guards::ShieldConfig;
using zelq::guards::ShieldEngine;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shield_numbers_bench FILE REPEAT\n");
    return 2;
  }
  const std::string text = driver_io::read_file(argv[1]);
  const int repeat = std::atoi(argv[2]);
  const bool words = argc > 3 && std::string(argv[3]) == "words";
  std::unique_ptr<ShieldEngine> engines[2];
  for (int k = 0; k < 2; ++k) {
    ShieldConfig config;
    (words ? config.native_words : config.native_numbers) = k == 0;
    ShieldBuildError error;
    engines[k] = ShieldEngine::create(config, &error);
    if (!engines[k]) return 2;
  }
  double best[2] = {1e9, 1e9};
  std::size_t found[2] = {0, 0};
  std::vector<Finding> out;
  for (int r = 0; r < repeat; ++r)
    for (int k = 0; k < 2; ++k) {
      const auto start = std::chrono::steady_clock::now();
      engines[k]->find(text, out);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (s < best[k]) best[k] = s;
      found[k] = out.size();
    }
  if (found[0] != found[1]) {
    std::fprintf(stderr, "the engines disagree: %zu and %zu findings\n", found[0], found[1]);
    return 1;
  }
  std::printf("%.9f %.9f\n", best[0], best[1]);
  return 0;
}
