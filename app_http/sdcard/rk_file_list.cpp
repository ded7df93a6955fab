/*
 * Reads, appends to and clears a fixed-layout list of file entries inside a raw byte segment, and
 * keeps one process-wide pointer to such a segment. Reading and appending both go through
 * file_list_count, so a short segment lists nothing and a count byte above four is used as four.
 * Numbers are put together byte by byte, lowest byte first, which needs neither alignment nor a
 * particular host byte order. The atomic protects only the pointer, not the bytes behind it.
 */
#include "rk_file_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace rk::http {
namespace {

uint32_t get_u32(std::span<const uint8_t> s, size_t at) {
  return static_cast<uint32_t>(s[at]) | static_cast<uint32_t>(s[at + 1]) << 8 | static_cast<uint32_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(s[at + 3]) << 24;
}

void put_u32(std::span<uint8_t> s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string bounded_text(std::span<const uint8_t> s, size_t at, size_t field) {
  const auto* begin = reinterpret_cast<const char*>(s.data() + at);
  return std::string(begin, strnlen(begin, field));
}

}  // namespace

unsigned file_list_count(std::span<const uint8_t> segment) {
  if (segment.size() < kFileListSize) return 0;
  return std::min<unsigned>(segment[0], kFileListEntries);
}

std::vector<FileEntry> parse_file_list(std::span<const uint8_t> segment) {
  std::vector<FileEntry> out;
  const unsigned n = file_list_count(segment);
  for (unsigned i = 0; i < n; ++i) {
    // The last entry starts at 4 + 3 * 456 = 1372 and ends at 1828, exactly kFileListSize, so a
    // clamped index stays inside the segment.
    const size_t base = kFileEntryFirst + i * kFileEntrySize;
    FileEntry e;
    e.type = get_u32(segment, base + kEntryType);
    e.name = bounded_text(segment, base + kEntryName, kFileNameField);
    e.path = bounded_text(segment, base + kEntryPath, kFilePathField);
    e.value = get_u32(segment, base + kEntryValue);
    out.push_back(std::move(e));
  }
  return out;
}

int file_list_fill(std::span<uint8_t> segment, std::string_view name, std::string_view path, uint32_t type) {
  // A text as long as its field is refused too, which leaves at least one zero byte as terminator:
  // 63 characters are the most.
  if (segment.size() < kFileListSize || name.size() >= kFileNameField || path.size() >= kFilePathField) return -1;
  unsigned n = file_list_count(segment);
  // With four entries present the new one replaces entry 0 and the count becomes 1, so entries 1
  // to 3 are no longer listed though their bytes remain.
  if (n >= kFileListEntries) n = 0;
  const size_t base = kFileEntryFirst + n * kFileEntrySize;
  // Clearing the entry first supplies the terminators and leaves the value field at 0.
  std::fill_n(segment.begin() + static_cast<std::ptrdiff_t>(base), kFileEntrySize, uint8_t{0});
  put_u32(segment, base + kEntryType, type);
  std::memcpy(segment.data() + base + kEntryName, name.data(), name.size());
  std::memcpy(segment.data() + base + kEntryPath, path.data(), path.size());
  segment[0] = static_cast<uint8_t>(n + 1);
  return 0;
}

void file_list_clear(std::span<uint8_t> segment) {
  std::fill(segment.begin(), segment.end(), uint8_t{0});
}

}  // namespace rk::http

namespace {
std::atomic<uint8_t*> gFileListSegment{nullptr};
}

void rk_file_thumb_cfg_set(uint8_t* segment) { gFileListSegment.store(segment); }
uint8_t* rk_file_thumb_cfg_get() { return gFileListSegment.load(); }
void rk_file_thumb_cfg_clear() {
  if (uint8_t* s = gFileListSegment.load()) rk::http::file_list_clear({s, rk::http::kFileListSize});
}
