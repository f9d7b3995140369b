// What the native checks and bench drivers share: a whole file read into a string, and a
// steady clock in seconds.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace driver_io {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace driver_io
