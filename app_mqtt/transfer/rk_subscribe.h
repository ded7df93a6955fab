// Subscriptions of the cloud to particular pictures and videos of the card: two lists of
// (directory key, file key, flag) consumed by the subscription senders. A key comes from
// outside ("B1001234": flag letter, three-digit folder, four-digit file number) and is
// accepted only in exactly that form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct RkSubscribeNode {
  uint16_t dirKey = 0;
  uint16_t fileKey = 0;
  char fileFlag = 0;
  bool operator==(const RkSubscribeNode&) const = default;
};

namespace rk::transfer {

std::optional<RkSubscribeNode> parse_subscribe_key(std::string_view key);
// Removes the first entry equal to node (a sender consumed it).
void consume_subscription(bool video, const RkSubscribeNode& node);
// Empties both lists (tests, and a new run).
void clear_subscriptions();

}  // namespace rk::transfer

// 0 added, 1 already listed, -1 key refused.
int rk_subscribe_image_add_to_list(const char* key, int video_flag);
void rk_subscribe_image_list_print();
void rk_subscribe_video_list_print();
// Copies of the lists, in the order added.
std::vector<RkSubscribeNode> rk_get_sub_img_list();
std::vector<RkSubscribeNode> rk_get_sub_video_list();
