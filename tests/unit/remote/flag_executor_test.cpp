// The flag executor: which flagged request leads to which action, in which order, what
// waits for a running update, and what the flags are afterwards.
#include <gtest/gtest.h>

#include "remote_fixture.h"
#include "rk_flag_executor.h"

namespace {

using Events = std::vector<std::string>;

// Zero means not requested, so a case names just the flags it raises. The format member carries a
// kind, 1 or 2, where the other cases use a plain 1.
struct FlagSet {
  int batch = 0, sub_pic = 0, sub_video = 0, reset = 0, format = 0, reboot = 0, mod_reset = 0;
  int module_update = 0, fw_update = 0;
};

struct ExecCase {
  const char* name;
  FlagSet flags;
  int remote_control;
  // A nonzero value makes the send check refuse: the row with 1 records "send_check" twice and no
  // send after either of them.
  int send_check;
  int batch_result;
  Events actions;  // after "watchdog:5"
  int result;
  FlagSet after;  // the request flags left
};

// Writes all nine flags, zeros included, so a case states the complete starting state and not just
// its differences.
void raise(const FlagSet& f) {
  rk_need_batch_send_set_flag(f.batch);
  rk_subscribe_pic_set_flag(f.sub_pic);
  rk_subscribe_video_set_flag(f.sub_video);
  rk_camera_reset_set_flag(f.reset);
  rk_format_sd_set_flag(f.format);
  rk_camera_reboot_set_flag(f.reboot);
  rk_set_net_4g_mqtt_mod_need_reset_flag(f.mod_reset);
  rk_module_update_set_flag(f.module_update);
  rk_fw_update_set_flag(f.fw_update);
}

// Must cover the same flags as raise() and text(): a flag added to FlagSet but forgotten in one of
// the three would drop out of the comparison unnoticed.
FlagSet read_flags() {
  FlagSet f;
  f.batch = rk_need_batch_send();
  f.sub_pic = rk_subscribe_pic();
  f.sub_video = rk_subscribe_video();
  f.reset = rk_camera_reset();
  f.format = rk_format_sd();
  f.reboot = rk_camera_reboot();
  f.mod_reset = rk_get_net_4g_mqtt_mod_need_reset_flag();
  f.module_update = rk_module_update();
  f.fw_update = rk_fw_update();
  return f;
}

// FlagSet has no comparison operator, so states are compared as one line of text, which also makes
// a failed check print each flag by name. With one digit per flag the line is 72 characters, and
// snprintf would cut a longer one at the end of the buffer.
std::string text(const FlagSet& f) {
  char b[160];
  std::snprintf(b, sizeof b, "batch=%d pic=%d video=%d reset=%d format=%d reboot=%d modreset=%d module=%d fw=%d", f.batch,
                f.sub_pic, f.sub_video, f.reset, f.format, f.reboot, f.mod_reset, f.module_update, f.fw_update);
  return b;
}

class FlagExecutor : public rk::test::RemoteTest, public testing::WithParamInterface<ExecCase> {};

TEST_P(FlagExecutor, CarriesOutWhatIsFlagged) {
  const ExecCase& c = GetParam();
  // The fixture's hooks read these members when they are called, so setting them here works
  // although SetUp has already installed the environment.
  remote_control = c.remote_control;
  send_check_result = c.send_check;
  batch_result = c.batch_result;
  raise(c.flags);
  EXPECT_EQ(rk::remote::excute_sms_command(), c.result);
  // The watchdog is set first in every case, even with nothing flagged, so the table leaves it
  // out. Comparing the whole list checks the order and also that no further action was taken.
  Events expected{"watchdog:5"};
  expected.insert(expected.end(), c.actions.begin(), c.actions.end());
  EXPECT_EQ(events(), expected);
  // Flags that were carried out read 0 again, while subscriptions stay raised and a request held
  // back by an update is kept for a later run.
  EXPECT_EQ(text(read_flags()), text(c.after));
}

// Gives a braced designated initialiser a FlagSet to build; members that are not named keep their
// default 0.
FlagSet with(FlagSet f) { return f; }

// After the name, a row holds the flags raised, the three hook results, the expected actions, the
// return value and the flags left. The card hook gets the flag's kind less one: format 2 records
// "card_format:1" and format 1 records "card_format:0". A failed batch is reported in decimal, so
// 0x901 appears as 9 * 256 + 1 = 2305, and the end stamp is still sent before it. The last row
// fixes the order between requests, with the module path restarted before anything is sent and the
// reboot at the end.
const ExecCase kCases[] = {
    {"nothing", {}, 0, 0, 0, {}, 0, {}},
    {"batch", with({.batch = 1}), 0, 0, 0, {"stamp_start", "batch_send", "stamp_end"}, 0, {}},
    {"batch_fails_counted", with({.batch = 1}), 0, 0, 0x901,
     {"stamp_start", "batch_send", "stamp_end", "send_error:2305"}, 0, {}},
    {"subscribed_pictures_list_consumed_flag_stays", with({.sub_pic = 1}), 0, 0, 0,
     {"send_check", "subscribe_pic_send"}, 0, with({.sub_pic = 1})},
    {"subscribed_videos", with({.sub_video = 1}), 0, 0, 0, {"send_check", "subscribe_video_send"}, 0,
     with({.sub_video = 1})},
    {"subscribed_refused_by_send_check", with({.sub_pic = 1, .sub_video = 1}), 0, 1, 0,
     {"send_check", "send_check"}, 0, with({.sub_pic = 1, .sub_video = 1})},
    {"reset", with({.reset = 1}), 0, 0, 0, {"factory_reset"}, 0, {}},
    {"reset_waits_for_firmware_update", with({.reset = 1, .fw_update = 1}), 0, 0, 0, {}, 0,
     with({.reset = 1, .fw_update = 1})},
    {"format_kind_2_is_the_other_kind", with({.format = 2}), 0, 0, 0, {"card_format:1"}, 0, {}},
    {"format_kind_1_is_the_sd_card", with({.format = 1}), 0, 0, 0, {"card_format:0"}, 0, {}},
    {"format_waits_for_module_update", with({.format = 2, .module_update = 1}), 0, 0, 0, {}, 0,
     with({.format = 2, .module_update = 1})},
    {"reboot", with({.reboot = 1}), 0, 0, 0, {"reboot"}, 0, {}},
    {"reboot_refused_during_update_returns_its_state", with({.reboot = 1, .module_update = 1}), 0, 0, 0, {}, 1,
     with({.reboot = 1, .module_update = 1})},
    {"remote_control_on_restarts_the_module_path", with({.mod_reset = 1}), 1, 0, 0, {"mqtt_through_4g_init"}, 0, {}},
    {"remote_control_off_leaves_it", with({.mod_reset = 1}), 0, 0, 0, {}, 0, {}},
    {"all_in_order", with({.batch = 1, .sub_pic = 1, .sub_video = 1, .reset = 1, .format = 2, .reboot = 1, .mod_reset = 1}),
     1, 0, 0,
     {"mqtt_through_4g_init", "stamp_start", "batch_send", "stamp_end", "send_check", "subscribe_pic_send",
      "send_check", "subscribe_video_send", "factory_reset", "card_format:1", "reboot"},
     0, with({.sub_pic = 1, .sub_video = 1})},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Flags, FlagExecutor, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

class FormatStatistics : public rk::test::RemoteTest {};

TEST_F(FormatStatistics, SurviveASuccessfulFormat) {
  board.write("/tmp/.keep", "");
  board.write(rk::remote::kStatisticsOnCard, "stats-bytes");
  auto r = env();
  // Replaces the recording hook with one that also empties the statistics file. The bytes found
  // afterwards can then only come from a copy taken before the format and written back after it.
  r.card_format = [this](int kind) {
    record("card_format:" + std::to_string(kind));
    board.write(rk::remote::kStatisticsOnCard, "");  // the format empties the card
    return 0;
  };
  install(std::move(r));
  rk_format_sd_set_flag(2);
  rk::remote::excute_sms_command();
  EXPECT_EQ(board.read(rk::remote::kStatisticsOnCard), "stats-bytes");
  EXPECT_EQ(rk_format_sd(), 0);
}

TEST_F(FormatStatistics, AFailedFormatClearsTheFlagAndLeavesTheCardFile) {
  board.write(rk::remote::kStatisticsOnCard, "stats-bytes");
  // The fixture's own hook returns this failure without touching the card, so the file must read
  // exactly as it was written. The flag still drops to 0, which means a failed format is not tried
  // again on the next run.
  format_result = 1;
  rk_format_sd_set_flag(2);
  rk::remote::excute_sms_command();
  EXPECT_EQ(board.read(rk::remote::kStatisticsOnCard), "stats-bytes");
  EXPECT_EQ(rk_format_sd(), 0);
}

}  // namespace
