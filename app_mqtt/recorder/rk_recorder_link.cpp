/*
 * Turns recorder messages into work for the rest of the program. The callback dispatches on the
 * message id; the handlers fetch file records from the recorder's store, register thumbnail and
 * file pairs for sending, and reach other modules through the hooks. In photo-plus-video mode the
 * photo handler sets SID_RECORD_STATUS to 1, and the recording handler clears it once the video is
 * dealt with. Storage events pass two companion states to the hooks, which the status query later
 * asks for.
 */
#include "rk_recorder_link.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rk_capture.h"
#include "rk_clock.h"
#include "rk_file_record.h"
#include "rk_files.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_measurements.h"
#include "rk_param.h"
#include "rk_recorder_hooks.h"
#include "rk_runner.h"

namespace rk::recorder {

// The order of the tests is the priority when several bits are set: 0x60 gives 2 because 0x40 is
// tested before 0x20. With none of the four bits set the result is 1.
int emmc_state_from_flags(uint32_t f) {
  if (f & 0x10) return 1;
  if (f & 0x40) return 2;
  if (f & 0x20) return 0;
  if (f & 0x80) return 3;
  return 1;
}

// Same priority as for the eMMC, but on the low four bits: flags 0x21 mean state 1 here and state
// 0 for the eMMC.
int sd_state_from_flags(uint32_t f) {
  if (f & 0x01) return 1;
  if (f & 0x04) return 2;
  if (f & 0x02) return 0;
  if (f & 0x08) return 3;
  return 1;
}

// State 3 (error) is reported as 0, like a removed card. Values outside 0 to 3 give 5, which
// includes the fallback 5 used when a companion hook is not installed.
int storage_status_from_state(int state) {
  static constexpr int kMap[] = {0, 1, 2, 0};
  if (state < 0 || state > 3) return 5;
  return kMap[state];
}

namespace {

// The fallback 0xFF equals none of the modes tested in this file, so without the hook the
// mode-specific branches are not taken.
int startup_mode() { return call_hook(hooks().startup_mode, "startup_mode", 0xFF); }
int poweron_type() { return call_hook(hooks().poweron_type, "poweron_type", 0); }

std::mutex g_rec_finish_mu;  // the reaction to a finished recording runs one at a time

// The buffer must already have its full size, because that size is what the store is asked for.
bool read_global(const char* name, std::vector<uint8_t>& buf) {
  return rk_ipc_get_globalvariables(name, buf.data(), static_cast<int>(buf.size())) == 0;
}

// Registers the new photos first, then either finishes the photo job or starts the video part. A
// failed list read skips only the registration; the second step still runs.
void on_photo_captured() {
  RkCustomerParam* p = rk_get_rokan_param();
  const int mode = startup_mode();
  if (mode == 1 && (p->CamMode == 0 || p->CamMode == 2)) rk::platform::clock().sleep_ms(100);

  std::vector<uint8_t> thumbs(kCaptureListSize, 0), files(kCaptureListSize, 0);
  if (!read_global(SID_CAP_THUM_FILENAME, thumbs) || !read_global(SID_CAP_FILENAME, files)) {
    RK_ERROR("SID_CAP_THUM_FILENAME Fail!\n");
  } else {
    const std::vector<std::string> tp = capture_list_paths(thumbs);
    const std::vector<std::string> fp = capture_list_paths(files);
    RK_LOGI("Thum cnt:%d.\n", static_cast<int>(tp.size()));
    for (const auto& t : tp) RK_LOGI("%s.\n", t.c_str());
    // The two lists are matched by index, so entries beyond the shorter one have no partner and
    // are left out.
    const size_t pairs = std::min(tp.size(), fp.size());
    // With only_first set, just index 0 is looked at; if either of its paths is empty, nothing is
    // registered and no later pair takes its place.
    const bool only_first = p->SendMultishot == 0 || poweron_type() == 1;
    for (size_t i = 0; i < pairs && (!only_first || i == 0); ++i) {
      if (tp[i].empty() || fp[i].empty()) continue;
      if (only_first) {
        RK_LOGI("set %s.\n", tp[i].c_str());
      } else {
        RK_LOGI("set %d %s.\n", static_cast<int>(i), tp[i].c_str());
      }
      call_hook_void(hooks().register_for_send, "register_for_send", tp[i], fp[i]);
    }
  }

  // This branch comes first: in mode 8 with PicUponDailyReport set to 1, CamMode 2 ends here too
  // and no video is requested. A CamMode other than 0 or 2 does nothing further outside that case.
  if ((mode == 8 && p->PicUponDailyReport == 1) || p->CamMode == 0) {
    call_hook_void(hooks().build_small_thumbnails, "build_small_thumbnails");
    rk_app_msg_data_snd(5, nullptr);
  } else if (p->CamMode == 2) {
    RK_LOGI("gCameraStatupMode:%d,%d\n", mode, p->CamMode);
    RK_LOGI("P+V mode, video recording\n");
    // The thumbnails and message 5 are left to on_recording_finished() in this mode, after the
    // video.
    const int32_t one = 1;
    rk_ipc_set_globalvariables(SID_RECORD_STATUS, &one, sizeof one);
  }
}

// The video's first frame becomes its thumbnail. Both paths come from the recorder: they
// go to ffmpeg as single arguments, never through a shell.
// True when the thumbnail was made; a failed conversion leaves no partial picture behind.
bool make_video_thumbnail(const std::string& video, const std::string& thumb) {
  const std::vector<std::string> argv = {"/customer/bin/ffmpeg", "-i", video, "-r", "30", "-ss", "00:00:00.1",
                                         "-vframes", "1", "-v", "quiet", thumb};
  const std::string line = rk::platform::command_line_for_log(argv);
  RK_LOGI("cmd:%s \n", line.c_str());
  rk::platform::RunOptions opts;
  // The command line has already been logged above.
  opts.log_command = false;
  rk::platform::RunResult r = rk::platform::run_conversion(argv, thumb, opts);
  // Only a command that could not be started gets a second try; one that ran and failed is not
  // repeated.
  if (!r.started) {
    RK_LOGE("cmd : %s run fail!\n", line.c_str());
    r = rk::platform::run_conversion(argv, thumb, opts);
  }
  return r.ok();
}

// The lock is held through the ffmpeg run, so a second finished recording waits until this one is
// registered and the status is cleared.
void on_recording_finished() {
  std::lock_guard<std::mutex> l(g_rec_finish_mu);
  RkCustomerParam* p = rk_get_rokan_param();
  if (startup_mode() == 1 && p->CamMode != 0) rk_set_upload_file_for_pv_flag(1);

  std::vector<uint8_t> thumb(kFileRecordSize, 0), file(kFileRecordSize, 0);
  if (read_global(SID_REC_THUM_FILENAME, thumb) && read_global(SID_REC_FILENAME, file)) {
    const std::string tp = file_record_path(thumb);
    const std::string fp = file_record_path(file);
    if (!tp.empty() && !fp.empty()) {
      // The video is registered only with a finished thumbnail, since the send list takes both
      // paths as a pair.
      if (make_video_thumbnail(fp, tp)) {
        call_hook_void(hooks().register_for_send, "register_for_send", tp, fp);
      } else {
        RK_LOGE("no thumbnail for %s: not registered for sending\n", fp.c_str());
      }
    } else {
      RK_LOGE("recording records without a usable path\n");
    }
  }

  // For CamMode 2 the photo handler normally left this step out, so it is made up for here.
  if (p->CamMode == 2) call_hook_void(hooks().build_small_thumbnails, "build_small_thumbnails");
  rk_app_msg_data_snd(5, nullptr);
  RK_LOGI("P+V or V mode, finish recording\n");
  // Cleared last and on every path, also when the records were unreadable or the conversion
  // failed; otherwise the status would stay at 1.
  const int32_t zero = 0;
  rk_ipc_set_globalvariables(SID_RECORD_STATUS, &zero, sizeof zero);
}

void on_storage_event(const void* data, int len) {
  if (data == nullptr || len < 4) {
    RK_LOGE("MmcEvt without flags (%d bytes)\n", len);
    return;
  }
  uint32_t flags = 0;
  // Copied instead of cast, because the message data need not be aligned for a 32-bit read.
  std::memcpy(&flags, data, sizeof flags);
  RK_LOGI("MmcEvt: 0x%x.\n", flags);
  // One word carries both devices, so each event overwrites both states.
  call_hook_void(hooks().set_emmc_companion, "set_emmc_companion", emmc_state_from_flags(flags));
  call_hook_void(hooks().set_sd_companion, "set_sd_companion", sd_state_from_flags(flags));
}

void on_no_storage(const char* name) {
  RK_LOGI("%s\n", name);
  // In start-up mode 1 the device stays on. In other modes, and when the mode hook is missing,
  // video is stopped before power-off is requested.
  if (startup_mode() == 1) return;
  rk_check_stop_video();
  RK_LOGI("send power off\n");
  call_hook_void(hooks().request_poweroff, "request_poweroff");
}

}  // namespace

// Adapts the recorder's store to the board's measurement interface. A failed read becomes nullopt,
// so callers can tell it from a measured 0. Names are copied into a std::string because a
// string_view need not end in a NUL.
class RecorderMeasurements : public rk::board::MeasurementSource {
 public:
  std::optional<int32_t> read_int(std::string_view name) override {
    int32_t v = 0;
    if (rk_ipc_get_globalvariables(std::string(name).c_str(), &v, sizeof v) != 0) return std::nullopt;
    return v;
  }
  std::optional<std::vector<uint8_t>> read_bytes(std::string_view name, size_t size) override {
    std::vector<uint8_t> v(size, 0);
    if (size == 0 || rk_ipc_get_globalvariables(std::string(name).c_str(), v.data(), static_cast<int>(size)) != 0) {
      return std::nullopt;
    }
    return v;
  }
  bool write_int(std::string_view name, int32_t value) override {
    return rk_ipc_set_globalvariables(std::string(name).c_str(), &value, sizeof value) == 0;
  }
};

void install_recorder_measurements() { rk::board::install_measurement_source(std::make_shared<RecorderMeasurements>()); }

}  // namespace rk::recorder

// Handlers run directly on the calling thread, so a video conversion holds it until done. Only the
// storage event uses the data; unknown ids are ignored.
void rk_ipc_callback(const rk::ipc::IpcMsg* msg, const void* data, int len) {
  using namespace rk::recorder;
  if (msg == nullptr) return;
  switch (msg->id) {
    case RK_IPC_MSG_CAPTURED:
      on_photo_captured();
      break;
    case RK_IPC_MSG_REC_FINISHED:
      on_recording_finished();
      break;
    case RK_IPC_MSG_STORAGE_EVENT:
      on_storage_event(data, len);
      break;
    case RK_IPC_MSG_NOSTORAGE:
      on_no_storage("MSGID_RKAPP_NOSTORAGE");
      break;
    case RK_IPC_MSG_NODEVICE:
      on_no_storage("MSGID_RKAPP_NODEVICE");
      break;
    case RK_IPC_MSG_REC_PRE_STOP:
      // Unlike on_recording_finished(), this sets the flag without looking at CamMode.
      if (call_hook(hooks().startup_mode, "startup_mode", 0xFF) == 1) {
        rk_set_upload_file_for_pv_flag(1);
        RK_LOGI("cmd:MSGID_CARDV_REC_PRE_STOP_EVT \n");
      }
      break;
    case RK_IPC_MSG_START_NET:
      RK_LOGI("start init 4g\n");
      call_hook_void(hooks().start_network_search, "start_network_search");
      break;
    default:
      break;
  }
}

// Can block for about three seconds: the type is read up to four times with one second between
// tries. An unreadable mask or type gives 5.
int rk_get_sd_status() {
  using namespace rk::recorder;
  int32_t mask = 0;
  if (rk_ipc_get_globalvariables(SID_EMMC_SD_MASK, &mask, sizeof mask) != 0) return 5;
  RK_LOGD("[rk_get_sd_status]mask:%x\n", static_cast<unsigned>(mask));
  // This bit settles the answer as 0 without asking for the storage type.
  if (mask & 0x08) return 0;
  int32_t type = -1;
  for (int count = 1; count <= 4; ++count) {
    if (rk_ipc_get_globalvariables(SID_EMMC_SD_TYPE, &type, sizeof type) == 0) break;
    RK_LOGE("RK_GET_VAL SID_EMMC_SD_TYPE ERR! Count : %d\n", count);
    if ((mask & 0x01) == 0) RK_LOGE(" no sd!\n");
    if (count == 4) {
      RK_LOGE("over time !\n");
      return 5;
    }
    rk::platform::clock().sleep_ms(1000);
  }
  // Type 0 selects the eMMC state, any other type the SD state. For example, type 0 with companion
  // state 2 returns 2.
  const int state = type == 0 ? call_hook(hooks().emmc_companion, "emmc_companion", 5)
                              : call_hook(hooks().sd_companion, "sd_companion", 5);
  return storage_status_from_state(state);
}

int rk_sd_has_mounted() {
  int32_t mask = 0;
  // Either bit is enough: mask 0x10 gives 1, mask 0x08 gives 0. A failed read also gives 0.
  const int ret = (rk_ipc_get_globalvariables(SID_EMMC_SD_MASK, &mask, sizeof mask) == 0 && (mask & 0x11) != 0) ? 1 : 0;
  // The file's presence only switches the log line on; it does not affect the result.
  if (rk::platform::file_exists("/tmp/mmc_sta")) RK_LOGI("ret=%d.\n", ret);
  return ret;
}
