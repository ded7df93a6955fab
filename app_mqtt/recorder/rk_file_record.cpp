/*
 * Extracts paths from raw recorder data; a list is cut into records and each record's path is
 * checked on its own.
 */
#include "rk_file_record.h"

#include <algorithm>
#include <cstring>

namespace rk::recorder {

std::string file_record_path(std::span<const uint8_t> record) {
  if (record.size() < kFileRecordPathOffset + kFileRecordPathSize) return {};
  const auto* field = reinterpret_cast<const char*>(record.data() + kFileRecordPathOffset);
  const size_t len = strnlen(field, kFileRecordPathSize);
  if (len == 0 || len == kFileRecordPathSize || field[0] != '/') return {};
  return std::string(field, len);
}

std::vector<std::string> capture_list_paths(std::span<const uint8_t> list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  const size_t count = std::min<size_t>(list[0], kCaptureListMax);
  for (size_t i = 0; i < count; ++i) {
    const size_t off = 4 + i * kFileRecordSize;
    // For i = 5 the record covers bytes 1964 to 2355, the end of a full list; a shorter buffer
    // ends the loop early.
    if (off + kFileRecordSize > list.size()) break;
    // An unusable path stays in as "", so equal indexes in two lists still belong together.
    out.push_back(file_record_path(list.subspan(off, kFileRecordSize)));
  }
  return out;
}

}  // namespace rk::recorder
