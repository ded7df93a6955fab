/*
 * Keeps the wanted state of each LED group and turns it into GPIO writes. A request enters through
 * rk_led_event_process, which ends the group's running flash, then either calls the output
 * function once or starts a thread that calls it repeatedly. The output function and the groups
 * must be registered before a flash can start. Most app_ helpers do not touch the slots but post
 * CMD_LED messages, while record and resume save a group's state and replay it through the same
 * entry point.
 */
#include "rk_led.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "rk_app_state.h"
#include "rk_com_message.h"
#include "rk_hal_gpio.h"
#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_platform.h"

namespace rk::http {
namespace {

struct Slot {
  bool registered = false;
  // Atomic because the flash thread reads it without holding gEngineMutex.
  std::atomic<bool> flashing{false};
  int group = 0;
  int type = 0;
  int status = 0;
  int half_period_ms = 0;
  std::thread flasher;
};

struct GroupPins {
  int first, second;
};
// SD, battery, signal, account, status (single), camera mode.
constexpr GroupPins kPins[kLedGroups] = {{76, 77}, {62, 63}, {64, 65}, {46, 47}, {45, -1}, {12, 13}};

// gOutputMutex may be taken while gEngineMutex is held, never the other way round. Flash threads
// are joined under gEngineMutex, so neither they nor the output function may lock it: the join
// would then wait for ever.
std::mutex gEngineMutex;   // the table
std::mutex gOutputMutex;   // every call of the output function
LedOutput gOutput;
std::array<Slot, kLedSlots> gSlots;
// Starts as zeros, so resuming a group that was never recorded switches it off.
std::array<std::pair<int, int>, kLedGroups> gSaved{};  // (type, status)
std::function<int()> gSignalLevel;

int output(int group, int type) {
  std::lock_guard lock(gOutputMutex);
  return gOutput ? gOutput(group, type) : -1;
}

// The thread checks the flag only once per on/off cycle, so the join can take up to about 1 s for
// a slow flash. Its last write is always off, and a caller that wants another state must write it
// after this returns.
void stop_flash(Slot& s) {
  s.flashing = false;
  if (s.flasher.joinable()) s.flasher.join();
}

// Group, type and half period are copies, because rk_led_event_process changes the slot's fields
// before it has stopped this thread.
void flash_body(Slot* s, int group, int type, int half) {
  const std::string name = "rk_led_flash" + std::to_string(group);
  pthread_setname_np(pthread_self(), name.c_str());
  while (s->flashing.load()) {
    output(group, type);
    rk::platform::clock().sleep_ms(half);
    output(group, LED_TYPE_OFF);
    rk::platform::clock().sleep_ms(half);
  }
}

int colour_of_mode(int cam_mode) { return cam_mode == 0 ? LED_TYPE_GREEN : cam_mode == 1 ? LED_TYPE_YELLOW : LED_TYPE_RED; }

}  // namespace

// Returns how many entries of out are filled, or -1. In a two-pin group green is the first pin,
// red the second and yellow both: battery yellow gives 62=1, 63=1. The status group has one pin,
// lit by every type from 1 to 4, and its second pin of -1 must not reach the GPIO layer.
int led_pin_writes(int group, int type, PinWrite out[2]) {
  if (group < 0 || group >= kLedGroups) return -1;
  const GroupPins p = kPins[group];
  if (group == LED_GROUP_STATUS) {
    if (type < 0 || type > 4) return -1;
    out[0] = {p.first, type == 0 ? 0 : 1};
    return 1;
  }
  switch (type) {
    case LED_TYPE_OFF: out[0] = {p.first, 0}; out[1] = {p.second, 0}; return 2;
    case LED_TYPE_GREEN:
      // The SD group clears red before lighting green; the others write the first pin first.
      if (group == LED_GROUP_SD) {
        out[0] = {p.second, 0};
        out[1] = {p.first, 1};
      } else {
        out[0] = {p.first, 1};
        out[1] = {p.second, 0};
      }
      return 2;
    case LED_TYPE_YELLOW: out[0] = {p.first, 1}; out[1] = {p.second, 1}; return 2;
    case LED_TYPE_RED: out[0] = {p.first, 0}; out[1] = {p.second, 1}; return 2;
    default: return -1;
  }
}

int led_group_output(int group, int type) {
  PinWrite w[2];
  const int n = led_pin_writes(group, type, w);
  if (n < 0) {
    RK_FILE_LOGE("Uknown param [%d]!!!\n", type);
    return -1;
  }
  for (int i = 0; i < n; ++i) rk_hal_gpio_set(w[i].pin, w[i].value);
  return 0;
}

// The source is called later from app_led_net_reg_stop, outside the lock, so it may itself use the
// LED engine.
void set_signal_level_source(std::function<int()> source) {
  std::lock_guard lock(gEngineMutex);
  gSignalLevel = std::move(source);
}

LedSlotView led_slot(int index) {
  std::lock_guard lock(gEngineMutex);
  const Slot& s = gSlots.at(static_cast<size_t>(index));
  return {s.registered, s.flashing.load(), s.group, s.type, s.status, s.half_period_ms};
}

}  // namespace rk::http

using namespace rk::http;

int rk_led_add_exe(LedOutput out) {
  std::lock_guard lock(gOutputMutex);
  gOutput = std::move(out);
  return 0;
}

// Takes the first free slot, whereas rk_led_event_process uses the group number as the index. The
// groups must therefore be registered in the order 0 to 5 on an empty table; otherwise the check
// before a flash refuses them.
int rk_led_event_register(int group) {
  {
    std::lock_guard lock(gOutputMutex);
    if (!gOutput) {
      RK_FILE_LOGE("please register exe !!!\n");
      return -1;
    }
  }
  std::lock_guard lock(gEngineMutex);
  for (int i = 0; i < kLedSlots; ++i) {
    Slot& s = gSlots[static_cast<size_t>(i)];
    if (s.registered) {
      if (s.group == group) RK_FILE_LOGW("event [%d] [%d]  registered  !!!\n", i, group);
      continue;
    }
    s.registered = true;
    s.group = group;
    return 0;
  }
  RK_FILE_LOGE("event lenth too large ,mare than 100!!!\n");
  return -1;
}

int rk_led_event_unregister() {
  std::lock_guard lock(gEngineMutex);
  for (Slot& s : gSlots) {
    stop_flash(s);
    s.registered = false;
    s.group = s.type = s.status = s.half_period_ms = 0;
  }
  return 0;
}

// Leaves the LED off but keeps the slot's type and status.
int rk_led_flash_stop(int group) {
  if (group < 0 || group >= kLedGroups) return -1;
  std::lock_guard lock(gEngineMutex);
  stop_flash(gSlots[static_cast<size_t>(group)]);
  return 0;
}

int rk_led_event_process(int status, int group, int type) {
  // The group is the slot index: only the six groups exist.
  if (group < 0 || group >= kLedGroups) {
    RK_FILE_LOGE("led group [%d] existed Unknown param [%d]\n", group, status);
    return -1;
  }
  std::lock_guard lock(gEngineMutex);
  Slot& s = gSlots[static_cast<size_t>(group)];
  s.type = type;
  s.status = status;
  stop_flash(s);
  switch (status) {
    // Both hold states write the given type, so the type alone decides what is lit. They work
    // without a registered slot.
    case LED_STATUS_HOLD_OFF:
    case LED_STATUS_HOLD_ON: return output(group, type);
    case LED_STATUS_SLOWFLASH_ON:
    case LED_STATUS_QUICKFLASH_ON: {
      if (!s.registered || s.group != group) {
        RK_FILE_LOGE("%d,have not been registered!!!\n", group);
        return -1;
      }
      s.half_period_ms = status == LED_STATUS_SLOWFLASH_ON ? 500 : 250;
      // Must be set before the thread starts, or its loop could end at the first check.
      s.flashing = true;
      try {
        s.flasher = std::thread(flash_body, &s, group, type, s.half_period_ms);
      } catch (...) {
        s.flashing = false;
        RK_FILE_LOGE("Create pthread fail !!\n");
        return -1;
      }
      return 0;
    }
    default:
      RK_FILE_LOGE("led group [%d] existed Unknown param [%d]\n", group, status);
      return -1;
  }
}

int rk_led_last_status_record(int which) {
  std::lock_guard lock(gEngineMutex);
  auto save = [](int g) {
    const Slot& s = gSlots[static_cast<size_t>(g)];
    gSaved[static_cast<size_t>(g)] = {s.type, s.status};
  };
  if (which >= 0 && which <= 4) {
    save(which);
  } else if (which == 5) {
    const Slot& s = gSlots[LED_GROUP_CAMMODE];
    const RkHttpCustomerParam* p = rk_get_http_param();
    // A slow flash is not saved as such: the steady colour of the current mode is stored, so that
    // a resume does not start the flash again. For CamMode 1 that is yellow, held on.
    if (s.status == LED_STATUS_SLOWFLASH_ON) gSaved[LED_GROUP_CAMMODE] = {colour_of_mode(p ? p->CamMode : 0), LED_STATUS_HOLD_ON};
    else save(5);
  } else if (which == 6) {
    for (int g = 0; g < kLedGroups; ++g) save(g);
  } else {
    return -1;
  }
  return 0;
}

int rk_led_last_status_resume(int which) {
  std::array<std::pair<int, int>, kLedGroups> saved;
  {
    // Works on a copy, because rk_led_event_process locks the same non-recursive mutex.
    std::lock_guard lock(gEngineMutex);
    saved = gSaved;
  }
  if (which >= 0 && which < kLedGroups) return rk_led_event_process(saved[static_cast<size_t>(which)].second, which, saved[static_cast<size_t>(which)].first);
  if (which != 6) return -1;
  for (int g = 0; g < kLedGroups; ++g) rk_led_event_process(saved[static_cast<size_t>(g)].second, g, saved[static_cast<size_t>(g)].first);
  return 0;
}

namespace {
bool led_type_active() {
  const int t = app_state().poweron_type;
  return t == RK_MCU_STARTUP_ONKEY || t == RK_MCU_STARTUP_NORMAL || t == RK_MCU_STARTUP_UPGRADE;
}
}  // namespace

void app_led_group_register() {
  if (!led_type_active()) return;
  // The output function comes first, since registering a group fails without one.
  rk_led_add_exe(led_group_output);
  for (int g = 0; g < kLedGroups; ++g) rk_led_event_register(g);
}

void app_led_pin_init() {
  if (!led_type_active()) return;
  for (int pin : {45, 76, 77, 62, 63, 64, 65, 46, 47, 12, 13}) rk_hal_gpio_init(pin, 1);
  rk_hal_gpio_init(PIN_PIR, 0);
  // Level 1 is the sync key's idle level, so the LEDs are lit here only while that key is not
  // pressed. The groups need their output function by now, or the status write does nothing.
  const int v = gpio_read_once(PIN_KEY_SYNC);
  RK_FILE_LOGI("halvalue: %d\n", v);
  if (v == 1) {
    rk_led_event_process(LED_STATUS_HOLD_ON, LED_GROUP_STATUS, LED_TYPE_RED);
    app_led_cammode_update();
  }
}

void app_led_cammode_update() {
  if (led_slot(LED_GROUP_CAMMODE).status == LED_STATUS_SLOWFLASH_ON) return;
  const RkHttpCustomerParam* p = rk_get_http_param();
  rk_post_to_app(CMD_LED, LED_STATUS_HOLD_ON, LED_GROUP_CAMMODE, colour_of_mode(p ? p->CamMode : 0));
}

void app_led_all_status_set(int status, int type) {
  for (int g = 0; g < kLedGroups; ++g) rk_post_to_app(CMD_LED, status, g, type);
}

void app_led_net_reg_start() {
  rk_post_to_app(CMD_LED, LED_STATUS_SLOWFLASH_ON, LED_GROUP_SIGNAL, LED_TYPE_GREEN);
  rk_post_to_app(CMD_LED, LED_STATUS_SLOWFLASH_ON, LED_GROUP_ACCOUNT, LED_TYPE_GREEN);
}

// Results 0x107 and 0x108 flash the signal group red slowly and 0x505 quickly; any other result
// holds a colour chosen by the signal level. Result 0 at level 3, for example, gives a yellow
// signal and a green account LED.
void app_led_net_reg_stop(int result) {
  int status = LED_STATUS_HOLD_ON, type = LED_TYPE_RED;
  if (result == 0x107 || result == 0x108) {
    status = LED_STATUS_SLOWFLASH_ON;
  } else if (result == 0x505) {
    status = LED_STATUS_QUICKFLASH_ON;
  } else {
    std::function<int()> source;
    {
      std::lock_guard lock(gEngineMutex);
      source = gSignalLevel;
    }
    const int level = source ? source() : 0;
    RK_FILE_LOGI("signalLevel = %d\n", level);
    type = level == 4 ? LED_TYPE_GREEN : level == 3 ? LED_TYPE_YELLOW : LED_TYPE_RED;
  }
  rk_post_to_app(CMD_LED, status, LED_GROUP_SIGNAL, type);
  // The account flag: a camera bound to an account.
  const RkHttpStatistics* st = rk_get_http_statistics();
  // Without a bound account the account LED is green whatever the result. With one, 0x107 and
  // 0x114 hold it yellow, and other failures repeat the signal group's status and colour.
  const bool bound = st != nullptr && st->BindAccount[0] != '\0';
  if (result == 0 || !bound) rk_post_to_app(CMD_LED, LED_STATUS_HOLD_ON, LED_GROUP_ACCOUNT, LED_TYPE_GREEN);
  else if (result == 0x107 || result == 0x114) rk_post_to_app(CMD_LED, LED_STATUS_HOLD_ON, LED_GROUP_ACCOUNT, LED_TYPE_YELLOW);
  else rk_post_to_app(CMD_LED, status, LED_GROUP_ACCOUNT, type);
}
