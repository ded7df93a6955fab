#include "rk_cloud_sites.h"

#include "rk_log.h"

namespace {

void site(const char* what) { RK_LOGI("[cloud] %s: no cloud session in this build\n", what); }

}  // namespace

int app_aws_rokan_source_init() {
  site("app_aws_rokan_source_init");
  return -1;
}

int app_aws_rokan_daily_report() {
  site("app_aws_rokan_daily_report");
  return -1;
}

int rk_mqtt_read() {
  site("rk_mqtt_read");
  return -1;
}

void rokan_general_mqtt_notify_state_to_app(int state) { RK_LOGD("[cloud] app state %d\n", state); }

int rk_get_mqtt_handle_flag() { return 0; }
int rk_send_pic() { return 0; }
int rk_need_batch_send() { return 0; }
void rk_need_batch_send_set_flag(int /*v*/) {}
int rk_format_sd() { return 0; }
void rk_set_reset_report_mark() { site("reset report mark"); }
