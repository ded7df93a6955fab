/*
 * Stamps JSON entries with elapsed time and source, then appends each as one line to a file, or to
 * standard output while no file is open. open sets the time origin, so it has to run before the
 * first write.
 */
#include "sim_transcript.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include "rk_clock.h"

namespace rk::sim {

bool Transcript::open(const std::string& path) {
  start_ms_ = rk::platform::clock().monotonic_ms();
  if (path.empty()) return true;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void Transcript::write(std::string_view src, cJSON* entry) {
  if (entry == nullptr) return;
  cJSON_AddNumberToObject(entry, "t_ms", static_cast<double>(rk::platform::clock().monotonic_ms() - start_ms_));
  cJSON_AddStringToObject(entry, "src", std::string(src).c_str());
  char* text = cJSON_PrintUnformatted(entry);
  // Freed before the text is checked, so a failed print does not leak the entry.
  cJSON_Delete(entry);
  if (text == nullptr) return;
  std::string line(text);
  cJSON_free(text);
  line += '\n';
  // Held across the whole loop, so another thread cannot split a line that takes several short
  // writes.
  std::lock_guard<std::mutex> l(mu_);
  const int fd = fd_ >= 0 ? fd_ : STDOUT_FILENO;
  size_t off = 0;
  while (off < line.size()) {
    const ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

std::string Transcript::hex(const uint8_t* data, size_t len) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 3);
  for (size_t i = 0; i < len; ++i) {
    // The separator goes before every byte but the first: 0x0A, 0xFF gives "0A FF".
    if (i != 0) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace rk::sim
