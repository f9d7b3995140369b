// The input guard's built-in rules compiled as they are into one Hyperscan block-mode
// database, against the guard's RE2 sets, on the same folded text in one fresh process
// (bench/bench_heuristic_hyperscan.py): is an engine that compiles ahead of time quicker
// on the texts that make RE2 build its states lazily?
//
//   heuristic_hyperscan_bench DB TEXT REPEAT
//   heuristic_hyperscan_bench DB LINES 0
//
// DB is a serialized database kept between runs; it is made (one to two minutes) when it is
// missing or was made for other rules. Prints one line of JSON: the first and best scan of
// TEXT for each engine, in seconds, and the database's compile time and size. With REPEAT 0,
// each line of LINES is matched by both and the lines on which they disagree are printed.
#include "guards_heuristic.hpp"
#include "../../tests/native/driver_io.hpp"

#include <hs/hs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using driver_io::now;
using driver_io::read_file;

using zelq::guards::builtin_rules;

bool needs_utf8(const std::string& p) {
  for (unsigned char c : p)
    if (c >= 0x80) return true;
  return p.find("\\x{") != std::string::npos;
}

// The unquantified group with the most alternatives, cut into one pattern per alternative
// (the same matches). Hyperscan compiles some long rules (a verb list, then repeated
// fillers) for minutes as one expression and in a second as their alternatives.
std::vector<std::string> split_widest(const std::string& p) {
  struct Open {
    std::size_t at, body;
    std::vector<std::size_t> bars;
  };
  std::vector<Open> stack;
  std::size_t best_at = 0, best_end = 0, best_body = 0;
  std::vector<std::size_t> best_bars;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == '(') {
      std::size_t body = i + 1;
      if (p.compare(body, 2, "?:") == 0)
        body += 2;
      else if (body < p.size() && p[body] == '?')
        body = std::string::npos;  // flags or a named group: left whole
      stack.push_back({i, body, {}});
    } else if (c == '|' && !stack.empty()) {
      stack.back().bars.push_back(i);
    } else if (c == ')' && !stack.empty()) {
      Open g = stack.back();
      stack.pop_back();
      const bool quantified = i + 1 < p.size() && std::string("?*+{").find(p[i + 1]) != std::string::npos;
      if (g.body != std::string::npos && !quantified && g.bars.size() > best_bars.size()) {
        best_at = g.at, best_end = i + 1, best_body = g.body, best_bars = g.bars;
      }
    }
  }
  if (best_bars.empty()) return {p};
  std::vector<std::string> out;
  std::size_t from = best_body;
  best_bars.push_back(best_end - 1);
  for (std::size_t bar : best_bars) {
    out.push_back(p.substr(0, best_at) + "(?:" + p.substr(from, bar - from) + ")" + p.substr(best_end));
    from = bar + 1;
  }
  return out;
}

// Compiles `pattern` alone in a child process; false when that takes longer than `seconds`.
bool compiles_quickly(const std::string& pattern, unsigned flags, unsigned seconds) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    hs_compile(pattern.c_str(), flags, HS_MODE_BLOCK, nullptr, &db, &error);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return !WIFSIGNALED(status);
}

std::uint64_t rules_key() {
  std::uint64_t h = 1469598103934665603ull ^ hs_version()[0];
  for (const auto& [family, pattern] : builtin_rules())
    for (char c : pattern + '\n') h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

int on_match(unsigned, unsigned long long, unsigned long long, unsigned, void* hits) {
  ++*static_cast<unsigned*>(hits);
  return 1;  // the first match settles it, as in the guard
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DB TEXT REPEAT\n", argv[0]);
    return 2;
  }
  const std::uint64_t key = rules_key();
  std::string blob = read_file(argv[1]);
  double compile_seconds = 0;
  std::size_t expressions = 0;
  if (blob.size() < 24 || blob.compare(0, 8, reinterpret_cast<const char*>(&key), 8) != 0) {
    const unsigned base = HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH;
    std::vector<std::string> patterns;
    std::vector<unsigned> flags, ids;
    const auto rules = builtin_rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const unsigned f = base | (needs_utf8(rules[i].second) ? HS_FLAG_UTF8 : 0);
      auto parts = compiles_quickly(rules[i].second, f, 5) ? std::vector<std::string>{rules[i].second}
                                                            : split_widest(rules[i].second);
      for (auto& part : parts) {
        patterns.push_back(std::move(part));
        flags.push_back(f);
        ids.push_back(static_cast<unsigned>(i));
      }
    }
    std::vector<const char*> expr;
    for (const auto& p : patterns) expr.push_back(p.c_str());
    hs_platform_info_t generic{HS_TUNE_FAMILY_GENERIC, 0, 0, 0};
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    const double t0 = now();
    if (hs_compile_multi(expr.data(), flags.data(), ids.data(), static_cast<unsigned>(expr.size()), HS_MODE_BLOCK,
                         &generic, &db, &error) != HS_SUCCESS) {
      std::fprintf(stderr, "expression %d: %s\n", error->expression, error->message);
      return 1;
    }
    compile_seconds = now() - t0;
    expressions = expr.size();
    char* bytes = nullptr;
    std::size_t n = 0;
    hs_serialize_database(db, &bytes, &n);
    blob.assign(reinterpret_cast<const char*>(&key), 8);
    blob.append(reinterpret_cast<const char*>(&compile_seconds), 8);
    const std::uint64_t count = expressions;
    blob.append(reinterpret_cast<const char*>(&count), 8);
    blob.append(bytes, n);
    std::ofstream(argv[1], std::ios::binary).write(blob.data(), static_cast<std::streamsize>(blob.size()));
    std::free(bytes);
    hs_free_database(db);
  }
  std::uint64_t count = 0;
  std::memcpy(&compile_seconds, blob.data() + 8, 8);
  std::memcpy(&count, blob.data() + 16, 8);
  expressions = count;

  const std::string text = read_file(argv[2]);
  const bool lines = std::atoi(argv[3]) == 0;
  const int repeat = std::max(1, std::atoi(argv[3]));
  std::string folded;
  zelq::guards::fold_utf8_for_matching(text, folded);

  double t0 = now();
  hs_database_t* db = nullptr;
  if (hs_deserialize_database(blob.data() + 24, blob.size() - 24, &db) != HS_SUCCESS) return 1;
  hs_scratch_t* scratch = nullptr;
  if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS) return 1;
  const double hs_load = now() - t0;
  std::size_t db_size = 0, scratch_size = 0;
  hs_database_size(db, &db_size);
  hs_scratch_size(scratch, &scratch_size);
  unsigned hits = 0;
  auto hs_scan_once = [&] {
    const double s = now();
    hs_scan(db, folded.data(), static_cast<unsigned>(folded.size()), 0, scratch, on_match, &hits);
    return now() - s;
  };
  if (lines) {
    zelq::guards::BuildError error;
    auto engine = zelq::guards::HeuristicEngine::create({}, &error);
    if (!engine) return 1;
    std::size_t count = 0, differ = 0;
    std::istringstream in(text);
    for (std::string line, one; std::getline(in, line); ++count) {
      zelq::guards::fold_utf8_for_matching(line, one);
      hits = 0;
      hs_scan(db, one.data(), static_cast<unsigned>(one.size()), 0, scratch, on_match, &hits);
      if ((hits != 0) != (engine->match_folded(one) != 0)) {
        ++differ;
        std::printf("%s: %s\n", hits ? "only Hyperscan" : "only RE2", line.c_str());
      }
    }
    std::printf("%zu of %zu lines differ\n", differ, count);
    return differ != 0;
  }
  const double hs_first = hs_scan_once();
  double hs_best = hs_first;
  for (int k = 0; k < repeat; ++k) hs_best = std::min(hs_best, hs_scan_once());

  t0 = now();
  zelq::guards::BuildError error;
  auto engine = zelq::guards::HeuristicEngine::create({}, &error);
  if (!engine) return 1;
  const double re2_build = now() - t0;
  unsigned re2_families = 0;
  auto re2_scan_once = [&] {
    const double s = now();
    re2_families = engine->match_folded(folded);
    return now() - s;
  };
  const double re2_first = re2_scan_once();
  double re2_best = re2_first;
  for (int k = 0; k < repeat; ++k) re2_best = std::min(re2_best, re2_scan_once());

  std::printf("{\"hs_first\": %.6f, \"hs_best\": %.6f, \"re2_first\": %.6f, \"re2_best\": %.6f, "
              "\"hs_fires\": %s, \"re2_fires\": %s, \"hs_load\": %.6f, \"re2_build\": %.6f, "
              "\"compile\": %.3f, \"expressions\": %zu, \"db_bytes\": %zu, \"scratch_bytes\": %zu}\n",
              hs_first, hs_best, re2_first, re2_best, hits ? "true" : "false", re2_families ? "true" : "false",
              hs_load, re2_build, compile_seconds, expressions, db_size, scratch_size);
  hs_free_scratch(scratch);
  hs_free_database(db);
  return 0;
}
