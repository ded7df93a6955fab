/*
 * Holds thumbnail and source pairs in a ring of six slots under one mutex. A pair is checked
 * completely before the lock is taken and the table touched, so a refused one leaves no
 * half-written slot. Readers get a copy of the whole table, which later writes do not change.
 */
#include "rk_thumb_table.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "rk_log.h"
#include "rk_thumb_convert.h"

namespace {

std::mutex g_mu;  // the recorder link's worker writes, the send thread reads
ThumbFileCfg g_table{};

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The paths come from the recorder and are later opened and uploaded: they must stay on
// the board's own tree (no ".." components, no control characters).
bool fits(std::string_view path) {
  // Checks the name as well as the path, since both are stored: a name may have at most 13
  // characters, leaving one byte for the terminator.
  if (!rk::transfer::safe_media_path(path) || path.size() >= RK_THUMB_PATH_SIZE) return false;
  const std::string_view name = last_component(path);
  return !name.empty() && name.size() < RK_THUMB_NAME_SIZE;
}

void copy_field(char* dst, size_t size, std::string_view src) {
  const size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

int rk_set_thumb_file_cfg(const char* thumb_path, const char* src_path) {
  if (thumb_path == nullptr || src_path == nullptr) return -1;
  // A path without a terminator in its first 128 bytes gets length 128, which fits refuses.
  const std::string_view thumb(thumb_path, strnlen(thumb_path, RK_THUMB_PATH_SIZE));
  const std::string_view src(src_path, strnlen(src_path, RK_THUMB_PATH_SIZE));
  if (!fits(thumb) || !fits(src)) {
    RK_ERROR("thumb entry refused: %.127s, %.127s\n", thumb_path, src_path);
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  const int i = g_table.picFileNumIndex % RK_THUMB_FILE_MAX;
  copy_field(g_table.ThumbFileName[i], RK_THUMB_NAME_SIZE, last_component(thumb));
  copy_field(g_table.ThumbFilePath[i], RK_THUMB_PATH_SIZE, thumb);
  copy_field(g_table.SrcFileName[i], RK_THUMB_NAME_SIZE, last_component(src));
  copy_field(g_table.SrcFilePath[i], RK_THUMB_PATH_SIZE, src);
  RK_LOGI("ThumbFileName:%s\n", g_table.ThumbFileName[i]);
  RK_LOGI("ThumbFilePath:%s\n", g_table.ThumbFilePath[i]);
  RK_LOGI("SrcFileName:%s\n", g_table.SrcFileName[i]);
  RK_LOGI("SrcFilePath:%s\n", g_table.SrcFilePath[i]);
  // After slot 5 the index returns to 0. A seventh pair thus overwrites the first while the count
  // stays at 6.
  g_table.picFileNumIndex = static_cast<uint8_t>((i + 1) % RK_THUMB_FILE_MAX);
  if (g_table.picFileCount < RK_THUMB_FILE_MAX) ++g_table.picFileCount;
  return 0;
}

ThumbFileCfg rk_get_thumb_file_cfg() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_table;
}

void rk_clear_thumb_file_cfg() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_table = ThumbFileCfg{};
}
