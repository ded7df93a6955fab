// The indicators' view of the program: running flag, USB cable, card format, the auto
// power-off counter and the power-off request; and the module's signal level for the
// camera information file.
#include "rk_indicator_wiring.h"

#include "rk_app_init.h"
#include "rk_indicators.h"
#include "rk_modem.h"
#include "rk_power_timers.h"
#include "rk_qrcode.h"
#include "rk_send_loop.h"
#include "rk_startup.h"

void rk_app_indicators_install() {
  rk::indicators::IndicatorEnv env;
  env.main_running = [] { return rk_get_grk_main_running() != 0; };
  env.usb_present = [] { return rk_usb_is_insert() == 1; };
  env.card_formatting = [] { return rk_get_format_flag() != 0; };
  env.clear_auto_poweroff = [] { rk_set_auto_poweroff_count(0); };
  env.request_poweroff = [] { rk_send_poweroff_msg(); };
  rk::indicators::install_env(std::move(env));
  rk::qrcode::set_signal_level_source([] {
    unsigned char level = 0;
    return rk_get_signal_level(&level) == 0 ? static_cast<int>(level) : -1;
  });
}
