// The thumbnail table of one wake-up: up to six (thumbnail, source) pairs that the recorder
// link registers as captures come in and the send flow reads. The slot index wraps after
// six entries; the count is kept apart so that a seventh capture does not make the table
// look empty or short.
#pragma once

#include <cstdint>

inline constexpr int RK_THUMB_FILE_MAX = 6;
inline constexpr int RK_THUMB_NAME_SIZE = 14;
inline constexpr int RK_THUMB_PATH_SIZE = 128;

struct ThumbFileCfg {
  char ThumbFileName[RK_THUMB_FILE_MAX][RK_THUMB_NAME_SIZE];
  char ThumbFilePath[RK_THUMB_FILE_MAX][RK_THUMB_PATH_SIZE];
  char SrcFileName[RK_THUMB_FILE_MAX][RK_THUMB_NAME_SIZE];
  char SrcFilePath[RK_THUMB_FILE_MAX][RK_THUMB_PATH_SIZE];
  uint8_t picFileNumIndex;  // slot of the next entry, 0..5
  uint8_t picFileCount;     // entries of this wake-up, 0..6
};

// Stores a pair in the next slot. 0, or -1 (table unchanged) for a path that is not
// absolute, climbs with "..", does not fit its field, or whose last component does not fit
// a name field.
int rk_set_thumb_file_cfg(const char* thumb_path, const char* src_path);
// A consistent copy of the table.
ThumbFileCfg rk_get_thumb_file_cfg();
// Empties the table (after the wake-up's thumbnails were sent or listed).
void rk_clear_thumb_file_cfg();
