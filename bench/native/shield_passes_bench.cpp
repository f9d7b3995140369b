// Times ShieldEngine::find on one text, and each of its parts alone: every rule pass (as
// find_pass runs it over the whole text) and the private-key scan, so that a slow shape
// shows which pass its time goes to. Best of REPEAT runs each.
//   shield_passes_bench FILE REPEAT   prints: find, then each pass, then keys (seconds)
#include "guards_shield.hpp"
#include "../../tests/native/driver_io.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using zelq::guards::Finding;
using zelq::guards::ShieldBuildError;
using zelq::guards::ShieldConfig;
using zelq::guards::ShieldEngine;

namespace {

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shield_passes_bench FILE REPEAT\n");
    return 2;
  }
  const std::string text = driver_io::read_file(argv[1]);
  const int repeat = std::atoi(argv[2]);
  ShieldConfig config;
  ShieldBuildError error;
  std::unique_ptr<ShieldEngine> engine = ShieldEngine::create(config, &error);
  if (!engine) return 2;
  const std::size_t passes = engine->pass_count();
  std::vector<double> best(passes + 2, 1e9);
  std::vector<Finding> out;
  for (int r = 0; r < repeat; ++r) {
    best[0] = std::min(best[0], seconds([&] { engine->find(text, out); }));
    for (std::size_t p = 0; p < passes; ++p) {
      best[p + 1] = std::min(best[p + 1], seconds([&] {
        long spent = 0;
        ShieldEngine::Refused refused;
        out.clear();
        engine->find_pass(p, text, 0, std::string_view::npos, std::string_view::npos, spent, refused, out);
      }));
    }
    best[passes + 1] = std::min(best[passes + 1], seconds([&] {
      out.clear();
      engine->find_keys(text, 0, out);
    }));
  }
  for (double s : best) std::printf("%.9f ", s);
  std::printf("\n");
  return 0;
}
