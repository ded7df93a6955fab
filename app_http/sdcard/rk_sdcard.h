// The SD card of the HTTP edition, mounted at "/mnt/mmc/": its state as the recorder reports
// it, its space, the stored media count, the loop-recording clean-up and the file helpers
// that ask the recorder to let go of the card before trying again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rk_param_layout.h"

namespace rk::http {

inline constexpr const char* kCardRoot = "/mnt/mmc/";
inline constexpr const char* kCardDcim = "/mnt/mmc/DCIM";
inline constexpr const char* kThumbDir = "/mnt/mmc/DCIM/THUMB/";
inline constexpr const char* kSmallDir = "/mnt/mmc/DCIM/SMALL/";

enum SdState : int { SD_NONE = 1, SD_MOUNTED = 2, SD_FULL = 3, SD_ERROR = 4, SD_UNKNOWN = 6 };

inline constexpr int kFullAtMb = 30;           // full at this much free or less
inline constexpr int kLoopStartBelowMb = 300;  // the clean-up runs below this
inline constexpr int kLoopEnoughAboveMb = 350; // and stops above this
inline constexpr int kLoopCheckEvery = 20;
inline constexpr int kLoopNoProgressLimit = 4;
inline constexpr int kRemoveTries = 10;

// Free and total bytes of the file system holding a board path; nullopt when it cannot
// be queried. The board uses statvfs; tests install a fake card.
struct SpaceReading {
  uint64_t free_bytes = 0;   // available to unprivileged users
  uint64_t total_bytes = 0;
};
using SpaceProbe = std::function<std::optional<SpaceReading>(const std::string& board_path)>;
void install_space_probe(SpaceProbe probe);  // empty: statvfs again

// Asks the recorder to retry its storage (message 0x113); installed by the program.
void set_storage_retry_request(std::function<void()> request);

}  // namespace rk::http

struct RkSdInfo {
  int32_t status;   // 0 readable, 1 mount point cannot be opened, 2 total size 0
  int32_t freeMb;
  int32_t totalMb;
};

int rk_sd_status_get();
int rk_sd_status_set(int state);
int rk_sd_info_get(RkSdInfo* info);
int rk_sd_isfull(int* full);
int rk_get_store_file_number(RkHttpStatistics* stats);
int rk_sd_loopremove(const char* directory);

int rk_file_IsExsit(const char* path);
int rk_file_is_exsit(const char* path);
int rk_file_add_str(const char* path, const char* text);
int rk_file_remove(const char* path);
int rk_file_size_get(const char* path, int64_t* size);
