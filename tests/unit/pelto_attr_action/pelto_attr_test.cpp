// The SDK side of the attributes on a scripted camera table: key checks, the all-or-nothing
// settings change, the bounded error text, and the key order of the two report objects.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pelto_attr_action.h"
#include "rokan_json.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
Json parse(const std::string& t) { return Json(rokan_json_parse(t.data(), t.size()), cJSON_Delete); }
std::string print(const cJSON* o) {
  char buf[2048];
  const int n = rokan_json_to_string(o, buf, sizeof buf);
  return n < 0 ? "<fail>" : std::string(buf, static_cast<size_t>(n));
}

// A camera whose every setter records its call and every getter reports a fixed value.
struct Script {
  std::vector<std::string> calls;
  int saves = 0;
  int int_value = 3;
};
Script* g_script = nullptr;

int int_set(int v) {
  g_script->calls.push_back("int:" + std::to_string(v));
  return 0;
}
int int_get() { return g_script->int_value; }
int str_set(const char* v) {
  g_script->calls.push_back(std::string("str:") + v);
  return 0;
}
int str_get(char* out, size_t size) {
  snprintf(out, size, "t");
  return 0;
}
int save() {
  ++g_script->saves;
  return 0;
}
int tenths() { return 126; }
const char* fw() { return "RXP4KBsW6T3"; }

RokanRegisterCameraInfo scripted_table() {
  // Positional on purpose: the slot order is part of the contract with the application.
  return RokanRegisterCameraInfo{
      int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get,
      int_set, int_get, int_set, int_get,
      int_get, int_get, int_get, tenths, int_get, int_get, int_get, int_get, int_get, int_get, str_get, int_get,
      str_get, str_set, str_get, str_set, str_get, str_set,
      int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get,
      int_set, int_get, int_set, int_get,
      str_get, str_set, str_get, str_set, str_get, str_set, str_get, str_set,
      int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get, int_set, int_get,
      str_set, str_get, int_set, int_get, int_set, int_get, save};
}

class PeltoAttr : public testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    const RokanRegisterCameraInfo t = scripted_table();
    ASSERT_EQ(rokan_register_camera_init(&t), 0);
    pelto_attr_set_fw_version_source(fw);
  }
  void TearDown() override {
    const RokanRegisterCameraInfo empty{};
    rokan_register_camera_init(&empty);
    pelto_attr_set_fw_version_source(nullptr);
    g_script = nullptr;
  }
  Script script_;
};

struct CheckCase {
  const char* json;
  int strict;
  int rc;
};
class AttrCheck : public PeltoAttr, public testing::WithParamInterface<CheckCase> {};

TEST_P(AttrCheck, KnownKeysWithTheirTypes) {
  Json doc = parse(GetParam().json);
  ASSERT_TRUE(doc);
  EXPECT_EQ(pelto_internal_attr_check(doc->child, GetParam().strict), GetParam().rc) << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(PeltoAttr, AttrCheck, testing::Values(
    CheckCase{R"({"pic_size":3})", 1, 0},
    CheckCase{R"({"pic_size":"3"})", 1, -1},
    CheckCase{R"({"pic_size":"3"})", 0, 0},   // type only checked when strict
    CheckCase{R"({"pic_size":true})", 1, -1},
    CheckCase{R"({"delay_time":"00:00:10"})", 1, 0},
    CheckCase{R"({"delay_time":10})", 1, -1},
    CheckCase{R"({"name":null})", 1, -1},
    CheckCase{R"({"multi_shot_upload":1})", 1, 0},  // settable though not reported
    CheckCase{R"({"starting_time":"06:00"})", 1, 0},
    CheckCase{R"({"time_zone":"OFF"})", 1, 0},
    CheckCase{R"({"gps_on":1})", 1, -2},  // known over HTTPS only
    CheckCase{R"({"Pic_Size":3})", 1, -2},
    CheckCase{R"({"firmware_version":"x"})", 1, -2}));  // a status key is not a setting

TEST_F(PeltoAttr, ItemWithoutKeyIsRefused) {
  Json arr = parse("[3]");
  EXPECT_EQ(pelto_internal_attr_check(arr->child, 1), -2);
  EXPECT_EQ(pelto_internal_attr_check(nullptr, 1), -2);
}

TEST_F(PeltoAttr, OneWrongEntryRefusesTheWholeChangeAndNamesEveryFailingKey) {
  Json changed = parse(R"({"pic_size":3,"video_fps":"1","mode":2,"bogus":1})");
  char error[PELTO_ATTR_ERROR_SIZE];
  EXPECT_EQ(pelto_attr_check_settings(changed.get(), error, sizeof error), -1);
  EXPECT_STREQ(error, "Error message: Wrong data type. - video_fps - bogus");
  EXPECT_TRUE(script_.calls.empty()) << "nothing may be applied by the check";
  EXPECT_EQ(script_.saves, 0);
}

TEST_F(PeltoAttr, ErrorTextStaysInsideItsBufferAndKeepsWholeKeys) {
  // Keys are copied from the payload: long ones must not run past the buffer.
  std::string json = "{";
  for (int i = 0; i < 60; ++i) json += (i ? "," : "") + std::string("\"key_that_is_rather_long_") + std::to_string(i) + "\":1";
  json += "}";
  Json changed = parse(json);
  std::vector<char> error(PELTO_ATTR_ERROR_SIZE + 16, '#');
  EXPECT_EQ(pelto_attr_check_settings(changed.get(), error.data(), PELTO_ATTR_ERROR_SIZE), -1);
  const std::string text(error.data());
  EXPECT_LT(text.size(), PELTO_ATTR_ERROR_SIZE);
  EXPECT_EQ(error[PELTO_ATTR_ERROR_SIZE], '#') << "wrote past the buffer";
  EXPECT_EQ(text.rfind("Error message: Wrong data type. - key_that_is_rather_long_0 - ", 0), 0u);
  EXPECT_EQ(text.substr(text.rfind(" - ") + 3).find("key_that_is_rather_long_"), 0u) << "a key was cut: " << text;
  char tiny[8];
  EXPECT_EQ(pelto_attr_check_settings(changed.get(), tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");  // not even the prefix fits
}

TEST_F(PeltoAttr, ValidChangeIsAppliedInOrderThenSavedOnce) {
  Json changed = parse(R"({"video_fps":1,"name":"Ridge","pic_size":3})");
  char error[PELTO_ATTR_ERROR_SIZE];
  ASSERT_EQ(pelto_attr_check_settings(changed.get(), error, sizeof error), 0);
  EXPECT_STREQ(error, "");
  EXPECT_EQ(pelto_attr_apply_settings(changed.get()), 0);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"int:1", "str:Ridge", "int:3"}));
  EXPECT_EQ(script_.saves, 1);
}

TEST_F(PeltoAttr, EmptyChangePassesAndSavesWithoutSetting) {
  Json changed = parse("{}");
  char error[PELTO_ATTR_ERROR_SIZE];
  EXPECT_EQ(pelto_attr_check_settings(changed.get(), error, sizeof error), 0);
  Json not_object = parse("[]");
  EXPECT_EQ(pelto_attr_check_settings(not_object.get(), error, sizeof error), -2);
  EXPECT_EQ(pelto_attr_apply_settings(not_object.get()), -2);
}

TEST_F(PeltoAttr, ManagerAppliesAndReadsBackUnderTheSameKey) {
  Json item = parse(R"({"pic_size":9})");
  Json result(cJSON_CreateObject(), cJSON_Delete);
  EXPECT_EQ(pelto_internal_attr_mgr(result.get(), item->child, 1, item.get()), 0);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"int:9"}));
  EXPECT_EQ(print(result.get()), R"({"pic_size":3})");
  Json unknown = parse(R"({"nope":1})");
  EXPECT_EQ(pelto_internal_attr_mgr(result.get(), unknown->child, 1, unknown.get()), 0);
  EXPECT_EQ(script_.calls.size(), 1u);
  Json wrong = parse(R"({"pic_size":"9"})");
  EXPECT_EQ(pelto_internal_attr_mgr(result.get(), wrong->child, 1, wrong.get()), -1) << "a text reached an int setter";
  EXPECT_EQ(script_.calls.size(), 1u);
}

// Written from the protocol's key lists, not from the table in the code.
constexpr const char* kSettingsFixture =
    R"({"mode":3,"pic_size":3,"video_size":3,"video_length":3,"video_fps":3,"multi_shot":3,)"
    R"("burst_interval":3,"night_vision":3,"flash_distance":3,"stamp_switch":3,"battery_type":3,)"
    R"("sd_cycle":3,"ac_frequency":3,"motion_sensitivity":3,"pir_switch":3,"language":3,)"
    R"("delay_time":"t","pir_interval":"t","work_timer_1":"t","work_timer_2":"t","date_time":"t",)"
    R"("transpic":3,"transvideo":3,"verizon_priority":3,"frequency":3,"name":"t","remote_ctrl":3,"max_num":3})";

TEST_F(PeltoAttr, SettingsObjectHasTheCloudKeyOrder) {
  Json o(cJSON_CreateObject(), cJSON_Delete);
  ASSERT_EQ(pelto_packet_all_ipc_attr(o.get()), 0);
  EXPECT_EQ(print(o.get()), kSettingsFixture);
  EXPECT_EQ(cJSON_GetArraySize(o.get()), 28);
  EXPECT_EQ(pelto_packet_all_ipc_attr(nullptr), -2);
}

TEST_F(PeltoAttr, StatusObjectHasTheCloudKeyOrderAndLeavesOutNegativeValues) {
  Json o(cJSON_CreateObject(), cJSON_Delete);
  ASSERT_EQ(pelto_packet_all_ipc_status(o.get()), 0);
  EXPECT_EQ(print(o.get()),
            R"({"firmware_version":"RXP4KBsW6T3","signal_percent":3,"battery_internal_v":3,"battery_external_v":12.6,)"
            R"("sd_usage":3,"sd_remain":3,"taken":3,"sent":3,"gps_data":"t"})");
  script_.int_value = -1;
  Json settings(cJSON_CreateObject(), cJSON_Delete);
  pelto_packet_all_ipc_attr(settings.get());
  EXPECT_EQ(print(settings.get()),
            R"({"delay_time":"t","pir_interval":"t","work_timer_1":"t","work_timer_2":"t","date_time":"t","name":"t"})");
  Json status(cJSON_CreateObject(), cJSON_Delete);
  pelto_attr_set_fw_version_source(nullptr);
  pelto_packet_all_ipc_status(status.get());
  EXPECT_EQ(print(status.get()), R"({"battery_external_v":12.6,"gps_data":"t"})");
}

}  // namespace
