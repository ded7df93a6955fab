// The device service's requests and answers: the address lookup at the web server, the
// log-in, the file-result report, the configuration sync and the binary disconnection notice
// of the alive server. Builders write a packet; parsers read an answer text into the answer
// record, the session, the requested-files list and the parameter blocks. Every copy from an
// answer is bounded by its field; text that later becomes an AT argument or a path is checked
// where it is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rk_acm_records.h"
#include "rk_http_common.h"

// One exchange's buffer: request or answer text and its length.
inline constexpr size_t kRkAcmPacketSize = 4096;
struct RkAcmPacket {
  char data[kRkAcmPacketSize];
  int32_t length;
};

// Error codes of the device service.
inline constexpr int kAcmWebServerFailed = 0x410;
inline constexpr int kAcmSendFailed = 0x411;
inline constexpr int kAcmRedirect = 0x60F;
inline constexpr int kAcmHttpStatus = 0x610;
inline constexpr int kAcmNotJson = 0x612;

inline constexpr size_t kRkNoticeSize = 33;

namespace rk::acm {

// Facts of this wake-up the requests carry that other components own.
struct DeviceFacts {
  std::string rkVersion;    // software version (or the console's temporary one)
  std::string mcuVersion;   // "%d.%d.%d"
  int sdCapacityMb = 0;
  int sdFreeMb = 0;
  int sdPic = 0;
  int signalLevel = 0;      // 0..4 of the modem layer
  int battery = 0;
  int loginType = 0;        // power-on type
};
void set_device_facts_source(std::function<DeviceFacts()> source);
DeviceFacts device_facts();

// Signal level as the service counts it: 4 -> 31, 3 -> 13, 2 -> 7, else the level.
int service_signal_strength(int level);

// A name from the service that may become a file name on the card: at least 12 characters,
// of which the last 12 are used; letters, digits, '.', '_' and '-' only, not "." or "..".
// Empty when refused.
std::string card_file_name(std::string_view server_text);

// Appends a requested file (both sources); false when the list is full or the name refused.
// log_type 0..3 names one of the card's log files instead of `name`.
bool subscription_append(uint32_t file_type, std::string_view name, std::optional<int> log_type);

// "host:port" of the alive server from a log-in answer; false when the text is not usable
// as a quoted AT argument or the port is not a number in 1..65535.
bool parse_alive_address(std::string_view text, std::string& host, uint16_t& port);

// GPS text of the sync request from the stored latitude (ddmm.mmmmH) and longitude
// (dddmm.mmmmH); empty when they do not have that form.
std::string sync_gps_text(std::string_view latitude, std::string_view longitude);

// The HTTP status check and body start of an answer: 0 with the body, else the code.
int answer_body(std::string_view text, std::string_view& body);

}  // namespace rk::acm

int rk_net_packetgrouping_login(RkAcmPacket* packet, RkNetTask* task);
int rk_net_packetgrouping_fileresult(RkAcmPacket* packet, RkHttpStatistics* statistics, RkThumbReportList* reportList);
int rk_net_packetgrouping_sync(RkAcmPacket* packet, RkNetTask* task);
int rk_net_packetgrouping_disconnection(RkAcmPacket* packet, int flag);
// The web server's address request (no body).
int rk_net_packetgrouping_address(RkAcmPacket* packet, const RkHttpStatistics* statistics);

int rk_net_packetanalysis_login(const char* text, RkNetTask* task);
int rk_net_packetanalysis_fileresult(const char* text);
int rk_net_packetanalysis_sync(const char* text, RkNetTask* task);
int rk_net_packetanalysis_address(const char* text);

// GprsMode from the report schedule (flag and interval) of the customer block.
int rk_customer_remotecontrol_analysis(RkHttpCustomerParam* customer);

// Name of a service error code ("RK_DEV_NOT_EXIST\n", ...).
const char* rk_acm_errcode_name(int code);

// Service time of the last log-in (local time of the camera), and whether one was parsed.
int rk_server_time_get(RkHttpTime* out);
