// One JSON object per line for everything the simulator saw or did, with the time since
// start, so a test can assert on it and a person can read it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct cJSON;

namespace rk::sim {

class Transcript {
 public:
  bool open(const std::string& path);
  // Takes ownership of `entry` (a JSON object); adds "t_ms" and "src".
  void write(std::string_view src, cJSON* entry);
  static std::string hex(const uint8_t* data, size_t len);

 private:
  std::mutex mu_;
  int fd_ = -1;
  int64_t start_ms_ = 0;
};

}  // namespace rk::sim
