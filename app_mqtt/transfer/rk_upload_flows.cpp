/*
 * Uploads media in four flows: this wake-up's thumbnails, the stored send list, subscribed
 * pictures and subscribed videos. Each flow checks for signal, picks its files and sends them
 * through put_file, which builds the remote address and runs the upload. The batch and
 * subscription flows go through RecoveringSender, which may reset the module and retry once; the
 * thumbnail flow instead moves unsent entries to the send list. Counters live in the shared
 * statistics block, and a flow returns 0 or the code of the failure that stopped it.
 */
#include "rk_upload_flows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rk_clock.h"
#include "rk_curl_https_setting.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_send_list.h"
#include "rk_send_policy.h"
#include "rk_settings.h"
#include "rk_subscribe.h"
#include "rk_thumb_convert.h"
#include "rk_thumb_table.h"
#include "rk_transfer_env.h"

namespace rk::transfer {

// Decides by names which kind an entry is and whether the source file goes instead of the
// thumbnail. A thumbnail name with MOV wins over a source name with MOV; with neither, the entry
// is a picture.
ThumbChoice classify_thumb(std::string_view thumb_name, std::string_view src_name, int video_option,
                           int pic_upon_daily_report, int poweron_type) {
  auto has = [](std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; };
  ThumbChoice c;
  if (has(thumb_name, "MOV")) {
    c.kind = kKindThumbVideo;
  } else if (has(src_name, "MOV")) {
    c.kind = kKindVideoPictureThumb;
  } else {
    c.kind = (pic_upon_daily_report == 1 && poweron_type == 8) ? kKindDailyReportPicture : kKindPictureThumb;
  }
  // With video option 1 both video kinds become a full video, and send_source makes the caller
  // upload the recording itself. Picture kinds are left as they are.
  if (video_option == 1 && (c.kind == kKindVideoPictureThumb || c.kind == kKindThumbVideo)) {
    c.kind = kKindFullVideo;
    c.send_source = true;
  }
  return c;
}

namespace {

constexpr int kSubscribeCallLimit = 50;   // per call in daily remote-control mode
constexpr int kSubscribeWatchdog = 5;
// Number of consecutive file numbers tried for one video subscription.
constexpr int kVideoCandidates = 4;

struct PutResult {
  int code = 0;
  bool retryable = false;  // a transfer failure, which a module reset may cure
};

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> upload_base() {
  std::string base = env().upload_base_url ? env().upload_base_url()
                                           : rk::settings::Settings::load_board().get_or("upload_url", "");
  if (!valid_upload_base(base)) {
    RK_ERROR("upload address not available\n");
    return std::nullopt;
  }
  return base;
}

// One upload under the remote name of its kind. Local problems (no address, a refused name,
// a missing file) are not retried: resetting the module cannot cure them.
PutResult put_file(const std::string& board_file, std::string_view name, int kind) {
  if (!rk::platform::file_exists(board_file)) {
    RK_ERROR("upload: %s missing\n", board_file.c_str());
    return {RK_SEND_NOT_AVAILABLE, false};
  }
  char prefix[64];
  if (rk_get_ftp_file_prefix(nullptr, prefix, sizeof prefix, kind) != 0) return {RK_SEND_LIST_ERROR, false};
  const auto base = upload_base();
  if (!base) return {RK_SEND_NOT_AVAILABLE, false};
  const auto url = upload_address(*base, prefix, name);
  if (!url) {
    RK_ERROR("upload name refused: %s\n", board_file.c_str());
    return {RK_SEND_NOT_AVAILABLE, false};
  }
  const int timeout = upload_timeout_for(kind);
  const int rc = env().upload ? env().upload(*url, board_file, timeout)
                              : rk_curl_https_upload(url->c_str(), board_file.c_str(), timeout);
  // Result 28 is reported as RK_SEND_TIMEOUT, other failures keep their code. All of them are
  // marked retryable, because the upload itself was tried.
  if (rc == 0) return {0, false};
  return {rc == 28 ? RK_SEND_TIMEOUT : rc, true};
}

// The recovery rule: one module reset per flow run, then the same upload once more.
class RecoveringSender {
 public:
  explicit RecoveringSender(bool batch) : batch_(batch) {}

  // Returns 0 after a first or second successful try, else the code of the last step that failed.
  // The object must live for one whole flow run, since reset_done_ limits the resets across all
  // its files.
  int put(const std::string& board_file, std::string_view name, int kind) {
    PutResult r = put_file(board_file, name, kind);
    if (r.code == 0) return 0;
    if (batch_) {
      RK_LOGE(" http put %s fail!\n", board_file.c_str());
    } else {
      RK_LOGE("put file fail!\n");
    }
    if (!r.retryable) return r.code;
    if (reset_done_) {
      RK_LOGE("After reboot module,put file fail!\n");
      return r.code;
    }
    // Set before the reset is tried, so a reset that fails also uses up the single chance.
    reset_done_ = true;
    RK_LOGW("Reboot module,try again!\n");
    // The results of these two steps are not checked; registration and the USB network below
    // decide whether a retry makes sense.
    call_env(env().module_reset, "module_reset", RK_SEND_NOT_AVAILABLE);
    call_env(env().reopen_channel, "reopen_channel", RK_SEND_NOT_AVAILABLE);
    int net = call_env(env().module_part_init, "module_part_init", RK_SEND_NOT_AVAILABLE);
    RK_LOGI("NET Register Complete. ret=%d\n", net);
    // The USB network is set up again only after registration succeeded; otherwise net keeps the
    // registration error and is returned.
    if (net == 0) net = call_env(env().usb_net_reinit, "usb_net_reinit", RK_SEND_NOT_AVAILABLE);
    if (net != 0) {
      RK_LOGE("After reboot module, net error!\n");
      return net;
    }
    r = put_file(board_file, name, kind);
    if (r.code != 0) RK_LOGE("After reboot module, put file fail!\n");
    return r.code;
  }

 private:
  bool batch_;
  bool reset_done_ = false;
};

// Without a provider the signal counts as absent and no flow uploads, while the battery check
// below counts as not low and stops nothing.
bool has_signal() { return call_env(env().sim_signal, "sim_signal", 0) != 0; }
bool battery_low() { return call_env(env().low_battery_check, "low_battery_check", 0) == 1; }

// The limit of 50 applies only while RemoteControl is 0; any other value lifts it.
bool subscribe_room(int sent, const RkCustomerParam* p) { return sent < kSubscribeCallLimit || p->RemoteControl != 0; }

// Rebuilds the card path from a subscription: folder 100, file 1234, flag B and JPG give
// DCIM/100QPCAM/RXRB1234.JPG below kCardRoot. Flag E selects RXRE, every other flag RXRB.
std::string dcf_path(int dir, int file, char flag, const char* ext) {
  char path[128];
  std::snprintf(path, sizeof path, "%s%s/%03d%s/%s%04d.%s", kCardRoot, "DCIM", dir, "QPCAM", flag == 'E' ? "RXRE" : "RXRB",
                file, ext);
  return path;
}

// The entries of this wake-up that were due but not sent go on the send list, so the next
// wake-up that sends a batch sends them.
void list_unsent_thumbs(const ThumbFileCfg& table, const std::vector<int>& entries, const RkCustomerParam* p,
                        int poweron) {
  CollectSettings s;
  s.video_option = p->VideoOptions;
  s.pic_upon_daily_report = p->PicUponDailyReport;
  s.poweron_type = poweron;
  for (int i : entries) {
    // Each entry is copied into slot 0 of a zeroed one-entry table, so batch_collect_plan sees
    // just this entry and not its neighbours, which may have been sent already.
    ThumbFileCfg one{};
    std::memcpy(one.ThumbFileName[0], table.ThumbFileName[i], sizeof one.ThumbFileName[0]);
    std::memcpy(one.ThumbFilePath[0], table.ThumbFilePath[i], sizeof one.ThumbFilePath[0]);
    std::memcpy(one.SrcFileName[0], table.SrcFileName[i], sizeof one.SrcFileName[0]);
    std::memcpy(one.SrcFilePath[0], table.SrcFilePath[i], sizeof one.SrcFilePath[0]);
    one.picFileCount = 1;
    for (const CollectItem& item : batch_collect_plan(one, s)) {
      if (rk_add_file_to_send_list(item.path.c_str(), item.name.c_str(), item.kind) == 0) {
        RK_LOGI("not sent, kept on send.list: %s\n", item.name.c_str());
      }
    }
  }
}

}  // namespace
}  // namespace rk::transfer

int rk_http_thumb_pic_send() {
  using namespace rk::transfer;
  // Works on a copy, so captures registered during the uploads do not shift the entries of this
  // run.
  const ThumbFileCfg table = rk_get_thumb_file_cfg();
  if (table.picFileCount == 0) return 0;
  const RkCustomerParam* p = rk_get_rokan_param();
  // Without SendMultishot only slot 0 is considered, however many captures the table holds.
  const int entries = p->SendMultishot ? std::min<int>(table.picFileCount, RK_THUMB_FILE_MAX) : 1;
  const int poweron = call_env(env().poweron_type, "poweron_type", 0);
  // Power-on type 1 or a pending picture request overrides the upload switch for every entry.
  const bool send_every = poweron == 1 || call_env(env().send_pic_request, "send_pic_request", false);
  // Which entries this run should send; what of them is not sent stays listed.
  std::vector<int> due;
  for (int i = 0; i < entries; ++i) {
    const ThumbChoice c =
        classify_thumb(table.ThumbFileName[i], table.SrcFileName[i], p->VideoOptions, p->PicUponDailyReport, poweron);
    if (send_every || upload_switch_allows(p->UploadSwitch, c.kind)) due.push_back(i);
  }
  // Due entries go on the send list before the counters are touched, so a run without signal does
  // not count as a send.
  if (!has_signal()) {
    list_unsent_thumbs(table, due, p, poweron);
    return RK_SEND_NO_SIGNAL;
  }
  RkStatistics* s = rk_get_rokan_statistics();
  ++s->SendDailyCnt;
  ++s->SendDailyThumbCnt;
  const long long now = rk::platform::clock().wall_now().sec;
  long long start = now;
  if (poweron == 5 || poweron == 2) {
    // Measured from the registration; an unset or future mark would make the total nonsense.
    const long long mark = call_env(env().mark_time, "mark_time", 0LL);
    if (mark > 0 && mark <= now) start = mark;
  }
  RK_LOGI("locateTime:%lld\n", start);
  RK_LOGI("SendDailyCnt:%d\n", s->SendDailyCnt);

  int rc = 0;
  for (int i = 0; i < entries; ++i) {
    RK_LOGI("ThumbFileName:%s, picFileNumIndex:%d\n", table.ThumbFileName[i], i);
    RK_LOGI("src size:%lld, thumb size:%lld\n", static_cast<long long>(rk::platform::file_size(table.SrcFilePath[i])),
            static_cast<long long>(rk::platform::file_size(table.ThumbFilePath[i])));
    const ThumbChoice c =
        classify_thumb(table.ThumbFileName[i], table.SrcFileName[i], p->VideoOptions, p->PicUponDailyReport, poweron);
    RK_LOGI("fileType:%d\n", c.kind);
    // Must stay the same test as the one that filled due, or entries could be sent without being
    // due.
    if (!send_every && !upload_switch_allows(p->UploadSwitch, c.kind)) {
      RK_LOGI("fileType %d no nee send\n", c.kind);
      continue;
    }
    const std::string file = c.send_source ? table.SrcFilePath[i] : table.ThumbFilePath[i];
    const std::string name = c.send_source ? table.SrcFileName[i] : table.ThumbFileName[i];
    if (!rk::platform::file_exists(file)) {
      // A conversion that failed left nothing: nothing partial goes out, the rest does.
      RK_LOGE("Thumb pic:%s not exist\n", file.c_str());
      continue;
    }
    // Calls put_file directly, so a failure here causes no module reset; the entries are put on
    // the send list instead.
    rc = put_file(file, name, c.kind).code;
    RK_LOGI("Send Complete.%s ret:%d\n", name.c_str(), rc);
    if (rc != 0) {
      RK_LOGE(" http put file fail!\n");
      // A cut connection ends the run: this entry and the due ones after it wait in the list.
      std::vector<int> rest;
      // With due entries 0, 2 and 3 and a failure at 2, entries 2 and 3 are listed. The failed one
      // is included because it did not arrive.
      for (int j : due) {
        if (j >= i) rest.push_back(j);
      }
      list_unsent_thumbs(table, rest, p, poweron);
      break;
    }
    ++s->SendSuccessThumbCnt;
    // Uploads of power-on type 1 do not count towards the daily number.
    if (poweron != 1) ++s->SendPicDayCnt;
    RK_LOGI("StartMode:%d\n", poweron);
    RK_LOGI("SendPicDayCnt:%d\n", s->SendPicDayCnt);
    // One upload is enough without SendMultishot. Otherwise the run ends once the daily number
    // reaches SendMaxNum, where 0 means no limit.
    if (!p->SendMultishot || (p->SendMaxNum != 0 && s->SendPicDayCnt >= p->SendMaxNum)) break;
  }
  RK_LOGI("SendDailyThumbCnt:%d\n", s->SendDailyThumbCnt);
  RK_LOGI("SendSuccessThumbCnt:%d\n", s->SendSuccessThumbCnt);
  const long long spent = rk::platform::clock().wall_now().sec - start;
  // A clock set back during the run gives a negative span, which would turn into a huge value in
  // the unsigned total.
  if (spent > 0) s->SendThumbTotalTime += static_cast<uint32_t>(spent);
  RK_LOGI("SendThumbTotalTime:%u, tmp:%lld\n", s->SendThumbTotalTime, spent);
  RK_LOGD("HTTP_Send_Result: %x\n", static_cast<unsigned>(rc));
  return rc;
}

// Sends the stored list in order. Each way out after records were read reports to
// rk_send_list_batch_done how many from the front are dealt with, so a new exit must do so too.
int rk_http_batch_pic_send() {
  using namespace rk::transfer;
  std::vector<RkSendFileRecord> list(kSendListMax);
  int count = 0;
  if (rk_get_send_file_list(list, &count) != 0 || count == 0) {
    RK_LOGI("no batch to send\n");
    return 0;
  }
  if (!has_signal()) {
    rk_send_list_batch_done(0);
    return RK_SEND_NO_SIGNAL;
  }
  const RkCustomerParam* p = rk_get_rokan_param();
  RkStatistics* s = rk_get_rokan_statistics();
  RecoveringSender sender(true);
  for (int i = 0; i < count; ++i) {
    const std::string_view record(list[static_cast<size_t>(i)].text);
    const bool last = i == count - 1;
    const int kind = batch_record_kind(record);
    char path[160];
    const bool have_path = rk_batch_file_to_src_file(record.data(), path, sizeof path) == 0;
    const bool exists = have_path && rk::platform::file_exists(path);
    if (!exists) RK_LOGE("Batch pic:%s not exist\n", have_path ? path : record.data());
    // A record of unknown kind, with a missing file or switched off by the upload switch counts as
    // dealt with, so it cannot hold up the records behind it.
    if (kind < 0 || !exists || !upload_switch_allows(p->UploadSwitch, kind)) {
      RK_LOGI("fileType %d no nee send\n", kind);
      set_last_sent_name(record.substr(1));
      if (last) {
        rk_send_list_batch_done(count);
        return 0;
      }
      continue;
    }
    const std::string file(path);
    const int rc = sender.put(file, last_component(file), kind);
    RK_LOGI("Send Complete. File:%s  ret:%d\n", path, rc);
    if (rc != 0) {
      // i leaves out the failed record: a failure at index 3 reports 3, covering records 0 to 2
      // whether sent or skipped.
      rk_send_list_batch_done(i);
      return rc;
    }
    // Only thumbnail files are deleted after their upload; files of other kinds stay in place.
    if (kind == kKindPictureThumb || kind == kKindVideoPictureThumb || kind == kKindThumbVideo) {
      rk::platform::remove_file(file);
    }
    ++s->SendPicDayCnt;
    set_last_sent_name(record.substr(1));
    bool stop = false;
    // Checked after the upload, so the record just sent is still counted as done before the run
    // stops.
    if (battery_low()) {
      RK_LOGW("Batch send: Battery Low!\n");
      stop = true;
    } else if (p->SendMaxNum != 0 && s->SendPicDayCnt >= p->SendMaxNum) {
      stop = true;
    }
    // On the last record the loop ends by itself and the call below reports the full count.
    if (stop && !last) {
      rk_send_list_batch_done(i + 1);
      return 0;
    }
  }
  rk_send_list_batch_done(count);
  return 0;
}

int rk_http_subscribe_pic_send() {
  using namespace rk::transfer;
  if (!has_signal()) return RK_SEND_NO_SIGNAL;
  const RkCustomerParam* p = rk_get_rokan_param();
  RkStatistics* s = rk_get_rokan_statistics();
  s->SubscribeSendCnt = 0;
  RecoveringSender sender(false);
  // The loop walks a copy of the list, so consuming nodes does not disturb it, and keys added
  // meanwhile wait for the next call.
  for (const RkSubscribeNode& node : rk_get_sub_img_list()) {
    const std::string src = dcf_path(node.dirKey, node.fileKey, node.fileFlag, "JPG");
    if (!rk::platform::file_exists(src)) {
      RK_LOGE("Subscribe pic not exist\n");
      // A missing picture is dropped from the list, or each later call would look for it again.
      consume_subscription(false, node);
      continue;
    }
    // Stops before this node is touched, so it and the ones after it stay subscribed.
    if (!subscribe_room(s->SubscribeSendCnt, p)) break;
    // Set anew for each picture, before a conversion that alone may take up to 60 seconds.
    call_env(env().mcu_watchdog_set, "mcu_watchdog_set", -1, kSubscribeWatchdog);
    const std::string name(last_component(src));
    const std::string hd = std::string(kSmallDir) + "HD-" + name;
    if (rk_creat_HD_pic(hd.c_str(), src.c_str()) != 0) {
      // No HD copy (the converter failed or was stopped): nothing partial is sent, the
      // subscription stays for a later try.
      RK_LOGE("HD picture of %s not made\n", src.c_str());
      continue;
    }
    RK_LOGI("hdFile Size:%lld\n", static_cast<long long>(rk::platform::file_size(hd)));
    // The HD- prefix belongs to the local copy only; the remote name is built from the original
    // file name and the HD kind.
    const int rc = sender.put(hd, name, kKindHdPicture);
    // Returns before the node is consumed, so the subscription survives a failed upload.
    if (rc != 0) return rc;
    consume_subscription(false, node);
    ++s->SubscribeSendCnt;
    if (battery_low()) {
      RK_LOGW("Subscribe send: Battery Low!\n");
      break;
    }
  }
  return 0;
}

// Sends up to four files per subscription. SubVideoSendCnt counts files, not subscriptions, so the
// call limit applies to files.
int rk_http_subscribe_video_send() {
  using namespace rk::transfer;
  if (!has_signal()) return RK_SEND_NO_SIGNAL;
  const RkCustomerParam* p = rk_get_rokan_param();
  RkStatistics* s = rk_get_rokan_statistics();
  s->SubVideoSendCnt = 0;
  RecoveringSender sender(false);
  for (const RkSubscribeNode& node : rk_get_sub_video_list()) {
    bool found = false;
    for (int k = 0; k < kVideoCandidates; ++k) {
      // A recording longer than one file goes on with the next numbers, across into the
      // next folder after 9999.
      int dir = node.dirKey;
      int file = node.fileKey + k;
      // From folder 100 and file 9998 the candidates are 9998 and 9999 in folder 100, then 1 and 2
      // in folder 101, because 10000 - 9999 = 1.
      if (file > 9999) {
        dir += 1;
        file -= 9999;
      }
      // Folder numbers have three digits, so there is nothing to look for after 999.
      if (dir > 999) break;
      const std::string src = dcf_path(dir, file, node.fileFlag, "MOV");
      RK_LOGI("srcFile:%s\n", src.c_str());
      // A gap does not end the search; the remaining candidates are still tried.
      if (!rk::platform::file_exists(src)) continue;
      found = true;
      // Leaves without consuming the node, so a later call starts again at its first candidate.
      if (!subscribe_room(s->SubVideoSendCnt, p)) return 0;
      call_env(env().mcu_watchdog_set, "mcu_watchdog_set", -1, kSubscribeWatchdog);
      RK_LOGI("sendFile:%s\n", src.c_str());
      const int rc = sender.put(src, last_component(src), kKindSubscribedVideo);
      if (rc != 0) return rc;
      ++s->SubVideoSendCnt;
      if (battery_low()) {
        RK_LOGW("Subscribe send: Battery Low!\n");
        consume_subscription(true, node);
        return 0;
      }
    }
    if (!found) RK_LOGE("Subscribe Video not exist\n");
    // Consumed whether files were found or not, so a recording that is not on the card is not
    // looked for again.
    consume_subscription(true, node);
  }
  return 0;
}
