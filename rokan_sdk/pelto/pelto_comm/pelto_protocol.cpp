/*
 * Turns cloud commands into application calls and queued JSON answers, using two detached workers
 * with a queue apiece. rokan_aws_command_recv_for_parse runs on the caller's thread, drops unknown
 * and repeated commands and queues the rest. The receive worker finds the handler in kCommands and
 * runs it; answers and reports go through finish_and_queue to the send worker, which hands them to
 * the registered callback. The message counter and that callback are shared through
 * g_RokanAwsMqttCtrl, while g_life_lock orders start and stop. rokan_aws_mqtt_command_init must
 * come first, since without running workers nothing is accepted.
 */
#include "pelto_protocol.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "pelto_app_bridge.h"
#include "pelto_msg_queue.h"
#include "payload_mask.h"
#include "rk_clock.h"
#include "rokan_certificate.h"
#include "rokan_json.h"
#include "rokan_stddef.h"

// msg_id and send_cb are guarded by the struct's own lock; inited is read and written under
// g_life_lock.
RokanAwsMqttCtrl g_RokanAwsMqttCtrl{};

namespace {

constexpr int kIdleWaitMs = 50;
constexpr size_t kErrorMessageSize = 1024;
// Equal to MQTT_MESSAGE_NAME_SIZE, so a name that fits here is not cut again in the queue slot.
constexpr size_t kCommandNameSize = 128;
constexpr size_t kRecentCommands = 32;

const char* const kSetupModeText = "Set up mode only accepts setting_change and rejects other remote operations.";

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
JsonPtr make_object() { return JsonPtr(cJSON_CreateObject(), &cJSON_Delete); }
JsonPtr parse(const char* payload, int length) {
  // A negative length must be caught before the cast, which would turn it into a huge size. The
  // result is then an empty pointer, which callers test as a parse failure.
  return JsonPtr(payload == nullptr || length < 0 ? nullptr : rokan_json_parse(payload, static_cast<size_t>(length)),
                 &cJSON_Delete);
}

// One queue with the worker that drains it. The worker sleeps on the condition between
// messages (at most the idle wait), so a queued message leaves at once.
struct Worker {
  mqtt_message_queue queue;
  std::mutex wake_lock;
  std::condition_variable wake;
  // Tells producers whether queueing makes sense. It drops before alive does, and alive is what
  // the stop sequence waits for.
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<int> alive{0};

  void notify() {
    // Taking the lock closes the gap between the worker's check of its condition and its sleep.
    // Without it, a notification landing in that gap would be lost and the message would wait out
    // the 50 ms.
    std::lock_guard<std::mutex> l(wake_lock);
    wake.notify_all();
  }
};

Worker g_recv;
Worker g_send;
std::mutex g_life_lock;                 // start and stop of the layer
std::condition_variable g_life_cv;      // a worker ended
std::atomic<uint32_t> g_duplicates{0};

// Commands already taken, by kind and "msg_id": the broker redelivers an unacknowledged
// command after a reconnection, and a setting change or a format must not run twice.
struct RecentCommands {
  std::mutex lock;
  std::array<std::pair<std::string, int64_t>, kRecentCommands> seen{};
  size_t next = 0;
  size_t count = 0;

  bool contains(const std::string& name, int64_t id) {
    std::lock_guard<std::mutex> l(lock);
    // Slots fill from 0 upwards, so the first count entries are the valid ones even after the ring
    // has wrapped. Kind and id must both match: get_pic 7 and reboot 7 are different commands.
    for (size_t i = 0; i < count; ++i) {
      if (seen[i].second == id && seen[i].first == name) return true;
    }
    return false;
  }
  void add(const std::string& name, int64_t id) {
    std::lock_guard<std::mutex> l(lock);
    // The ring overwrites its oldest entry: the 33rd command lands in slot 0, after which next is
    // 1 and count stays 32. A repeat of the first command would then be taken as new.
    seen[next] = {name, id};
    next = (next + 1) % seen.size();
    count = std::min(count + 1, seen.size());
  }
  void clear() {
    std::lock_guard<std::mutex> l(lock);
    count = 0;
    next = 0;
  }
};
RecentCommands g_recent;

bool setup_mode() { return pelto::app::poweron_type() == 1; }

// Adds "imei", "model", "iccid" in the given order.
void add_identity(cJSON* o, const char* const* order) {
  const RokanCertificateInfo* id = rokan_certtifcate_get_info();
  for (int i = 0; i < 3; ++i) {
    const std::string_view key = order[i];
    // The comparison is by text, not by pointer. A key that is neither "imei" nor "iccid" gets the
    // model, and order must hold at least three entries.
    const char* value = key == "imei" ? id->imei : key == "iccid" ? id->iccid : ROKAN_MODEL;
    rokan_json_set_string(o, order[i], value);
  }
}
const char* const kAnswerOrder[] = {"iccid", "model", "imei"};
const char* const kReportOrder[] = {"imei", "model", "iccid"};

// Adds "msg_id", prints and queues the message on the publish topic.
int finish_and_queue(cJSON* o) {
  // The number is drawn before printing, so a message that then fails to print or to queue still
  // uses one up and leaves a gap in the sequence.
  rokan_json_set_int(o, "msg_id", get_request_session_id());
  char text[ROKAN_MQTT_MESSAGE_MAX];
  const int n = rokan_json_to_string(o, text, sizeof text);
  if (n < 0) {
    ROKAN_LOGE("rokan_json_to_string error");
    return -1;
  }
  if (rokan_log_enabled(ROKAN_LOG_DEBUG)) {
    // Bodies only at debug level, and never with a secret in the clear.
    const std::string masked = rokan::session::masked_payload(std::string_view(text, static_cast<size_t>(n)));
    ROKAN_LOGD("message_payload = %s %d", masked.c_str(), n);
  }
  const int rc = rokan_publich_aws_mqtt_msg(ROKAN_PUBLISH_TOPIC, text, n);
  if (rc == 0) ROKAN_LOGI("creat attr_notify success");
  // The queue's separate codes, such as -3 for full, become a plain -1 for the callers.
  return rc == 0 ? 0 : -1;
}

enum class AnswerKind { ok, unsupported };

struct AnswerSpec {
  const char* response;
  AnswerKind kind;
  // Looked at only while setup_mode() holds; otherwise kind alone decides between 200 and 400.
  bool allowed_in_setup_mode;
};

// The answer to a command: request_ok (or request_error for a command the camera does not
// support), or the set-up-mode refusal.
int answer(const AnswerSpec& spec) {
  JsonPtr o = make_object();
  if (!o) return -1;
  add_identity(o.get(), kAnswerOrder);
  // The refusal takes precedence over kind and carries no "responseMessage", unlike the two normal
  // answers.
  if (!spec.allowed_in_setup_mode && setup_mode()) {
    rokan_json_set_string(o.get(), "command_type", "request_error");
    rokan_json_set_int(o.get(), "statusCode", 400);
    rokan_json_set_string(o.get(), "errorMessage", kSetupModeText);
  } else {
    const bool ok = spec.kind == AnswerKind::ok;
    rokan_json_set_string(o.get(), "command_type", ok ? "request_ok" : "request_error");
    rokan_json_set_int(o.get(), "statusCode", ok ? 200 : 400);
    rokan_json_set_string(o.get(), "errorMessage", " ");
    rokan_json_set_string(o.get(), "responseMessage", spec.response);
  }
  return finish_and_queue(o.get());
}

constexpr AnswerSpec kVideoHdAnswer{"video_hd_request  response", AnswerKind::ok, false};
constexpr AnswerSpec kModuleUpdateAnswer{"module_update  response", AnswerKind::ok, false};
constexpr AnswerSpec kFwUpdateAnswer{"fw_update  response", AnswerKind::ok, false};
// The one entry of this table that is answered normally in set-up mode. Setting changes have their
// own answer builders, which do not check the mode.
constexpr AnswerSpec kDelayShutdownAnswer{"delay_shutdown  response", AnswerKind::ok, true};
constexpr AnswerSpec kGetPicAnswer{"get_pic  response", AnswerKind::ok, false};
constexpr AnswerSpec kGetVideoAnswer{"get_video  response", AnswerKind::ok, false};
constexpr AnswerSpec kFormatAnswer{"format response", AnswerKind::ok, false};
constexpr AnswerSpec kResetAnswer{"reset response", AnswerKind::ok, false};
constexpr AnswerSpec kRebootAnswer{"reboot response", AnswerKind::ok, false};
// The three unsupported commands have handlers that start no action and just send this 400 answer.
constexpr AnswerSpec kDailyReportAnswer{"daily_report response", AnswerKind::unsupported, false};
constexpr AnswerSpec kGpsAnswer{"gps_search response", AnswerKind::unsupported, false};
constexpr AnswerSpec kPasswordAnswer{"set_password response", AnswerKind::unsupported, false};

const char* const kSettingResponse = "setting_changed  response";

// The handlers that only start an application action and answer.
int action_then_answer(const char* payload, int length, pelto::app::Action action, const AnswerSpec& spec) {
  ret_val_if_fail(payload != nullptr, -1);
  // The tree is not read here; parsing serves to reject malformed text with -2 before an action
  // starts. No answer is queued in that case.
  JsonPtr root = parse(payload, length);
  if (!root) return -2;
  // The queued payload carries a terminating NUL; the action reads it as text.
  const std::string text(payload, static_cast<size_t>(length));
  // The pointer is valid until this function returns, so an action that goes on working later
  // needs its own copy of the text.
  pelto::app::run_action(action, text.c_str());
  return answer(spec);
}

int answer_only(const char* payload, int length, const AnswerSpec& spec) {
  ret_val_if_fail(payload != nullptr, -1);
  JsonPtr root = parse(payload, length);
  if (!root) return -2;
  return answer(spec);
}

using Handler = int (*)(const char* payload, int length, int flag);

struct CommandEntry {
  const char* command_type;
  Handler handler;
};

// Matched on the exact "command_type", in this order.
constexpr CommandEntry kCommands[] = {
    {"setting_changed", rokan_aws_mqtt_set_attr_cb},
    {"video_hd_request", rokan_aws_mqtt_video_hd_request_cb},
    {"module_update", rokan_aws_mqtt_module_update_cb},
    {"fw_update", rokan_aws_mqtt_fw_update_cb},
    {"delay_shutdown", rokan_aws_mqtt_delay_shutdown_cb},
    {"get_pic", rokan_aws_mqtt_get_pic_cb},
    {"actionshot", rokan_aws_mqtt_get_video_cb},
    {"format", rokan_aws_mqtt_format_sdcard_cb},
    {"reset", rokan_aws_mqtt_reset_to_factory_cb},
    {"reboot", rokan_aws_mqtt_reboot_camera_cb},
    {"request_error", rokan_aws_mqtt_request_error_cb},
    {"request_ok", rokan_aws_mqtt_request_ok_cb},
    {"daily_report", rokan_aws_mqtt_daily_report_cb},
    {"get_gps", rokan_aws_mqtt_gps_search_cb},
    {"password", rokan_aws_mqtt_set_password_cb},
};

const CommandEntry* find_command(std::string_view name) {
  // The returned entry lives in a constant table, so the pointer stays valid for the whole run. An
  // unknown name gives nullptr.
  for (const auto& c : kCommands) {
    if (name == c.command_type) return &c;
  }
  return nullptr;
}

// Linux limits a thread name to 15 characters plus the terminator; the two names used here have
// 13.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Waits for the next message of a worker's queue; false when the worker must stop.
bool next_message(Worker& w, mqtt_message_out& out) {
  // Stop is tested before each dequeue, so messages still waiting at that moment are not
  // delivered; the stop sequence empties the queues afterwards.
  while (!w.stop.load()) {
    if (mqtt_message_dequeue(&w.queue, &out) == 0) return true;
    std::unique_lock<std::mutex> l(w.wake_lock);
    // The condition takes the queue's lock while wake_lock is held. Producers must therefore
    // release the queue's lock before calling notify, as they do now; nesting the two the other
    // way round could deadlock.
    rk::platform::clock().wait_for(w.wake, l, std::chrono::milliseconds(kIdleWaitMs), [&w] {
      return w.stop.load() || mqtt_message_queue_count(&w.queue) > 0;
    });
  }
  return false;
}

void worker_ended(Worker& w) {
  w.running.store(false);
  // alive changes under the same lock that the stop sequence waits with, so the last worker's
  // notification cannot slip in between its check and its sleep.
  std::lock_guard<std::mutex> l(g_life_lock);
  w.alive.fetch_sub(1);
  g_life_cv.notify_all();
}

void mqtt_message_dequeue_task_start() {
  name_thread("mqtt_cmd_recv");
  mqtt_message_out m{};
  while (next_message(g_recv, m)) {
    const CommandEntry* c = find_command(m.name);
    if (c != nullptr) {
      ROKAN_LOGI("stringer cmd ,cmd is:%s \n", m.name);
      const std::string_view name = m.name;
      // These two are the cloud's replies to the camera's own messages, so they do not count as a
      // received command for the application.
      if (name != "request_error" && name != "request_ok") {
        ROKAN_LOGI("real cmd ,cmd is:%s \n", m.name);
        pelto::app::command_received();
      }
      // The handler's return code goes no further. Handlers run on this one thread, so a slow one
      // delays the commands queued behind it.
      c->handler(m.payload.get(), m.length, 0);
    }
    m.payload.reset();
  }
  worker_ended(g_recv);
}

void mqtt_message_send_dequeue_task_start() {
  name_thread("mqtt_msg_send");
  mqtt_message_out m{};
  while (next_message(g_send, m)) {
    // A payload of 2047 bytes passes and one of 2048 is dropped. The test covers messages queued
    // directly through rokan_publich_aws_mqtt_msg, which does not check the upper limit.
    if (m.length >= 0 && static_cast<size_t>(m.length) < ROKAN_MQTT_MESSAGE_MAX) {
      // The topic stored as the message name is not passed on; the send callback decides where to
      // publish.
      rokan_aws_mqtt_message_send(m.payload.get(), m.length);
    } else {
      ROKAN_LOGE("message of %d bytes is too long to publish, dropped", m.length);
    }
    m.payload.reset();
  }
  worker_ended(g_send);
}

bool start_worker(Worker& w, void (*body)()) {
  // The queue and the flags must be ready before the thread exists, because its body reads them at
  // once. alive is raised here and not in the thread, so a stop that follows immediately still
  // waits for a worker that has not yet been scheduled.
  mqtt_message_queue_init(&w.queue);
  w.stop.store(false);
  w.running.store(true);
  w.alive.fetch_add(1);
  try {
    // Detached, so there is no handle to join; the alive count takes its place.
    std::thread(body).detach();
  } catch (const std::system_error&) {
    // std::thread throws when no thread can be created. Undoing both values keeps producers from
    // queueing to a missing worker and a later stop from waiting for it.
    w.running.store(false);
    w.alive.fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace

int32_t get_request_session_id() {
  std::lock_guard<std::mutex> l(g_RokanAwsMqttCtrl.lock);
  // Incremented before it is returned, so a counter reset to 0 yields 1 first.
  return ++g_RokanAwsMqttCtrl.msg_id;
}

int aws_mqtt_message_send_callback_register(rokan_mqtt_send_cb callback) {
  ret_val_if_fail(callback != nullptr, -2);
  std::lock_guard<std::mutex> l(g_RokanAwsMqttCtrl.lock);
  // May replace the callback while the workers run; the send worker picks it up with its next
  // message.
  g_RokanAwsMqttCtrl.send_cb = callback;
  return 0;
}

int rokan_aws_mqtt_message_send(const char* payload, int length) {
  rokan_mqtt_send_cb cb;
  {
    // The callback is copied under the lock but called outside it. It may thus block on the
    // network, or ask for a message number, without stalling or deadlocking other users of the
    // lock.
    std::lock_guard<std::mutex> l(g_RokanAwsMqttCtrl.lock);
    cb = g_RokanAwsMqttCtrl.send_cb;
  }
  if (cb == nullptr) return -99;
  return cb(payload, length);
}

int rokan_aws_mqtt_command_init(rokan_mqtt_send_cb send_callback) {
  // Held for the whole start, so of two concurrent callers the second sees inited set and gets -2.
  std::lock_guard<std::mutex> life(g_life_lock);
  if (g_RokanAwsMqttCtrl.inited != 0) {
    ROKAN_LOGE("lowpower aws mqtt has inited ,can not init again \n");
    return -2;
  }
  if (send_callback == nullptr) {
    ROKAN_LOGE("input mqtt send callback is NULL,param is invalid \n");
    return -4;
  }
  {
    // The counter and callback are set before the workers start, so the first message already
    // finds its way out.
    std::lock_guard<std::mutex> l(g_RokanAwsMqttCtrl.lock);
    g_RokanAwsMqttCtrl.msg_id = 0;
    g_RokanAwsMqttCtrl.send_cb = send_callback;
  }
  g_recent.clear();
  g_duplicates.store(0);
  if (!start_worker(g_recv, mqtt_message_dequeue_task_start) ||
      !start_worker(g_send, mqtt_message_send_dequeue_task_start)) {
    ROKAN_LOGE("create mqtt message dequeue task fail \n");
    return -1;
  }
  g_RokanAwsMqttCtrl.inited = 1;
  return 0;
}

void rokan_aws_mqtt_command_deinit() {
  std::unique_lock<std::mutex> life(g_life_lock);
  // Both workers are told to stop before the wait, so they wind down side by side.
  for (Worker* w : {&g_recv, &g_send}) {
    w->stop.store(true);
    w->notify();
  }
  // Waiting releases g_life_lock, which worker_ended needs. This must not be called from a handler
  // or the send callback: that worker would be waiting for its own end.
  g_life_cv.wait(life, [] { return g_recv.alive.load() == 0 && g_send.alive.load() == 0; });
  mqtt_message_queue_init(&g_recv.queue);
  mqtt_message_queue_init(&g_send.queue);
  std::lock_guard<std::mutex> l(g_RokanAwsMqttCtrl.lock);
  g_RokanAwsMqttCtrl.inited = 0;
  g_RokanAwsMqttCtrl.msg_id = 0;
  g_RokanAwsMqttCtrl.send_cb = nullptr;
}

uint32_t rokan_aws_mqtt_duplicates_dropped() { return g_duplicates.load(); }

int rokan_aws_command_recv_for_parse(const char* payload, int length, int /*flag*/) {
  ret_val_if_fail(payload != nullptr && length >= 0, -1);
  JsonPtr root = parse(payload, length);
  if (!root) return -2;
  char name[kCommandNameSize] = {};
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(root.get(), "command_type");
  if (!cJSON_IsString(type) || type->valuestring == nullptr) {
    ROKAN_LOGE("error : recv transfer messag has not command_type \n");
    return -3;
  }
  rokan_copy_field(name, sizeof name, type->valuestring);
  ROKAN_LOGI("recv transfer messag ><:%s \n", name);
  // Names missing from the table, and commands arriving while the receive worker is not running,
  // are ignored with 0 and not remembered.
  if (find_command(name) == nullptr || !g_recv.running.load()) return 0;

  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "msg_id");
  const bool has_id = cJSON_IsNumber(id);
  // cJSON keeps numbers as doubles, and its int field saturates at INT_MAX; reading the double
  // keeps larger ids distinct. Without a numeric "msg_id" repeats cannot be recognised and each
  // copy is run.
  const auto id_value = has_id ? static_cast<int64_t>(id->valuedouble) : 0;
  if (has_id && g_recent.contains(name, id_value)) {
    g_duplicates.fetch_add(1);
    ROKAN_LOGW("command %s msg_id %lld was taken already (redelivered), not applied again", name,
               static_cast<long long>(id_value));
    return 0;
  }
  if (mqtt_message_enqueue(&g_recv.queue, name, payload, length) == 0) {
    // Remembered only once queued: a command turned away by a full queue can still be taken when
    // it is delivered again.
    if (has_id) g_recent.add(name, id_value);
    g_recv.notify();
  }
  return 0;
}

int rokan_publich_aws_mqtt_msg(const char* topic, const char* payload, int length) {
  if (topic == nullptr || payload == nullptr) {
    ROKAN_LOGE("publish input param is error \n");
    return -1;
  }
  if (!g_send.running.load()) return -2;
  const int rc = mqtt_message_enqueue(&g_send.queue, topic, payload, length);
  if (rc == 0) g_send.notify();
  return rc;
}

// ---- reports ----

int rokan_aws_mqtt_dev_basic_info_report(int /*flag*/) {
  JsonPtr o = make_object();
  if (!o) return -1;
  add_identity(o.get(), kReportOrder);
  cJSON* status = cJSON_CreateObject();
  pelto::app::pack_status(status);
  // Attaching hands status over to the report object. When that fails the object is still ours and
  // has to be freed here; the settings below follow the same rule.
  if (rokan_json_set_obj(o.get(), "status", status) != 0) cJSON_Delete(status);
  const int t = pelto::app::poweron_type();
  // The settings block is added for power-on types 1 and 10; the others send identity and status
  // alone.
  if (t == 1 || t == 10) {
    cJSON* settings = cJSON_CreateObject();
    pelto::app::pack_settings(settings);
    if (rokan_json_set_obj(o.get(), "camera_settings", settings) != 0) cJSON_Delete(settings);
  }
  return finish_and_queue(o.get());
}

int rokan_aws_mqtt_keep_alive_info_report() {
  JsonPtr o = make_object();
  if (!o) return -1;
  add_identity(o.get(), kReportOrder);
  rokan_json_set_string(o.get(), "command_type", "keep_alive");
  return finish_and_queue(o.get());
}

// ---- answers ----

int rokan_aws_mqtt_dev_set_attr_response() {
  JsonPtr o = make_object();
  if (!o) return -1;
  // Built here and not through answer(), so set-up mode does not refuse it, and "command_type"
  // comes before the identity fields.
  rokan_json_set_string(o.get(), "command_type", "request_ok");
  add_identity(o.get(), kAnswerOrder);
  rokan_json_set_int(o.get(), "statusCode", 200);
  rokan_json_set_string(o.get(), "errorMessage", " ");
  rokan_json_set_string(o.get(), "responseMessage", kSettingResponse);
  return finish_and_queue(o.get());
}

int rokan_aws_mqtt_dev_set_attr_error_response(const char* error_message) {
  JsonPtr o = make_object();
  if (!o) return -1;
  rokan_json_set_string(o.get(), "command_type", "request_error");
  add_identity(o.get(), kAnswerOrder);
  rokan_json_set_int(o.get(), "statusCode", 400);
  rokan_json_set_string(o.get(), "errorMessage", error_message != nullptr ? error_message : "");
  rokan_json_set_string(o.get(), "responseMessage", kSettingResponse);
  return finish_and_queue(o.get());
}

// These wrappers queue the same answer as the matching handler, without parsing a command or
// starting an action.
int rokan_aws_mqtt_dev_video_hd_request_response() { return answer(kVideoHdAnswer); }
int rokan_aws_mqtt_dev_module_update_response() { return answer(kModuleUpdateAnswer); }
int rokan_aws_mqtt_dev_fw_update_response() { return answer(kFwUpdateAnswer); }
int rokan_aws_mqtt_dev_delay_shutdown_response() { return answer(kDelayShutdownAnswer); }
int rokan_aws_mqtt_dev_get_pic_response() { return answer(kGetPicAnswer); }
int rokan_aws_mqtt_dev_get_video_response() { return answer(kGetVideoAnswer); }
int rokan_aws_mqtt_dev_format_sdcard_response() { return answer(kFormatAnswer); }
int rokan_aws_mqtt_dev_reset_to_factory_response() { return answer(kResetAnswer); }
int rokan_aws_mqtt_dev_reboot_camera_response() { return answer(kRebootAnswer); }
int rokan_aws_mqtt_dev_daily_report_response() { return answer(kDailyReportAnswer); }
int rokan_aws_mqtt_dev_gps_search_response() { return answer(kGpsAnswer); }
int rokan_aws_mqtt_dev_set_password_response() { return answer(kPasswordAnswer); }

// ---- handlers ----

int rokan_aws_mqtt_set_attr_cb(const char* payload, int length, int /*flag*/) {
  ret_val_if_fail(payload != nullptr, -1);
  JsonPtr root = parse(payload, length);
  if (!root) return -2;
  cJSON* changed = rokan_json_get_object(root.get(), "changed_settings");
  if (changed == nullptr) {
    ROKAN_LOGE("set attr object is null");
    return -1;
  }
  const int count = cJSON_GetArraySize(changed);
  ROKAN_LOGI("set attr cnt = %d", count);
  // An empty object counts as success and is answered without consulting the application.
  if (count == 0) return rokan_aws_mqtt_dev_set_attr_response();

  for (cJSON* item = changed->child; item != nullptr; item = item->next) {
    // Key and type are logged but not the value, which keeps setting contents out of the log.
    ROKAN_LOGI("pelto_internal_attr_check attr type: %d, attr key: %s, ", item->type, item->string ? item->string : "");
  }
  // The error text names every refused key, as far as its buffer has room.
  char error[kErrorMessageSize] = {};
  // One refusal rejects the whole set: the error answer goes out and nothing is applied.
  if (pelto::app::check_settings(changed, error, sizeof error) != 0) {
    ROKAN_LOGE("set attr error : %s", error);
    return rokan_aws_mqtt_dev_set_attr_error_response(error);
  }
  // Queued before the settings are applied, so it precedes anything that applying them may send.
  // Its result is not checked; the settings are applied even if the answer could not be queued.
  rokan_aws_mqtt_dev_set_attr_response();
  for (cJSON* item = changed->child; item != nullptr; item = item->next) {
    ROKAN_LOGI("pelto_internal_attr_mgr attr type: %d, attr key: %s, ", item->type, item->string ? item->string : "");
  }
  pelto::app::apply_settings(changed);
  return 0;
}

int rokan_aws_mqtt_video_hd_request_cb(const char* payload, int length, int /*flag*/) {
  ret_val_if_fail(payload != nullptr, -1);
  JsonPtr root = parse(payload, length);
  if (!root) return -2;
  const std::string text(payload, static_cast<size_t>(length));
  pelto::app::run_action(pelto::app::Action::video_hd_request, text.c_str());
  // The action receives the whole payload as text; here the two lists supply the logged counts and
  // decide whether to answer. If either is absent the result is -1 and no answer is queued.
  const cJSON* pics = rokan_json_get_obj(root.get(), "pic_request");
  const cJSON* videos = rokan_json_get_obj(root.get(), "video_request");
  if (pics == nullptr || videos == nullptr) {
    ROKAN_LOGE("set attr object is null");
    return -1;
  }
  ROKAN_LOGI("pic_request entries: %d, video_request entries: %d", cJSON_GetArraySize(pics), cJSON_GetArraySize(videos));
  return answer(kVideoHdAnswer);
}

int rokan_aws_mqtt_module_update_cb(const char* p, int n, int) {
  return action_then_answer(p, n, pelto::app::Action::module_update, kModuleUpdateAnswer);
}
int rokan_aws_mqtt_fw_update_cb(const char* p, int n, int) {
  return action_then_answer(p, n, pelto::app::Action::fw_update, kFwUpdateAnswer);
}
int rokan_aws_mqtt_delay_shutdown_cb(const char* p, int n, int) {
  return action_then_answer(p, n, pelto::app::Action::delay_shutdown, kDelayShutdownAnswer);
}
int rokan_aws_mqtt_get_pic_cb(const char* p, int n, int) {
  return action_then_answer(p, n, pelto::app::Action::get_pic, kGetPicAnswer);
}
int rokan_aws_mqtt_get_video_cb(const char* p, int n, int) {
  // Reached through the command name "actionshot", not "get_video".
  return action_then_answer(p, n, pelto::app::Action::get_video, kGetVideoAnswer);
}
int rokan_aws_mqtt_format_sdcard_cb(const char* p, int n, int) {
  return action_then_answer(p, n, pelto::app::Action::format_sdcard, kFormatAnswer);
}
int rokan_aws_mqtt_reset_to_factory_cb(const char* p, int n, int) {
  return action_then_answer(p, n, pelto::app::Action::reset_to_factory, kResetAnswer);
}
int rokan_aws_mqtt_reboot_camera_cb(const char* p, int n, int) {
  return action_then_answer(p, n, pelto::app::Action::reboot_camera, kRebootAnswer);
}
int rokan_aws_mqtt_daily_report_cb(const char* p, int n, int) { return answer_only(p, n, kDailyReportAnswer); }
int rokan_aws_mqtt_gps_search_cb(const char* p, int n, int) { return answer_only(p, n, kGpsAnswer); }
int rokan_aws_mqtt_set_password_cb(const char* p, int n, int) { return answer_only(p, n, kPasswordAnswer); }

int rokan_aws_mqtt_request_error_cb(const char* payload, int length, int /*flag*/) {
  ret_val_if_fail(payload != nullptr, -1);
  JsonPtr root = parse(payload, length);
  if (!root) return -2;
  const cJSON* message = rokan_json_get_obj(root.get(), "message");
  if (message == nullptr) {
    ROKAN_LOGE("request_error object is null");
    return -1;
  }
  // A "message" that is not text is ignored with 0, whereas a missing one gives -1.
  if (!cJSON_IsString(message) || message->valuestring == nullptr) return 0;
  static constexpr std::pair<std::string_view, int> kStates[] = {
      {"unregistered IMEI", 6}, {"unassociated IMEI", 3}, {"other error message", 7}};
  for (const auto& [text, state] : kStates) {
    // The whole text must match: "unassociated IMEI" notifies state 3. "other error message" is a
    // literal as well, not a catch-all, so an unlisted text changes no state.
    if (text == message->valuestring) pelto::app::notify_state(state);
  }
  return 0;
}

int rokan_aws_mqtt_request_ok_cb(const char* payload, int /*length*/, int /*flag*/) {
  ret_val_if_fail(payload != nullptr, -1);
  // The payload is not parsed: the command name alone is enough to report state 1.
  pelto::app::notify_state(1);
  return 0;
}
