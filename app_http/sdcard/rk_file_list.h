// The file-list segment the recorder fills with the thumbnails of new media: a count byte,
// three bytes of padding and four entries of 456 bytes. The segment is written by another
// process, so everything read from it is bounded here: the count is clamped to the four
// entries, names and paths are copied up to their 64-byte fields (a missing terminator
// ends the text at the field's end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::http {

inline constexpr size_t kFileListSize = 1828;
inline constexpr size_t kFileListEntries = 4;
inline constexpr size_t kFileEntrySize = 456;
inline constexpr size_t kFileEntryFirst = 4;
inline constexpr size_t kFileNameField = 64;
inline constexpr size_t kFilePathField = 64;
// Offsets inside an entry.
inline constexpr size_t kEntryType = 0, kEntryName = 4, kEntryPath = 68, kEntryValue = 388;

struct FileEntry {
  uint32_t type = 0;
  std::string name;   // the thumbnail's name
  std::string path;   // full path of the thumbnail to create and send
  uint32_t value = 0; // copied into the file report
};

// The entries the segment lists (at most four, whatever the count byte says).
std::vector<FileEntry> parse_file_list(std::span<const uint8_t> segment);
// Count byte as stored, and as used (clamped to 0..4).
unsigned file_list_count(std::span<const uint8_t> segment);
// Appends one entry (wrapping to entry 0 when four are present); names and paths longer
// than their fields are refused (-1) rather than cut. 0 on success.
int file_list_fill(std::span<uint8_t> segment, std::string_view name, std::string_view path, uint32_t type);
// Count 0 and the rest zeroed.
void file_list_clear(std::span<uint8_t> segment);

}  // namespace rk::http

// The segment pointer shared by the message loop and the send thread.
void rk_file_thumb_cfg_set(uint8_t* segment);
uint8_t* rk_file_thumb_cfg_get();
void rk_file_thumb_cfg_clear();
