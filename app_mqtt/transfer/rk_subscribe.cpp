/*
 * Keeps two in-memory lists of subscribed files, one for pictures and one for videos, both guarded
 * by one mutex. A key is parsed before the lock is taken, and only a well-formed, not yet listed
 * node is appended. Senders work on copies of a list and hand back each finished node through
 * consume_subscription, so the lock is not held during an upload.
 */
#include "rk_subscribe.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "rk_log.h"

namespace {

std::mutex g_mu;  // the cloud side adds, the send flow consumes
std::vector<RkSubscribeNode> g_images;
std::vector<RkSubscribeNode> g_videos;

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only, which parse_subscribe_key has checked. At most four arrive, so the largest
// result, 9999, fits in 16 bits.
uint16_t to_u16(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return static_cast<uint16_t>(v);
}

void print(const std::vector<RkSubscribeNode>& list, bool video) {
  RK_LOGI("print list:\n");
  int id = 0;
  for (const RkSubscribeNode& n : list) {
    if (video) {
      RK_LOGI("ID:%d f:%d,%d\n", id, n.dirKey, n.fileKey);
    } else {
      RK_LOGI("ID:%d f:%c,%d,%d,\n", id, n.fileFlag, n.dirKey, n.fileKey);
    }
    ++id;
  }
}

}  // namespace

namespace rk::transfer {

// The length test comes first, so the indexing and substr calls stay in range. "B1001234" gives
// flag B, dirKey 100 and fileKey 1234.
std::optional<RkSubscribeNode> parse_subscribe_key(std::string_view key) {
  if (key.size() != 8 || key[0] < 'A' || key[0] > 'Z' || !digits(key.substr(1))) return std::nullopt;
  RkSubscribeNode n;
  n.fileFlag = key[0];
  n.dirKey = to_u16(key.substr(1, 3));
  n.fileKey = to_u16(key.substr(4));
  return n;
}

void consume_subscription(bool video, const RkSubscribeNode& node) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto& list = video ? g_videos : g_images;
  // The node may be gone already, since the caller works from a copy; then nothing happens.
  const auto it = std::find(list.begin(), list.end(), node);
  if (it != list.end()) list.erase(it);
}

void clear_subscriptions() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_images.clear();
  g_videos.clear();
}

}  // namespace rk::transfer

int rk_subscribe_image_add_to_list(const char* key, int video_flag) {
  if (key == nullptr) return -1;
  // Reads at most 32 characters, so an unterminated key cannot run on.
  const std::string_view text(key, strnlen(key, 32));
  const auto node = rk::transfer::parse_subscribe_key(text);
  if (!node) {
    // Not echoed: the text came from outside and is not known to be printable.
    RK_ERROR("subscription key refused (%d characters)\n", static_cast<int>(text.size()));
    return -1;
  }
  // Printing with %s is bounded here: parsing accepted exactly 8 characters, so strnlen found the
  // terminator.
  RK_LOGI("add to list:%s\n", key);
  RK_LOGD("add to list-dir key str:%.3s\n", key + 1);
  RK_LOGD("add to list-fileflag str:%c\n", node->fileFlag);
  RK_LOGI("add to list, dirKey:%d, fileKey:%d\n", node->dirKey, node->fileKey);
  std::lock_guard<std::mutex> lock(g_mu);
  auto& list = video_flag ? g_videos : g_images;
  // Equality includes the flag, so B1001234 and E1001234 are separate entries.
  if (std::find(list.begin(), list.end(), *node) != list.end()) return 1;
  list.push_back(*node);
  return 0;
}

void rk_subscribe_image_list_print() {
  std::lock_guard<std::mutex> lock(g_mu);
  print(g_images, false);
}

void rk_subscribe_video_list_print() {
  std::lock_guard<std::mutex> lock(g_mu);
  print(g_videos, true);
}

std::vector<RkSubscribeNode> rk_get_sub_img_list() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_images;
}

std::vector<RkSubscribeNode> rk_get_sub_video_list() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_videos;
}
