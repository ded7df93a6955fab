/*
 * Answers questions about the card's state and space, counts the media on it and deletes files,
 * either singly or in a clean-up that runs until enough space is free. Space figures come from an
 * installed probe or from statvfs, and rk_sd_info_get turns them into the megabytes that the full
 * test and the clean-up compare. Deletions go through rk_file_remove, which asks through the
 * installed request for the storage to be retried when an attempt fails. The state is a separate
 * atomic value that none of the other functions here consult.
 */
#include "rk_sdcard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "rk_log.h"
#include "rk_platform.h"

namespace rk::http {
namespace {

std::atomic<int> gSdState{SD_UNKNOWN};
// Guards the two hooks below; hold it whenever either is read or replaced.
std::mutex gHookMutex;
SpaceProbe gSpaceProbe;
std::function<void()> gRetryRequest;

std::optional<SpaceReading> statvfs_probe(const std::string& board_path) {
  struct statvfs st {};
  if (::statvfs(rk::platform::board_path(board_path).c_str(), &st) != 0) return std::nullopt;
  // The cast comes before the multiplication, so that block count times block size is computed in
  // 64 bits even where the fields are 32 bits wide.
  return SpaceReading{static_cast<uint64_t>(st.f_bavail) * st.f_frsize, static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
}

std::optional<SpaceReading> probe_space(const std::string& path) {
  SpaceProbe probe;
  {
    std::lock_guard lock(gHookMutex);
    // The hook is copied under the lock and called after it is released, so a slow probe blocks
    // nobody and a probe may itself install another without deadlock. storage_retry does the same.
    probe = gSpaceProbe;
  }
  return probe ? probe(path) : statvfs_probe(path);
}

void storage_retry() {
  std::function<void()> request;
  {
    std::lock_guard lock(gHookMutex);
    request = gRetryRequest;
  }
  if (request) request();
  // The pause happens even when no request is installed, so each call costs half a second.
  rk::platform::clock().sleep_ms(500);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Media counted: names with the recorder's prefix, then the lower-case extension.
void count_media(const std::string& dir, int& pictures, int& videos, bool& failed) {
  for (const std::string& name : rk::platform::list_dir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat does not follow symbolic links: a link is neither folder nor regular file here, so it
    // is not counted and cannot lead the recursion in circles.
    if (::lstat(rk::platform::board_path(path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (::access(rk::platform::board_path(path).c_str(), R_OK | X_OK) != 0) {
        RK_FILE_LOGE("open %s error!\n", path.c_str());
        // One unreadable folder ends the whole walk, through every level of the recursion; what
        // was counted so far stays in the two totals.
        failed = true;
        return;
      }
      count_media(path, pictures, videos, failed);
      if (failed) return;
    } else if (S_ISREG(st.st_mode)) {
      // The text may stand anywhere in the name, and the extension anywhere after it, in lower
      // case only: GHRE0001.jpg counts as a picture, GHRE0001.JPG does not.
      const size_t prefix = name.find("GHRE");
      if (prefix == std::string::npos) continue;
      if (name.find(".jpg", prefix) != std::string::npos) ++pictures;
      else if (name.find(".mp4", prefix) != std::string::npos) ++videos;
    }
  }
}

bool dir_has_entries(const std::string& board_dir, bool& opened) {
  DIR* d = ::opendir(rk::platform::board_path(board_dir).c_str());
  // Tells an empty folder from one that could not be opened, as both return false.
  opened = d != nullptr;
  if (!d) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    any = true;
    break;
  }
  ::closedir(d);
  return any;
}

void remove_if_present(const std::string& path, const char* what) {
  if (!rk::platform::file_exists(path) && !rk::platform::dir_exists(path)) return;
  RK_FILE_LOGI("%s%s\n", what, path.c_str());
  rk_file_remove(path.c_str());
}

// Deletes one media file and its thumbnail and small stream; false for other entries.
void delete_media(const std::string& full) {
  // The companions' names are built from the path: DCIM/100QPCAM/GHRE0001.mp4 gives 100 and 0001,
  // hence W1000001.JPG in the thumbnail folder and S1000001.MP4 in the small-stream folder. The
  // length tests keep substr within the path, and a path of another shape is left alone.
  const size_t q = full.find("QPCAM");
  const size_t g = full.find("GHRE");
  if (q == std::string::npos || g == std::string::npos || q < 3) return;
  const std::string dirno = full.substr(q - 3, 3);
  if (g + 4 + 4 > full.size()) return;
  const std::string fileno = full.substr(g + 4, 4);
  const size_t dot = g + 8;
  if (dot >= full.size() || full[dot] != '.') return;
  const std::string ext = full.substr(dot + 1, 3);
  const std::string thumb = std::string(kThumbDir) + "W" + dirno + fileno + ".JPG";
  if (ext == "mp4") {
    // The companions go before the main file. If the process stops in between, the main file is
    // still there and a later pass can derive their names from it again.
    remove_if_present(thumb, "Will Delete video sub   File Name:");
    remove_if_present(std::string(kSmallDir) + "S" + dirno + fileno + ".MP4", "Will Delete smallstream File Name:");
    RK_FILE_LOGI("Will Delete mainstream  File Name:%s\n", full.c_str());
    rk_file_remove(full.c_str());
  } else if (ext == "jpg") {
    remove_if_present(thumb, "Will Delete thumb   pic File Name:");
    RK_FILE_LOGI("Will Delete initial pic File Name:%s\n", full.c_str());
    rk_file_remove(full.c_str());
  }
}

}  // namespace

void install_space_probe(SpaceProbe probe) {
  std::lock_guard lock(gHookMutex);
  gSpaceProbe = std::move(probe);
}

void set_storage_retry_request(std::function<void()> request) {
  std::lock_guard lock(gHookMutex);
  gRetryRequest = std::move(request);
}

}  // namespace rk::http

using namespace rk::http;

int rk_sd_status_get() { return gSdState.load(); }

int rk_sd_status_set(int state) {
  if (state < SD_NONE || state > SD_UNKNOWN) {
    RK_FILE_LOGE("Parameter[%d] out of normal range [%d,%d)!!!\n", state, 1, 6);
    return -1;
  }
  gSdState.store(state);
  RK_FILE_LOGI("SdStatus:%d\n", state);
  return 0;
}

int rk_sd_info_get(RkSdInfo* info) {
  if (info == nullptr) {
    RK_FILE_LOGE("pointer[%s] is NULL\n", "pstoreattrs");
    return -1;
  }
  const auto reading = rk::platform::dir_exists(kCardRoot) ? probe_space(kCardRoot) : std::nullopt;
  // A missing mount point and a failed probe look the same to the caller: status 1, both sizes 0
  // and -1 returned. A total size of 0 gives status 2 but still returns 0, so check status as well
  // as the result.
  if (!reading) {
    *info = {1, 0, 0};
    return -1;
  }
  constexpr uint64_t kMb = 1024 * 1024;
  // Division drops fractions, so a file system smaller than 1 MiB has totalMb 0 and is reported
  // with status 2.
  info->totalMb = static_cast<int32_t>(reading->total_bytes / kMb);
  info->freeMb = static_cast<int32_t>(reading->free_bytes / kMb);
  info->status = info->totalMb == 0 ? 2 : 0;
  RK_FILE_LOGD("SDStatus = %d, SDFree = %d MB, SDTotalSize = %d MB\n", info->status, info->freeMb, info->totalMb);
  return 0;
}

int rk_sd_isfull(int* full) {
  RkSdInfo info{};
  rk_sd_info_get(&info);
  // *full is written only for a readable card; otherwise the caller's value stays, so initialise
  // it and check the returned status. 30 MB free counts as full, 31 does not.
  if (info.status == 0 && full != nullptr) *full = info.freeMb <= kFullAtMb ? 1 : 0;
  return info.status;
}

int rk_get_store_file_number(RkHttpStatistics* stats) {
  int pictures = 0, videos = 0;
  bool failed = false;
  count_media("/mnt/mmc", pictures, videos, failed);
  if (stats != nullptr) stats->StoredMediaCnt = static_cast<uint16_t>(pictures + videos);
  RK_FILE_LOGI("jpg number = %d, mp4 number %d\n", pictures, videos);
  return 0;
}

// Walks the QPCAM folders in the order list_dir gives them and deletes their media until more than
// kLoopEnoughAboveMb is free. Returns 0 when that is reached or the folders run out, and -1 for a
// missing directory or when the free space stops changing.
int rk_sd_loopremove(const char* directory) {
  if (directory == nullptr) {
    RK_FILE_LOGE("pointer[%s] is NULL\n", "path");
    return -1;
  }
  const std::string top(directory);
  if (!rk::platform::dir_exists(top)) {
    RK_FILE_LOGE("open [%s] error!!!\n", directory);
    return -1;
  }
  int counted = 0, last_free = 0, no_progress = 0;
  for (const std::string& name : rk::platform::list_dir(top)) {
    RK_FILE_LOGD("d_name: %s\n", name.c_str());
    if (!contains(name, "QPCAM")) continue;
    const std::string media_dir = top + "/" + name.substr(0, 32);
    bool opened = false;
    // Only a folder that opened and proved empty is removed. One that could not be opened goes on
    // to the opendir below, and one emptied during this pass stays until the next call.
    if (!dir_has_entries(media_dir, opened) && opened) {
      rk_file_remove(media_dir.c_str());
      RK_FILE_LOGI("%s is empty,has removed !!!\n", media_dir.c_str());
      continue;
    }
    RK_FILE_LOGI("%s\n", media_dir.c_str());
    DIR* d = ::opendir(rk::platform::board_path(media_dir).c_str());
    if (d == nullptr) {
      RK_FILE_LOGE("opendir [%s] error!!!\n", media_dir.c_str());
      continue;
    }
    // The names are collected and the folder closed before anything is deleted, so the listing
    // does not depend on how readdir behaves while entries vanish.
    std::vector<std::string> entries;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& entry : entries) {
      const std::string full = media_dir.substr(0, 64) + "/" + entry.substr(0, 32);
      delete_media(full);
      // Entries that delete_media leaves alone are counted too; space is queried at the 20th, 40th
      // and so on, across folder boundaries.
      if (++counted % kLoopCheckEvery != 0) continue;
      RkSdInfo info{};
      rk_sd_info_get(&info);
      RK_FILE_LOGI("sdFree=%d,oldsdFree=%d\n", info.freeMb, last_free);
      if (info.freeMb == last_free) {
        // Four checks in a row without a change give up. With 310 MB at entry 20 and the same at
        // 40, 60, 80 and 100, the call returns -1 at entry 100. A failed query reads as 0 MB,
        // which equals the starting last_free and so also counts as no progress.
        if (++no_progress >= kLoopNoProgressLimit) return -1;
      } else {
        last_free = info.freeMb;
        no_progress = 0;
      }
      if (info.freeMb > kLoopEnoughAboveMb) return 0;
    }
  }
  return 0;
}

int rk_file_IsExsit(const char* path) {
  if (path == nullptr) return 0;
  struct stat st {};
  return ::stat(rk::platform::board_path(path).c_str(), &st) == 0 ? 1 : 0;
}

int rk_file_is_exsit(const char* path) { return rk_file_IsExsit(path); }

int rk_file_add_str(const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return 0;
  rk::platform::append_text(path, std::string(text) + "\r\n");
  return 0;
}

// Success is judged by the path being gone, not by remove_tree's result, so a path that does not
// exist returns 0. Each failed attempt adds a storage request and a 500 ms pause, so ten of them
// block the caller for about five seconds or more.
int rk_file_remove(const char* path) {
  if (path == nullptr) return -1;
  for (int attempt = 0; attempt < kRemoveTries; ++attempt) {
    RK_FILE_LOGI("removing [%s]\n", path);
    const int rc = rk::platform::remove_tree(path);
    rk::platform::sync_all();
    if (rc != 0) storage_retry();
    if (!rk_file_IsExsit(path)) {
      RK_FILE_LOGI("removed [%s]\n", path);
      return 0;
    }
  }
  RK_FILE_LOGE("remove [%s] failed !!!\n", path);
  return -1;
}

int rk_file_size_get(const char* path, int64_t* size) {
  if (path == nullptr) {
    RK_FILE_LOGE("pointer[%s] is NULL\n", "filePath");
    return -1;
  }
  if (!rk_file_IsExsit(path)) {
    RK_FILE_LOGE("[%s] not exist !!!\n", path);
    return -1;
  }
  const std::string real = rk::platform::board_path(path);
  // Opening for reading and writing also makes this a test of write access: a file on a card
  // mounted read-only fails here. One more attempt follows after a storage retry.
  int fd = ::open(real.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    storage_retry();
    fd = ::open(real.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    RK_FILE_LOGE("open [%s] failed !!!,errno = [%d,%s]\n", path, errno, strerror(errno));
    return -1;
  }
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  ::close(fd);
  if (rc != 0) return -1;
  // size may be null when the caller only wants to know whether the file opens.
  if (size != nullptr) *size = st.st_size;
  return 0;
}
