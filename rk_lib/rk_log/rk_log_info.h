// The power-off info dumps (system, image, camera, 4G, network). Each gatherer asks its
// provider for the data, which the component owning it installs; until then a dump shows
// zeros and empty texts. Each line goes to the console and to the module log at debug
// level; a gatherer prints nothing while its module switch is off.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rk_clock.h"

namespace rk::log {

using rk::platform::CivilTime;

struct SysInfo {
  std::string project = "RX-300";
  int disk_total_mb = 0;
  int disk_free_mb = 0;
  int temp_c = 0;
  int temp_f = 0;
  int battery_percent = 0;
  int light = 0;
  int start_mode = 0;  // power-on type
  std::string fw_version;
  std::string module_subversion;
  std::string mcu_version;
  std::string imei;
  CivilTime compile_time, power_on_time, cardv_start_time, app_start_time, power_off_time;
};

struct CamInfo {
  int cam_mode = 0;
  int image_size = 0;
  int multishot = 0;
  int multishot_interval = 0;
  int video_size = 0;
  int video_length = 0;
  int remote_control = 0;  // non-zero: "Instant"
};

struct SentFile {
  std::string name;
  int size_kb = 0;
  bool success = false;
  CivilTime start, end;
};

struct FourGInfo {
  CivilTime tty_open, registered;
  std::string iccid;
  int signal = 0;  // printed negated ("-%d")
  std::string band;
  int generation = 0;
  std::string apn;
  CivilTime post_response_start, post_response_end;
  int pic_num = 0;
  std::vector<SentFile> files;
};

struct NetInfo {
  CivilTime send_start, send_end;
};

void set_sys_info_provider(std::function<SysInfo()> provider);
void set_cam_info_provider(std::function<CamInfo()> provider);
void set_4g_info_provider(std::function<FourGInfo()> provider);
void set_net_info_provider(std::function<NetInfo()> provider);

// Text of a camera setting value in the dumps ("BUTT" for anything out of range).
const char* cam_mode_text(int v);
const char* image_size_text(int v);
const char* video_size_text(int v);

}  // namespace rk::log

// The gatherers.
void rk_sys_log_printf();
void rk_iq_log_printf();
void rk_cam_log_printf();
void rk_4g_log_printf();
void rk_net_log_printf();
void rk_wifi_log_printf();
void rk_p2p_log_printf();

// The block printers.
void rk_log_sys_info_printf(const rk::log::SysInfo& info);
void rk_log_iq_info_printf();
void rk_log_cam_info_printf(const rk::log::CamInfo& info);
void rk_log_4g_info_printf(const rk::log::FourGInfo& info);
void rk_log_net_info_printf(const rk::log::NetInfo& info);
