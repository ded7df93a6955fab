// The cloud message protocol as the cloud sees it: answers to each command (normal and
// set-up mode), setting changes checked before anything is applied, reports, the message
// counter, repeats of a command, the queues' limits. The application tables are fakes that
// record what the protocol asked of them; messages are read back from the send callback and
// compared key by key with texts written out here.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelto_attr_action.h"
#include "pelto_msg_queue.h"
#include "pelto_protocol.h"
#include "rokan_certificate.h"
#include "rokan_log.h"

namespace {

using namespace std::chrono_literals;

// ---- the application side, as fakes ----

// The SDK's worker threads call these while the test reads them: atomics for the numbers,
// the mutex for the lists.
struct FakeApp {
  std::mutex m;
  std::atomic<int> poweron_type{4};
  std::atomic<int> pic_size{1};  // cloud value held by the fake camera
  std::atomic<int> video_fps{2};
  std::atomic<int> saves{0};
  std::atomic<int> set_calls{0};
  // One entry per call, as slot number, colon and payload, so both the slot called and the order
  // of calls can be checked.
  std::vector<std::string> actions;
  std::vector<int> states;
  // Counts the "need read" notifications, which are expected for commands but not for the cloud's
  // own replies.
  std::atomic<int> notified_command{0};
};
FakeApp g_app;

int get_type() { return g_app.poweron_type; }
// Counts the call as well as storing the value: a refused change is proved by set_calls staying at
// 0, which also catches a setter called with the value already held.
int set_pic(int v) { ++g_app.set_calls; g_app.pic_size = v; return 0; }
int get_pic() { return g_app.pic_size; }
int set_fps(int v) { ++g_app.set_calls; g_app.video_fps = v; return 0; }
int get_fps() { return g_app.video_fps; }
int save() { ++g_app.saves; return 0; }
int get_rc() { return 1; }

// The callback receives nothing but the payload, so it could not tell which slot it was called
// through. Each N makes a separate function with its own address, and N becomes the slot's number
// in the records.
template <int N>
int action(const char* payload) {
  std::lock_guard<std::mutex> l(g_app.m);
  // A null payload is recorded as empty text, so slot 4 called with null gives "4:".
  g_app.actions.push_back(std::to_string(N) + ":" + (payload ? payload : ""));
  return 0;
}
int need_read() { ++g_app.notified_command; return 0; }
void state(int s) {
  std::lock_guard<std::mutex> l(g_app.m);
  g_app.states.push_back(s);
}

// ---- what left the camera ----

struct Sent {
  // The mutex guards the list, and the condition variable wakes a test waiting in sent() as soon
  // as a message is added.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> messages;
};
Sent g_sent;

int capture(const char* payload, int length) {
  std::lock_guard<std::mutex> l(g_sent.m);
  // Copies exactly length bytes, so the text stays valid after the callback returns and does not
  // depend on a terminating NUL.
  g_sent.messages.emplace_back(payload, static_cast<size_t>(length));
  g_sent.cv.notify_all();
  return 0;
}

// Owns the parsed tree and frees it in the destructor. Do not copy one: the copy would hold the
// same pointer and free it a second time.
struct Json {
  cJSON* p;
  // Text that does not parse leaves p null. The accessors cope with that, so a message that never
  // came shows up as failed comparisons and not as a crash.
  explicit Json(const std::string& text) : p(cJSON_Parse(text.c_str())) {}
  ~Json() { cJSON_Delete(p); }
  // Walks the children in the order they stand in the text. Comparing the whole list therefore
  // checks the order of the keys, and that there are no extra ones.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (cJSON* c = p ? p->child : nullptr; c; c = c->next) out.emplace_back(c->string);
    return out;
  }
  // A value of another type counts as absent too, so a number sent where a string belongs fails
  // the comparison.
  std::string str(const char* k) const {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(p, k);
    return cJSON_IsString(v) ? v->valuestring : "<absent>";
  }
  // -999 marks a missing or non-numeric value; none of the tests expects it as a real number.
  int num(const char* k) const {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(p, k);
    return cJSON_IsNumber(v) ? v->valueint : -999;
  }
  bool has(const char* k) const { return cJSON_GetObjectItemCaseSensitive(p, k) != nullptr; }
};

class ProtocolTest : public ::testing::Test {
 protected:
  // The records are cleared first, then the tables and the identity are registered, and the
  // protocol is started last, so that its threads find everything in place.
  void SetUp() override {
    rokan_log_init(ROKAN_LOG_WARN, 1);
    {
      std::lock_guard<std::mutex> l(g_app.m);
      g_app.poweron_type = 4;
      g_app.pic_size = 1;
      g_app.video_fps = 2;
      // Assigning to an atomic returns the plain value, so the chain hands 0 from right to left
      // and stores it in each of the three.
      g_app.saves = g_app.set_calls = g_app.notified_command = 0;
      g_app.actions.clear();
      g_app.states.clear();
    }
    {
      std::lock_guard<std::mutex> l(g_sent.m);
      g_sent.messages.clear();
    }
    RokanRegisterCameraInfo cam{};
    cam.rokan_camera_get_poweron_type = get_type;
    cam.rokan_camera_set_upload_pic_size = set_pic;
    cam.rokan_camera_get_upload_pic_size = get_pic;
    cam.rokan_camera_set_video_fps = set_fps;
    cam.rokan_camera_get_video_fps = get_fps;
    cam.rokan_camera_get_settings_check_frequency = get_rc;
    cam.rokan_camera_save_settings = save;
    ASSERT_EQ(rokan_register_camera_init(&cam), 0);
    RokanRegisterGeneralSettingInfo gen{};
    // The numbers are the ones the answer table uses in its action column. Reboot is 10, so
    // comparisons have to use the whole number and not just its first digit.
    gen.rokan_general_video_hd_request = action<0>;
    gen.rokan_general_module_update = action<1>;
    gen.rokan_general_fw_update = action<2>;
    gen.rokan_general_delay_shutdown = action<3>;
    gen.rokan_general_get_pic = action<4>;
    gen.rokan_general_get_video = action<5>;
    gen.rokan_general_format_sdcard = action<6>;
    gen.rokan_general_reset_to_factory = action<7>;
    gen.rokan_general_reboot_camera = action<10>;
    gen.rokan_general_mqtt_need_read_notify_app = need_read;
    gen.rokan_general_mqtt_notify_state_to_app = state;
    ASSERT_EQ(rokan_register_general_setting_init(&gen), 0);

    RokanCertificateInfo id{};
    std::strcpy(id.endpoint, "localhost");
    // The prefix comes back as "model" in the messages, and the imei and iccid below under their
    // own names.
    std::strcpy(id.thing_prefix, "ka7");
    std::strcpy(id.imei, "866123045678901");
    std::strcpy(id.iccid, "89014103211118510720");
    ASSERT_EQ(rokan_certificate_init(&id), 0);
    ASSERT_EQ(rokan_aws_mqtt_command_init(capture), 0);
  }
  // Has to pair with the start in SetUp: a second start without it is refused with -2, which would
  // fail the next test's SetUp.
  void TearDown() override { rokan_aws_mqtt_command_deinit(); }

  // Hands over the length explicitly, and the result is only that of receiving. The answer comes
  // later through capture, so tests fetch it with sent() or settle().
  static int receive(const std::string& text) {
    return rokan_aws_command_recv_for_parse(text.data(), static_cast<int>(text.size()), 0);
  }
  // The n-th message the camera sent, waiting for it.
  static std::string sent(size_t n) {
    std::unique_lock<std::mutex> l(g_sent.m);
    // The wait releases the lock so that capture can add messages, and the predicate also covers
    // one that arrived before the wait began. After 3 s without it the result is an empty string,
    // which parses to nothing.
    g_sent.cv.wait_for(l, 3s, [&] { return g_sent.messages.size() > n; });
    return g_sent.messages.size() > n ? g_sent.messages[n] : std::string();
  }
  // Everything sent once the queues have been quiet for a moment.
  static std::vector<std::string> settle() {
    // A fixed pause, so an empty result means that nothing was sent within 150 ms. Tests also call
    // it only for the pause, to let work that follows an answer finish.
    std::this_thread::sleep_for(150ms);
    std::lock_guard<std::mutex> l(g_sent.m);
    return g_sent.messages;
  }
};

// ---- answers ----

struct AnswerCase {
  const char* name;
  const char* command;
  int poweron_type;
  const char* command_type;   // of the answer
  int status;
  const char* error_message;
  const char* response;       // nullptr: no "responseMessage"
  int action;                 // general slot called, -1 none
};

// Compared as a whole with errorMessage, so a change of wording on the protocol side has to be
// made here too.
const char* kSetup = "Set up mode only accepts setting_change and rejects other remote operations.";

class AnswerTest : public ProtocolTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, AnswersWithTheTextsOfTheCommandTable) {
  const AnswerCase& c = GetParam();
  g_app.poweron_type = c.poweron_type;
  // The command carries msg_id 7 so that an answer echoing it could be told from one with the
  // camera's own number.
  ASSERT_EQ(receive(std::string(R"({"command_type":")") + c.command + R"(","msg_id":7})"), 0);
  const Json a(sent(0));
  ASSERT_NE(a.p, nullptr);
  std::vector<std::string> keys = {"iccid", "model", "imei", "command_type", "statusCode", "errorMessage"};
  // The optional key goes in before msg_id, because msg_id is expected to close the message.
  // Without a response the key has to be missing, not empty.
  if (c.response) keys.push_back("responseMessage");
  keys.push_back("msg_id");
  EXPECT_EQ(a.keys(), keys);
  EXPECT_EQ(a.str("command_type"), c.command_type);
  EXPECT_EQ(a.num("statusCode"), c.status);
  EXPECT_EQ(a.str("errorMessage"), c.error_message);
  if (c.response) {
    EXPECT_EQ(a.str("responseMessage"), c.response);
  }
  EXPECT_EQ(a.str("imei"), "866123045678901");
  EXPECT_EQ(a.str("model"), "ka7");
  // The camera numbers its own messages from 1 after a start; the 7 of the command is not used.
  EXPECT_EQ(a.num("msg_id"), 1);
  // There is no settle() before this, so the checks rely on the action having been called by the
  // time the answer is out.
  std::lock_guard<std::mutex> l(g_app.m);
  if (c.action >= 0) {
    ASSERT_EQ(g_app.actions.size(), 1u);
    // Compares everything before the colon, so an entry for slot 10 cannot pass as slot 1.
    EXPECT_EQ(g_app.actions[0].substr(0, g_app.actions[0].find(':')), std::to_string(c.action));
  } else {
    EXPECT_TRUE(g_app.actions.empty());
  }
  // Expected once in every row, including commands that are refused and those that call no slot.
  EXPECT_EQ(g_app.notified_command.load(), 1);
}

// Some rows are easy to misread: get_pic in set-up mode is answered with 400, yet slot 4 is still
// called. delay_shutdown is accepted in that mode. actionshot is answered as get_video, and
// get_gps and daily_report are refused with a blank error text in normal mode.
INSTANTIATE_TEST_SUITE_P(
    Commands, AnswerTest,
    ::testing::Values(
        AnswerCase{"get_pic", "get_pic", 4, "request_ok", 200, " ", "get_pic  response", 4},
        AnswerCase{"get_pic_setup", "get_pic", 1, "request_error", 400, kSetup, nullptr, 4},
        AnswerCase{"delay_shutdown_setup", "delay_shutdown", 1, "request_ok", 200, " ", "delay_shutdown  response", 3},
        AnswerCase{"actionshot", "actionshot", 5, "request_ok", 200, " ", "get_video  response", 5},
        AnswerCase{"format", "format", 4, "request_ok", 200, " ", "format response", 6},
        AnswerCase{"reset", "reset", 4, "request_ok", 200, " ", "reset response", 7},
        AnswerCase{"reboot", "reboot", 4, "request_ok", 200, " ", "reboot response", 10},
        AnswerCase{"module_update", "module_update", 4, "request_ok", 200, " ", "module_update  response", 1},
        AnswerCase{"fw_update", "fw_update", 4, "request_ok", 200, " ", "fw_update  response", 2},
        AnswerCase{"get_gps", "get_gps", 4, "request_error", 400, " ", "gps_search response", -1},
        AnswerCase{"daily_report", "daily_report", 4, "request_error", 400, " ", "daily_report response", -1},
        AnswerCase{"password_setup", "password", 1, "request_error", 400, kSetup, nullptr, -1}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- setting changes ----

TEST_F(ProtocolTest, SettingChangeIsAnsweredThenAppliedAndSaved) {
  receive(R"({"command_type":"setting_changed","changed_settings":{"pic_size":3,"video_fps":1}})");
  const Json a(sent(0));
  // Here command_type stands first, unlike the answers to the other commands, where it follows the
  // imei.
  EXPECT_EQ(a.keys(), (std::vector<std::string>{"command_type", "iccid", "model", "imei", "statusCode", "errorMessage",
                                                "responseMessage", "msg_id"}));
  EXPECT_EQ(a.str("command_type"), "request_ok");
  EXPECT_EQ(a.str("responseMessage"), "setting_changed  response");
  // The answer leaves before the settings are applied, so having received it is not enough to
  // check them.
  settle();
  EXPECT_EQ(g_app.pic_size.load(), 3);
  EXPECT_EQ(g_app.video_fps.load(), 1);
  // Two settings were changed but saved once: the save belongs to the whole change, not to each
  // key.
  EXPECT_EQ(g_app.saves.load(), 1);
}

TEST_F(ProtocolTest, OneWrongTypeRefusesTheWholeChangeNamingTheKey) {
  // The valid video_fps comes before the faulty pic_size on purpose. If settings were applied
  // while being checked, set_calls would already be 1 when the string "3" was refused.
  receive(R"({"command_type":"setting_changed","changed_settings":{"video_fps":1,"pic_size":"3"}})");
  const Json a(sent(0));
  EXPECT_EQ(a.str("command_type"), "request_error");
  EXPECT_EQ(a.num("statusCode"), 400);
  EXPECT_EQ(a.str("errorMessage"), "Error message: Wrong data type. - pic_size");
  EXPECT_EQ(a.str("responseMessage"), "setting_changed  response");
  settle();
  EXPECT_EQ(g_app.set_calls.load(), 0);
  EXPECT_EQ(g_app.saves.load(), 0);
}

TEST_F(ProtocolTest, EmptyChangeIsAcceptedAndChangesNothing) {
  // An empty object is still a valid change and gets request_ok. The next test leaves the object
  // out altogether, and then no answer is sent.
  receive(R"({"command_type":"setting_changed","changed_settings":{}})");
  EXPECT_EQ(Json(sent(0)).str("command_type"), "request_ok");
  settle();
  EXPECT_EQ(g_app.set_calls.load(), 0);
}

TEST_F(ProtocolTest, ChangeWithoutSettingsObjectGetsNoAnswer) {
  receive(R"({"command_type":"setting_changed"})");
  EXPECT_TRUE(settle().empty());
}

// ---- receiving ----

TEST_F(ProtocolTest, RedeliveredCommandIsTakenOnce) {
  const std::string cmd = R"({"command_type":"format","msg_id":42})";
  receive(cmd);
  receive(cmd);  // the broker's redelivery after a reconnection
  // A repeat is recognised by command and id together: with the same 42 this one is new, so three
  // receptions give two answers and one drop.
  receive(R"({"command_type":"reboot","msg_id":42})");  // another command with the same id
  const auto all = settle();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Json(all[0]).str("responseMessage"), "format response");
  EXPECT_EQ(Json(all[1]).str("responseMessage"), "reboot response");
  EXPECT_EQ(rokan_aws_mqtt_duplicates_dropped(), 1u);
}

TEST_F(ProtocolTest, PayloadIsReadOnlyToItsLength) {
  // No terminating NUL: what follows the payload must not be read as part of it.
  const std::string buffer = R"({"command_type":"get_pic"}garbage that is not JSON)";
  // The length ends at the closing brace. The string's own NUL comes only after the garbage, so a
  // parser that read up to the NUL would take in both.
  const int length = static_cast<int>(std::strlen(R"({"command_type":"get_pic"})"));
  EXPECT_EQ(rokan_aws_command_recv_for_parse(buffer.data(), length, 0), 0);
  EXPECT_EQ(Json(sent(0)).str("responseMessage"), "get_pic  response");
}

TEST_F(ProtocolTest, RefusesWhatIsNotACommand) {
  // The codes tell the stages apart: -1 for no payload, -2 for text that is not JSON, -3 for JSON
  // without a command_type. An unknown name is not an error of receiving, so it returns 0 and is
  // merely left unanswered.
  EXPECT_EQ(rokan_aws_command_recv_for_parse(nullptr, 3, 0), -1);
  EXPECT_EQ(receive("not json"), -2);
  EXPECT_EQ(receive(R"({"msg_id":1})"), -3);
  EXPECT_EQ(receive(R"({"command_type":"get_pic "})"), 0);  // not an exact name: dropped
  EXPECT_EQ(receive(R"({"command_type":"Get_pic"})"), 0);
  EXPECT_TRUE(settle().empty());
}

TEST_F(ProtocolTest, VideoRequestWithoutVideoListCallsTheActionButIsNotAnswered) {
  receive(R"({"command_type":"video_hd_request","pic_request":["E1000001.JPG"]})");
  EXPECT_TRUE(settle().empty());
  std::lock_guard<std::mutex> l(g_app.m);
  ASSERT_EQ(g_app.actions.size(), 1u);
  // rfind at position 0 tests the beginning only. The payload after the colon is left unchecked.
  EXPECT_EQ(g_app.actions[0].rfind("0:", 0), 0u);
}

TEST_F(ProtocolTest, CloudErrorsBecomeApplicationStates) {
  receive(R"({"command_type":"request_error","message":"unregistered IMEI"})");
  receive(R"({"command_type":"request_error","message":"unassociated IMEI"})");
  receive(R"({"command_type":"request_error","message":"other error message"})");
  receive(R"({"command_type":"request_error","message":"something else"})");
  receive(R"({"command_type":"request_ok"})");
  EXPECT_TRUE(settle().empty());
  std::lock_guard<std::mutex> l(g_app.m);
  // Five messages give four states in order of arrival: the three known error texts become 6, 3
  // and 7, "something else" gives none, and request_ok gives 1.
  EXPECT_EQ(g_app.states, (std::vector<int>{6, 3, 7, 1}));
  EXPECT_EQ(g_app.notified_command.load(), 0);
}

TEST_F(ProtocolTest, CommandsAreAnsweredInArrivalOrderWithConsecutiveIds) {
  receive(R"({"command_type":"get_gps"})");
  receive(R"({"command_type":"reboot"})");
  // Both commands are already handed over before the first answer is awaited, so the order seen
  // here is that of the queue and not of the test.
  const Json a(sent(0)), b(sent(1));
  EXPECT_EQ(a.str("responseMessage"), "gps_search response");
  EXPECT_EQ(b.str("responseMessage"), "reboot response");
  EXPECT_EQ(b.num("msg_id"), a.num("msg_id") + 1);
}

// ---- reports ----

TEST_F(ProtocolTest, BaseInformationHasNoCommandTypeAndSettingsOnlyInSetupOrReset) {
  ASSERT_EQ(rokan_aws_mqtt_dev_basic_info_report(0), 0);
  const Json ring(sent(0));
  EXPECT_EQ(ring.keys(), (std::vector<std::string>{"imei", "model", "iccid", "status", "msg_id"}));
  EXPECT_EQ(ring.num("msg_id"), 1);
  // Changed without restarting the protocol: the type is looked up when the report is built, so
  // the second report already carries camera_settings.
  g_app.poweron_type = 1;
  ASSERT_EQ(rokan_aws_mqtt_dev_basic_info_report(0), 0);
  const Json setup(sent(1));
  EXPECT_EQ(setup.keys(), (std::vector<std::string>{"imei", "model", "iccid", "status", "camera_settings", "msg_id"}));
  EXPECT_FALSE(setup.has("command_type"));
}

TEST_F(ProtocolTest, KeepAliveCarriesItsTypeAfterTheCommonKeys) {
  ASSERT_EQ(rokan_aws_mqtt_keep_alive_info_report(), 0);
  const Json k(sent(0));
  // command_type comes after the common keys and before msg_id, whereas the base information has
  // no such key at all.
  EXPECT_EQ(k.keys(), (std::vector<std::string>{"imei", "model", "iccid", "command_type", "msg_id"}));
  EXPECT_EQ(k.str("command_type"), "keep_alive");
}

TEST_F(ProtocolTest, MessagesOf2048BytesOrMoreAreNeverPublished) {
  const std::string small(2047, 'a'), big(2048, 'b');
  // Both calls return 0: the limit is applied after queuing and the caller is not told. The
  // oversized message goes first, so if it were published it would be found ahead of the small
  // one.
  ASSERT_EQ(rokan_publich_aws_mqtt_msg("ZP_ka7", big.data(), static_cast<int>(big.size())), 0);
  ASSERT_EQ(rokan_publich_aws_mqtt_msg("ZP_ka7", small.data(), static_cast<int>(small.size())), 0);
  const auto all = settle();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].size(), 2047u);
}

// Does not use the fixture, whose SetUp has already started the protocol. A start refused for lack
// of a callback leaves nothing behind, so the next one succeeds.
TEST(ProtocolLifecycle, StartsOnceAndNeedsACallback) {
  EXPECT_EQ(rokan_aws_mqtt_command_init(nullptr), -4);
  ASSERT_EQ(rokan_aws_mqtt_command_init(capture), 0);
  EXPECT_EQ(rokan_aws_mqtt_command_init(capture), -2);
  rokan_aws_mqtt_command_deinit();
  EXPECT_EQ(rokan_publich_aws_mqtt_msg("ZP_ka7", "{}", 2), -2);  // no send worker
}

// ---- the rings ----

TEST(MessageQueue, HoldsNineteenInOrderAndRefusesTheTwentieth) {
  mqtt_message_queue q;
  ASSERT_EQ(mqtt_message_queue_init(&q), 0);
  for (int i = 0; i < 19; ++i) {
    const std::string p = std::to_string(i);
    ASSERT_EQ(mqtt_message_enqueue(&q, "n", p.data(), static_cast<int>(p.size())), 0) << i;
  }
  // The refusal must not disturb what is queued, which the loop below checks by reading all 19
  // back in order.
  EXPECT_EQ(mqtt_message_enqueue(&q, "n", "x", 1), -3);
  mqtt_message_out out{};
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(mqtt_message_dequeue(&q, &out), 0);
    EXPECT_EQ(std::string(out.payload.get()), std::to_string(i));  // a terminated copy
  }
  // An empty queue answers -1 at once; the call does not wait for a message.
  EXPECT_EQ(mqtt_message_dequeue(&q, &out), -1);
  EXPECT_EQ(mqtt_message_enqueue(&q, "n", "x", 1), 0);  // room again after draining
}

TEST(MessageQueue, NamesAreCutAt127AndArgumentsChecked) {
  mqtt_message_queue q;
  mqtt_message_queue_init(&q);
  const std::string long_name(300, 'n');
  // A name that is too long is shortened, not refused: 300 characters go in with result 0 and 127
  // come out.
  ASSERT_EQ(mqtt_message_enqueue(&q, long_name.c_str(), "p", 1), 0);
  mqtt_message_out out{};
  ASSERT_EQ(mqtt_message_dequeue(&q, &out), 0);
  EXPECT_EQ(std::strlen(out.name), 127u);
  // A null name and a null payload are both refused with -1, while a full queue gives -3, so a
  // caller can tell a bad call from a lack of room.
  EXPECT_EQ(mqtt_message_enqueue(&q, nullptr, "p", 1), -1);
  EXPECT_EQ(mqtt_message_enqueue(&q, "n", nullptr, 1), -1);
}

}  // namespace
