// Remote names, upload addresses, time limits and the daily send limit: pure decisions over
// small inputs, with the rk_ functions as doors that fill the inputs from the parameter
// block, the statistics and the clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rk_clock.h"

namespace rk::transfer {

// "<IMEI>-<time>[-HD|-DC|-TH]" with the time laid out by the date style (2 day first,
// 1 month first, else year first). nullopt for an IMEI that is not alphanumeric or longer
// than 15 characters (it becomes part of an address).
std::optional<std::string> remote_prefix(std::string_view imei, const rk::platform::CivilTime& t, int date_style, int kind);

// The upload service base address is usable: "https://", no blanks or control characters,
// ending in '/', at most 200 characters.
bool valid_upload_base(std::string_view base);
// base + prefix + '-' + the 12-character file name; nullopt when any part is refused.
std::optional<std::string> upload_address(std::string_view base, std::string_view prefix, std::string_view file_name);

// Seconds allowed for one upload of a kind.
int upload_timeout_for(int kind);

// The daily limit decision.
struct SendLimitInput {
  int send_max_num = 0;      // 0 unlimited
  int day_count = 0;         // SendPicDayCnt
  int poweron_type = 0;
  bool send_pic_request = false;
  int pic_upon_daily_report = 0;
  int lower_level_power = 0;
  int low_power_alarm_sent = 0;
  int card_error = 0;
  int card_alarm_sent = 0;
};
// 0 may send, -1 limit reached.
int send_limit_decision(const SendLimitInput& in);

// Upload switch bits: bit 0 pictures, bit 1 videos.
bool upload_switch_allows(int upload_switch, int kind);

// Forgets the once-per-run date check (tests).
void reset_send_limit_day_check();

}  // namespace rk::transfer

// Remote base name of an upload into name (name_size bytes); 0 or 0xffff.
int rk_get_ftp_file_prefix(const void* param, char* name, size_t name_size, int kind);
int rk_file_send_timeout_get(int kind);
int rk_send_pic_num_check();
int rk_send_check();
