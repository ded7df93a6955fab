/*
 * Runs the exchanges with the device service: a packet is built, transferred, and its answer
 * parsed into the shared session, answer record and file list. The exchanges are chosen by number
 * in app_server_querystatus, which the public entry points call. Log-in comes first, because the
 * later report, sync, upload and command steps act on what the answers left in those records.
 * Card, power and settings work goes through optional hooks, and an unset hook is skipped.
 */
#include "rk_acm_service.h"

#include <algorithm>

#include "rk_acm_settings.h"
#include "rk_acm_transport.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_platform.h"

namespace rk::acm {

ServiceHooks& service_hooks() {
  static ServiceHooks hooks;
  return hooks;
}

// Log entries carry their full path in fileName and are only tested for existence. Other names are
// looked up in each DCIM subdirectory, the first hit wins, and an empty string means not found.
std::string requested_file_path(const RkSubscribeFile& entry) {
  const std::string name(text_of(entry.fileName));
  if (entry.logFileType != kRkSubscribeNoLogFile) return rk::platform::file_exists(name) ? name : std::string();
  // card_file_name keeps the last 12 characters, so "PICT0001.JPG" compares equal to itself, while
  // a longer name is shortened, differs and is refused.
  if (card_file_name(name) != name) return {};  // stored names are checked; never trust a changed one
  constexpr std::string_view kDcim = "/mnt/mmc/DCIM";
  for (const std::string& dir : rk::platform::list_dir(kDcim)) {
    if (dir == "THUMB") continue;
    const std::string path = std::string(kDcim) + "/" + dir + "/" + name;
    if (rk::platform::file_exists(path)) return path;
  }
  return {};
}

}  // namespace rk::acm

using namespace rk::acm;

namespace {

constexpr int kServerFailed = kRkNetServerFailed;

// One request and its answer over the USB network; a kept socket the service has closed
// meanwhile is opened again once.
int exchange(RkAcmPacket& packet, RkNetTask* task) {
  // The transfer uses the same buffer for request and answer, so the retry needs an untouched copy
  // of the request.
  const RkAcmPacket request = packet;
  int rc = rk_usbnet_server_acm_transfer(&packet);
  if (rc != 0) {
    packet = request;
    rk_usbnet_server_acm_close();
    if (rk_usbnet_server_acm_open(task->statisticsParam) != 0) return kAcmSendFailed;
    rc = rk_usbnet_server_acm_transfer(&packet);
  }
  return rc;
}

// Returns -1 when no request could be built, else the transport's or parser's code unchanged;
// rk_acm_login's loop depends on seeing kAcmRedirect here.
int login_once(RkNetTask* task) {
  RkAcmPacket packet{};
  if (rk_net_packetgrouping_login(&packet, task) != 0) return -1;
  if (const int rc = exchange(packet, task); rc != 0) return rc;
  return rk_net_packetanalysis_login(packet.data, task);
}

int sync_config(RkNetTask* task) {
  RkAcmPacket packet{};
  if (rk_net_packetgrouping_sync(&packet, task) != 0) return -1;
  // Must be read before the answer is parsed, since parsing can change the customer block in
  // place.
  const uint8_t mode_before = task->customerParam->CamMode;
  if (const int rc = exchange(packet, task); rc != 0) return rc;
  const int rc = rk_net_packetanalysis_sync(packet.data, task);
  // Settings are saved before the mode hook runs, so a reaction to the new mode finds them already
  // stored.
  if (rc == 0 && service_hooks().save_params) service_hooks().save_params();
  if (rc == 0 && task->customerParam->CamMode != mode_before && service_hooks().cam_mode_changed) {
    service_hooks().cam_mode_changed();
  }
  return rc;
}

int file_report(RkNetTask* task, RkThumbReportList* list) {
  // Nothing to report counts as success without any traffic, which lets rk_acm_report_and_sync go
  // on to the sync.
  if (list == nullptr || list->count == 0) return 0;
  RkAcmPacket packet{};
  if (rk_net_packetgrouping_fileresult(&packet, task->statisticsParam, list) != 0) return -1;
  if (const int rc = exchange(packet, task); rc != 0) return rc;
  return rk_net_packetanalysis_fileresult(packet.data);
}

int notice(RkNetTask* task) {
  rk_usbnet_server_acm_close();
  int rc = rk_4G_acm_tcp_server_open(task);
  if (rc != 0) {
    RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(rc));
    return rc;
  }
  RkAcmPacket packet{};
  // GprsMode 10 and above gives flag 0, and 9 or below gives 1. Only flag 0 closes the alive
  // connection below, even after a failed transfer; with flag 1 it is left open.
  const int flag = task->customerParam && task->customerParam->GprsMode > 9 ? 0 : 1;
  rk_net_packetgrouping_disconnection(&packet, flag);
  rc = rk_4G_acm_tcp_server_transferdata(&packet, task, 0);
  if (rc != 0) RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(rc));
  if (flag == 0) rk_4G_acm_tcp_server_close(task);
  return rc;
}

bool task_ready(RkNetTask* task) {
  return task != nullptr && task->statisticsParam != nullptr && task->customerParam != nullptr;
}

}  // namespace

// The data pointer is used by kind 2 alone and must then point to an RkThumbReportList or be null.
int app_server_querystatus(int kind, RkNetTask* task, void* data) {
  if (!task_ready(task)) return -1;
  switch (kind) {
    case 0: {
      const int rc = login_once(task);
      if (rc == 0) {
        RkHttpTime t{};
        if (rk_server_time_get(&t) == 0 && service_hooks().service_time) service_hooks().service_time(t);
      }
      return rc;
    }
    case 1: RK_FILE_LOGI("NO PARAM EXCUTE!!!\n"); return 0;
    case 2: return file_report(task, static_cast<RkThumbReportList*>(data));
    case 7: return notice(task);
    case 9: return sync_config(task);
    default: RK_FILE_LOGE("Unsupport Common ParamType[%d]\n\n", kind); return -1;
  }
}

int rk_acm_login(RkNetTask* task) {
  if (!task_ready(task)) return -1;
  RkAcmSession& session = *rk_acm_session_get();
  if (text_of(session.acmIp).empty()) {
    if (const int rc = rk_usbnet_http_authenrequst(task->statisticsParam); rc != 0) return rc;
    if (text_of(session.acmIp).empty()) {
      RK_FILE_LOGE("web server named no device service\n");
      return kAcmWebServerFailed;
    }
  }
  // Starting with the redirect code lets the loop run its first pass. If the first answer is
  // 0x60F, the connection is closed and reopened for a second log-in; a second 0x60F ends the loop
  // and is returned.
  int rc = kAcmRedirect;
  // The service may send the camera to another address once.
  for (int attempt = 0; attempt < 2 && rc == kAcmRedirect; ++attempt) {
    rk_usbnet_server_acm_close();
    rc = rk_usbnet_server_acm_open(task->statisticsParam);
    if (rc != 0) break;
    rc = app_server_querystatus(0, task, nullptr);
  }
  if (rc != 0) RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(rc));
  return rc;
}

bool rk_acm_logged_in() { return rk_acm_session_get()->loggedIn; }

int rk_acm_report_and_sync(RkNetTask* task) {
  if (!task_ready(task)) return -1;
  if (!rk_acm_session_get()->loggedIn) return 0;
  RkThumbReportList* list = rk_get_thm_report_file_attr();
  int rc = app_server_querystatus(2, task, list);
  // Cleared only after a good report, so a failed one keeps its entries for a later call.
  if (rc == 0) rk_acm_report_clear();
  // The flag is tested after the report because the report's answer may also set it.
  RkAcmLoginResponse& a = *rk_get_login_reponse();
  if (rc == 0 && a.synConfigCommand == 1) {
    rc = app_server_querystatus(9, task, nullptr);
    if (rc == 0) a.synConfigCommand = 0;
  }
  if (rc != 0) RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(rc));
  return rc;
}

int app_file_subscrible_execute(RkNetTask* task) {
  if (!task_ready(task)) return -1;
  RkSubscribeList& list = *rk_get_sub_report_file_attr();
  int rc = 0;
  // One failed file does not stop the pass; it only makes the final code kServerFailed. The bound
  // keeps the index inside the array even if count exceeds 100.
  for (uint8_t i = 0; i < std::min<size_t>(list.count, kRkSubscribeMax); ++i) {
    RkSubscribeFile& f = list.files[i];
    std::string path, remote;
    if (service_hooks().lookup) {
      if (service_hooks().lookup(f, path, remote) != 0) path.clear();
    } else {
      path = requested_file_path(f);
      // "/mnt/mmc/DCIM/A/PICT0001.JPG" gives "PICT0001.JPG"; without a slash, npos + 1 wraps to 0
      // and the whole path is kept.
      if (!path.empty()) remote = path.substr(path.rfind('/') + 1);
    }
    int result = -1;
    if (path.empty()) {
      RK_FILE_LOGW("requested file not on the card: %s\n", f.fileName);
    } else if (service_hooks().upload) {
      result = service_hooks().upload(remote, path);
    }
    f.result = result;
    f.matched = path.empty() ? 0 : 1;
    f.size = path.empty() ? 0 : static_cast<uint32_t>(std::max<int64_t>(0, rk::platform::file_size(path)));
    set_text(f.sendName, remote);
    if (result != 0) rc = kServerFailed;
  }
  // Failed files leave the list too, so they are not tried again unless requested anew.
  list.count = 0;
  if (rc != 0) RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(rc));
  return rc;
}

// Runs format, reset and sync in that order, each only while the earlier ones succeeded.
int rk_acm_service_commands(RkNetTask* task) {
  if (!task_ready(task)) return -1;
  RkAcmLoginResponse& a = *rk_get_login_reponse();
  ServiceHooks& h = service_hooks();
  int rc = 0;
  // Opens and closes its own connection, so it does not depend on one left over from the log-in.
  auto sync_now = [&] {
    extra_set(*task->customerParam, ExtraSetting::ParamChangedLocally, 1);
    int r = rk_usbnet_server_acm_open(task->statisticsParam);
    if (r == 0) r = app_server_querystatus(9, task, nullptr);
    rk_usbnet_server_acm_close();
    return r;
  };
  // Each command's flag stays set until its sync went out: the sync carries it ("sdFormat",
  // "devResetCommand") and so tells the service the command was carried out.
  if (a.sdFormatCommand == 1) {
    if (!h.sd_state || h.sd_state() != 1) {
      if (h.format_card) h.format_card();
      rk::platform::clock().sleep_ms(2000);
      rc = sync_now();
    }
    a.sdFormatCommand = 0;
  }
  if (rc == 0 && a.devResetCommand == 1) {
    if (h.reset_all_params) h.reset_all_params();
    // Set after the parameter reset, so that the reset cannot wipe the mark before the sync is
    // built.
    extra_set(*task->customerParam, ExtraSetting::ResetRequested, 1);
    rc = sync_now();
    a.devResetCommand = 0;
    // Power-off comes last because the sync still needs the network; it is requested even when
    // that sync failed.
    if (h.poweroff) h.poweroff(5);
  }
  if (rc == 0 && a.synConfigCommand == 1) {
    a.synConfigCommand = 0;
    int r = rk_usbnet_server_acm_open(task->statisticsParam);
    if (r == 0) r = app_server_querystatus(9, task, nullptr);
    rc = r;
  }
  if (rc != 0) {
    RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(rc));
    return kServerFailed;
  }
  return 0;
}

int rk_acm_disconnection_notice(RkNetTask* task) {
  if (!task_ready(task)) return -1;
  return app_server_querystatus(7, task, nullptr);
}

void rk_acm_report_add(uint32_t type, const char* name, uint32_t size_value, uint32_t result) {
  RkThumbReportList& list = *rk_get_thm_report_file_attr();
  if (list.count >= kRkThumbReportMax || name == nullptr) return;
  RkThumbReport& r = list.entries[list.count++];
  // Clearing the list resets only its count, so a reused slot must be blanked first. With 16
  // entries held, further reports are dropped silently.
  r = RkThumbReport{};
  r.fileType = type;
  set_text(r.fileName, name);
  set_text(r.bindName, name);
  r.size = size_value;
  r.result = result;
}

void rk_acm_report_clear() { rk_get_thm_report_file_attr()->count = 0; }
