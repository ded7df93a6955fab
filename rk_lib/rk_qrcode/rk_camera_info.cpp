// The camera information file of both editions and the QR worker of trailcam-mqtt.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "rk_board.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_param.h"
#include "rk_qrcode.h"

// Zero-initialised, so IsRun starts at 0, which means no worker runs. rk_do_qrcode_thread moves it
// from 0 to 1 to claim the job, and the worker stores 0 when it is finished. The field is a plain
// byte, so code that touches it while a worker may run must use the __atomic builtins, as is done
// here.
RkTaskParam QrcodeTskParam{};

namespace rk::qrcode {
namespace {

// Guards g_signal_level and stays locked while the source itself runs. A source must therefore not
// call set_signal_level_source, because the mutex is not recursive.
std::mutex g_source_mutex;
std::function<int()> g_signal_level;

// A fixed char field of a block may fill its array without a terminator.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

CameraInfo read_versions() {
  CameraInfo info;
  char fw[RK_FW_VERSION_SIZE] = {};
  // A failed read leaves the string empty, so the file still gets the line, with the label alone.
  if (rk_get_rokan_version(fw, sizeof fw) == 0) info.software = fw;
  uint16_t ver = 0, sub = 0;
  if (rk_mcu_ver_get(&ver, &sub) == 0) {
    // The high byte is the major number and the low byte the minor: 0x0102 with sub 3 is printed
    // as "1.2.3". When the read fails the zeros stay and the text is "0.0.0".
    info.mcu_major = ver >> 8;
    info.mcu_minor = ver & 0xFF;
    info.mcu_sub = sub;
  }
  return info;
}

std::string mcu_text(const CameraInfo& info) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u", info.mcu_major, info.mcu_minor, info.mcu_sub);
  return buf;
}

void name_this_thread(const char* name) {
  // Linux allows 15 characters and a terminator for a thread name. pthread_setname_np refuses a
  // longer one instead of cutting it, so it is cut here first.
  char shortened[16];
  std::snprintf(shortened, sizeof shortened, "%.15s", name);
  pthread_setname_np(pthread_self(), shortened);
}

}  // namespace

std::string info_line(std::string_view label, std::string_view value) {
  constexpr std::string_view kEnd = "\r\n";
  // 128 - 1 - 2 leaves 125 characters for label and value together. After "IMEI:" (5) the value
  // may take 120.
  const size_t room = kInfoLineSize - 1 - kEnd.size();  // terminator of the line buffer
  // The label has to be cut first: the next line subtracts its size from room, and an unsigned
  // result would wrap if the label were longer.
  if (label.size() > room) label = label.substr(0, room);
  if (value.size() > room - label.size()) value = value.substr(0, room - label.size());
  std::string line;
  line.reserve(label.size() + value.size() + kEnd.size());
  line.append(label).append(value).append(kEnd);
  return line;
}

std::string mqtt_camera_info_text(const CameraInfo& info) {
  return info_line("IMEI:", info.imei) + info_line("SoftwareVER:", info.software) +
         info_line("ModuleVER:", info.module) + info_line("McuVER:", mcu_text(info)) + info_line("ICCID:", info.iccid);
}

std::string http_camera_info_text(const CameraInfo& info) {
  return info_line("IMEI:", info.imei) + info_line("SoftwareVER:", info.software) +
         info_line("ModuleVER:", info.module) + info_line("McuVER:", mcu_text(info));
}

void set_signal_level_source(std::function<int()> source) {
  std::lock_guard lock(g_source_mutex);
  g_signal_level = std::move(source);
}

}  // namespace rk::qrcode

int rk_creat_qrcode_file() {
  const RkCustomerParam* param = rk_get_rokan_param();
  // The copy supplies the terminator that the fixed field may lack and that c_str() needs below.
  const std::string imei(rk::qrcode::field_text(param->IMEI));
  const int ret = rk_qrencode(imei.c_str(), imei.size(), rk::qrcode::kMqttQrFile);
  rk::platform::sync_all();
  RK_LOGD("qrStr = %s\n", imei.c_str());
  return ret;
}

int rk_creat_camerainfo_file() {
  using namespace rk::qrcode;
  const RkCustomerParam* param = rk_get_rokan_param();
  CameraInfo info = read_versions();
  info.imei = field_text(param->IMEI);
  info.module = field_text(param->ModuleVersion);
  info.iccid = field_text(param->ICCID);
  const std::string text = mqtt_camera_info_text(info);
  for (size_t pos = 0; pos < text.size();) {
    // The search cannot fail, because info_line ends each line with this pair and so the text ends
    // with it too. Without that, npos + 2 would wrap to 1.
    const size_t end = text.find("\r\n", pos) + 2;
    RK_LOGI("%.*s", static_cast<int>(end - pos), text.c_str() + pos);
    pos = end;
  }
  // Written whole and renamed into place: a reader never sees half a file.
  int ret = 0;
  if (rk::platform::write_text_atomic(kMqttInfoFile, text) != 0) {
    RK_ERROR("[%s] open fail!\n", kMqttInfoFile);
    // The failure is only remembered: the signal level is still logged and the sync still done
    // before it is returned.
    ret = -1;
  }
  int level = -1;
  {
    std::lock_guard lock(g_source_mutex);
    if (g_signal_level) level = g_signal_level();
  }
  RK_LOGD("signal level:%d\n", level);
  rk::platform::sync_all();
  return ret;
}

namespace {

void rk_sys_do_qrcode() {
  rk::qrcode::name_this_thread("rk_qrcode");
  RK_LOGD("thread run\n");
  rk_creat_qrcode_file();
  rk_creat_camerainfo_file();
  RK_LOGD("thread end\n");
  // Must stay the last step, since a new worker can be claimed from here on. The release store
  // pairs with the acquire in rk_do_qrcode_thread.
  __atomic_store_n(&QrcodeTskParam.IsRun, 0, __ATOMIC_RELEASE);
}

}  // namespace

void rk_do_qrcode_thread() {
  // A failed exchange writes the current flag into this variable, so the log shows 0 when the
  // claim worked and 1 when a worker already runs.
  unsigned char expected = 0;
  const bool claimed = __atomic_compare_exchange_n(&QrcodeTskParam.IsRun, &expected, 1, false, __ATOMIC_ACQ_REL,
                                                   __ATOMIC_ACQUIRE);
  RK_LOGI("QrcodeTskParam.IsRun:%d\n", expected);
  if (!claimed) return;
  try {
    std::thread(rk_sys_do_qrcode).detach();
  } catch (const std::system_error&) {
    RK_ERROR("thread qrcode creat fail!\n");
    // Gives the claim back. Otherwise IsRun would stay 1 and each later call would return without
    // starting a worker.
    __atomic_store_n(&QrcodeTskParam.IsRun, 0, __ATOMIC_RELEASE);
  }
}

int rk_sys_camera_about() {
  using namespace rk::qrcode;
  const RkHttpStatistics* stat = rk_get_http_statistics();
  CameraInfo info = read_versions();
  // This edition takes the identity from the HTTP statistics block, not the customer parameters.
  // The ICCID stays empty because http_camera_info_text has no line for it.
  info.imei = field_text(stat->IMEI);
  info.module = field_text(stat->ModuleVersion);
  if (rk::platform::write_text_atomic(kHttpInfoFile, http_camera_info_text(info)) != 0) {
    RK_ERROR("open [%s] failed!!!\n", kHttpInfoFile);
    return -1;
  }
  RK_LOGI("Creat [%s] Success!!!\n", kHttpInfoFile);
  rk::platform::sync_all();
  return 0;
}
