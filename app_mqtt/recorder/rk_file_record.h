// The recorder's file records and capture lists as this program reads them. A record is
// 392 bytes with the file's path, NUL-terminated, in the 128 bytes at offset 68; a capture
// list is a count byte and up to six records from offset 4 (so its first path is at byte 72). Both come from another process:
// the count is clamped and every path is bounded to its field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rk::recorder {

inline constexpr size_t kFileRecordSize = 392;
inline constexpr size_t kFileRecordPathOffset = 68;
inline constexpr size_t kFileRecordPathSize = 128;
inline constexpr size_t kCaptureListSize = 2356;
inline constexpr size_t kCaptureListMax = 6;

// The path in a record; "" when the field is empty, not terminated within its 128 bytes or
// not an absolute path.
std::string file_record_path(std::span<const uint8_t> record);
// The paths of a capture list, at most six.
std::vector<std::string> capture_list_paths(std::span<const uint8_t> list);

}  // namespace rk::recorder
