// The four upload flows: this wake-up's thumbnails, the batch of the send list, and the
// pictures and videos the cloud subscribed to. Each runs synchronously on the caller's
// thread and returns 0, 1537 (no signal, nothing tried), 2305 (transfer time-out) or the
// HTTPS layer's error code. The batch and subscription flows reset the module once per run
// when an upload fails and try that upload again.
#pragma once

#include <string_view>

namespace rk::transfer {

// What a thumbnail-table entry is sent as.
struct ThumbChoice {
  int kind = 0;
  bool send_source = false;  // kind 6: the full video instead of its thumbnail
};
ThumbChoice classify_thumb(std::string_view thumb_name, std::string_view src_name, int video_option,
                           int pic_upon_daily_report, int poweron_type);

}  // namespace rk::transfer

int rk_http_thumb_pic_send();
int rk_http_batch_pic_send();
int rk_http_subscribe_pic_send();
int rk_http_subscribe_video_send();
