// The device service's requests and answers: the notice bytes and CRC against a frame built
// here from the protocol's numbers, the field cipher against cipher texts made with a
// separate AES implementation (python3-cryptography), the bounds of every copy from an
// answer, and the settings mappings of the configuration sync.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rk_acm_cipher.h"
#include "rk_acm_crc.h"
#include "rk_acm_protocol.h"
#include "rk_acm_settings.h"
#include "rk_acm_time.h"
#include "rk_param.h"
#include "rk_test_board.h"

namespace {

using rk::acm::ExtraSetting;
using rk::acm::FieldCipher;

// The cipher of the fixtures below: key 00..0f, vector f0 e0 .. 00.
FieldCipher test_cipher() {
  FieldCipher c;
  for (int i = 0; i < 16; ++i) {
    c.key[i] = static_cast<uint8_t>(i);
    // Counts down from 0xF0 at i = 0 to exactly 0x00 at i = 15, so nothing wraps.
    c.iv[i] = static_cast<uint8_t>(0xF0 - 0x10 * i);
  }
  return c;
}

// Bitwise CRC-16/MODBUS, written from its definition (no tables).
uint16_t modbus_bitwise(const uint8_t* p, size_t n) {
  // The start value is also the result for zero bytes, which the check of makeCrc with length 0
  // relies on.
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // The reflected form: bits leave at the low end, and 0xA001 is the polynomial 0x8005 with its
    // bits reversed.
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

std::string http_ok(const std::string& json) {
  // The length is taken from the body itself, so the header and the JSON always agree.
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
         "\r\n\r\n" + json;
}

// Uses the same key and vector that SetUp installs, so the log-in parser can decrypt what the
// cases build with it.
std::string enc(const std::string& plain) { return rk::acm::encrypt_field(plain, test_cipher()); }

class AcmTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk_acm_records_reset();
    // The cipher is installed outside the fixture and would outlive it; TearDown removes it again.
    rk::acm::install_field_cipher(test_cipher());
    task.customerParam = &param;
    task.statisticsParam = &stats;
    std::strcpy(stats.IMEI, "866123045678901");
    // These starting values differ from what the answers carry, so a test can tell a field that
    // was kept from one that was cleared or replaced.
    std::strcpy(stats.AliveIp, "10.1.1.1");
    std::strcpy(stats.Token, "old-token");
    rk::acm::set_text(rk_acm_session_get()->acmIp, "svc.example:8080");
  }
  void TearDown() override { rk::acm::install_field_cipher(std::nullopt); }

  int login(const std::string& data_json) {
    // Wraps the given text as the "data" of an otherwise successful answer; the caller passes a
    // complete JSON value, braces included.
    const std::string answer = http_ok(R"({"code":200,"errCode":0,"msg":"ok","data":)" + data_json + "}");
    return rk_net_packetanalysis_login(answer.c_str(), &task);
  }

  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
};

// ---- CRC and notice ----

TEST(AcmCrc, CheckValuesAndComparison) {
  const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
  // The usual check value of CRC-16/MODBUS for these digits is 0x4B37; makeCrc returns it with the
  // two bytes swapped.
  EXPECT_EQ(makeCrc(digits, 9), 0x374B);
  EXPECT_EQ(makeCrc(digits, 0), 0xFFFF);
  EXPECT_EQ(crcCheck(digits, 9, 0x374B), 0);
  // The unswapped value must not match; crcCheck reports a match as 0.
  EXPECT_NE(crcCheck(digits, 9, 0x4B37), 0);
}

TEST_F(AcmTest, DisconnectionNoticeHasTheProtocolBytes) {
  rk::param::reset_for_tests();
  // The grouping call gets no task, so the IMEI is placed in the global statistics and not in the
  // fixture's own.
  std::strcpy(rk_get_http_statistics()->IMEI, "866123045678901");
  RkAcmPacket packet{};
  ASSERT_EQ(rk_net_packetgrouping_disconnection(&packet, 1), 0);
  ASSERT_EQ(packet.length, 33);
  std::vector<uint8_t> want = {0x55, 0xAA, 0x00, 0x01, 0x00, 0x14, 0x10, 0x19, 0x11};
  for (char c : std::string("866123045678901")) want.push_back(static_cast<uint8_t>(c));
  want.push_back(0x00);  // IMEI padded to 16
  want.push_back(0x01);
  // 26 bytes stand in the frame so far (9 + 15 + 1 + 1). The CRC leaves out the leading 0x55 0xAA,
  // hence offset 2 and 24 bytes.
  const uint16_t crc = modbus_bitwise(want.data() + 2, 24);
  want.push_back(static_cast<uint8_t>(crc & 0xFF));  // standard CRC, low byte first
  want.push_back(static_cast<uint8_t>(crc >> 8));
  // With the two CRC bytes this brings the frame to 26 + 2 + 5 = 33. The 0x1A lands at index 30,
  // just behind the 30 bytes the link announces to the module.
  for (uint8_t b : {0xEF, 0xEF, 0x1A, 0x0D, 0x00}) want.push_back(b);
  ASSERT_EQ(want.size(), 33u);
  EXPECT_EQ(std::vector<uint8_t>(packet.data, packet.data + 33), want);
}

// ---- field cipher ----

struct CipherCase {
  const char* name;
  std::string base64;
  // nullopt stands for a refusal, which is different from an empty plain text.
  std::optional<std::string> plain;
};
class FieldCipherTest : public ::testing::TestWithParam<CipherCase> {};

TEST_P(FieldCipherTest, DecryptsOrRefuses) {
  EXPECT_EQ(rk::acm::decrypt_field(GetParam().base64, test_cipher()), GetParam().plain);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldCipherTest,
    ::testing::Values(
        // Made with python3-cryptography (AES-128-CBC, PKCS#7) for the test cipher.
        CipherCase{"url", "scDH33RIt/KLyAKIly+y2f8iL9qUjjE+kVwKfwH1bmQ=", "http://ota.example/app.zip"},
        CipherCase{"alive", "k7zws2LuNC5t0JLYTgBKYA==", "127.0.0.1:9000"},
        CipherCase{"not_base64", "k7zws2LuNC5t0JLY*gBKYA==", std::nullopt},
        CipherCase{"cut_block", "k7zws2LuNC5t0JLY", std::nullopt},
        // 272 decoded bytes: more than the 256-byte work buffer.
        CipherCase{"over_work_buffer", rk::acm::encrypt_field(std::string(260, 'x'), test_cipher()), std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- bounded copies from a log-in answer ----

struct BoundCase {
  const char* name;
  std::string data;                                   // the answer's "data"
  std::function<void(const RkHttpStatistics&, int rc)> check;  // what must hold afterwards
};

// The fixture comes from AcmTest, so each case starts with fresh records and the known old values.
class AcmBoundsTest : public AcmTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(AcmBoundsTest, OverlongOrHostileTextIsRefused) {
  const int rc = login(GetParam().data);
  // Only the statistics and the return code are passed in; the checks fetch the log-in response,
  // session and file list from their global getters.
  GetParam().check(stats, rc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcmBoundsTest,
    ::testing::Values(
        BoundCase{"download_url_over_160", R"({"downloadUrl":")" + enc("http://x/" + std::string(170, 'a')) + R"("})",
                  [](const RkHttpStatistics&, int rc) {
                    // The URL is 179 characters, 192 once padded, so it passes the 256-byte work
                    // buffer and is stopped by the field's own limit. The log-in still succeeds
                    // with the field empty.
                    EXPECT_EQ(rc, 0);
                    EXPECT_STREQ(rk_get_login_reponse()->downloadUrl, "");
                  }},
        BoundCase{"download_url_fits", R"({"downloadUrl":")" + enc("http://ota.example/app.zip") + R"("})",
                  [](const RkHttpStatistics&, int) {
                    EXPECT_STREQ(rk_get_login_reponse()->downloadUrl, "http://ota.example/app.zip");
                  }},
        BoundCase{"server_ip_over_64", R"({"serverIp":")" + std::string(80, 'h') + R"("})",
                  [](const RkHttpStatistics&, int rc) {
                    // Unlike the other overlong fields, a server address that does not fit fails
                    // the whole log-in, and the old address stays.
                    EXPECT_EQ(rc, -1);
                    EXPECT_STREQ(rk_acm_session_get()->acmIp, "svc.example:8080");
                  }},
        BoundCase{"token_over_64", R"({"token":")" + std::string(70, 't') + R"("})",
                  [](const RkHttpStatistics& st, int) { EXPECT_STREQ(st.Token, ""); }},
        BoundCase{"token_with_crlf", R"({"token":"abc\r\nHost: evil"})",
                  [](const RkHttpStatistics& st, int) { EXPECT_STREQ(st.Token, ""); }},
        BoundCase{"alive_with_quote", R"({"ip":")" + enc("10.0.0.1\",80") + R"("})",
                  [](const RkHttpStatistics& st, int) {
                    // The address later goes between quotes in AT+QIOPEN, where a quote of its own
                    // would end the argument early. The old address is kept and the port stays
                    // unset.
                    EXPECT_STREQ(st.AliveIp, "10.1.1.1");
                    EXPECT_EQ(rk_acm_session_get()->alivePort, 0);
                  }},
        BoundCase{"alive_with_cr", R"({"ip":")" + enc("10.0.0.1\r:80") + R"("})",
                  [](const RkHttpStatistics& st, int) { EXPECT_STREQ(st.AliveIp, "10.1.1.1"); }},
        BoundCase{"alive_over_field", R"({"ip":")" + enc(std::string(40, 'a') + ":80") + R"("})",
                  [](const RkHttpStatistics& st, int) { EXPECT_STREQ(st.AliveIp, "10.1.1.1"); }},
        BoundCase{"alive_good", R"({"ip":")" + enc("alive.example:9000") + R"("})",
                  [](const RkHttpStatistics& st, int) {
                    // The decrypted text is split at the colon: host to the statistics, port to
                    // the session.
                    EXPECT_STREQ(st.AliveIp, "alive.example");
                    EXPECT_EQ(rk_acm_session_get()->alivePort, 9000);
                  }},
        BoundCase{"user_email_over_50", R"({"userEmail":")" + enc(std::string(60, 'm') + "@x") + R"("})",
                  [](const RkHttpStatistics& st, int) { EXPECT_STREQ(st.BindAccount, ""); }},
        BoundCase{"passwd_over_48", R"({"passwd":")" + enc(std::string(50, 'p')) + R"("})",
                  [](const RkHttpStatistics&, int) { EXPECT_STREQ(rk_get_login_reponse()->passwd, ""); }},
        BoundCase{"hd_names", R"({"hdCommand":5,"hdPhototVOList":[
                     {"fileType":1,"fileName":"../../etc/passwd"},
                     {"fileType":1,"fileName":"short.jpg"},
                     {"fileType":1,"fileName":"/sdcard/DCIM/GHRE0001.JPG"},
                     {"fileType":2,"fileName":"..","logFileType":2},
                     {"fileType":1,"fileName":"a/../GHRE0002.JPG"}]})",
                  [](const RkHttpStatistics&, int) {
                    // Of the five entries two drop out: the last twelve characters of the first
                    // are "./etc/passwd", which is no plain file name, and "short.jpg" has only
                    // nine.
                    const RkSubscribeList& l = *rk_get_sub_report_file_attr();
                    // Only the last 12 characters become the name: "a/../GHRE0002.JPG" is GHRE0002.JPG.
                    ASSERT_EQ(l.count, 3);
                    EXPECT_STREQ(l.files[0].fileName, "GHRE0001.JPG");
                    // For this fileType 2 entry the name in the answer is ignored: ".." was sent,
                    // and the fixed log archive path is stored.
                    EXPECT_STREQ(l.files[1].fileName, "/mnt/mmc/CAM_LOG.zip");
                    EXPECT_STREQ(l.files[2].fileName, "GHRE0002.JPG");
                  }},
        BoundCase{"hd_zero_adds_none", R"({"hdCommand":0,"hdPhototVOList":[{"fileType":1,"fileName":"GHRE0001.JPG"}]})",
                  [](const RkHttpStatistics&, int) { EXPECT_EQ(rk_get_sub_report_file_attr()->count, 0); }},
        BoundCase{"hd_above_99_adds_none",
                  R"({"hdCommand":100,"hdPhototVOList":[{"fileType":1,"fileName":"GHRE0001.JPG"}]})",
                  [](const RkHttpStatistics&, int) { EXPECT_EQ(rk_get_sub_report_file_attr()->count, 0); }},
        BoundCase{"hd_count_above_list", R"({"hdCommand":3,"hdPhototVOList":[{"fileType":1,"fileName":"GHRE0001.JPG"}]})",
                  [](const RkHttpStatistics&, int) { EXPECT_EQ(rk_get_sub_report_file_attr()->count, 1); }}),
    [](const auto& i) { return std::string(i.param.name); });

// Builds a "data" object with n photos numbered upward from `first`; hdCommand carries the same n,
// which must lie in 1 to 99 for entries to be added.
std::string hd_list(int n, int first) {
  std::string items;
  for (int i = 0; i < n; ++i) {
    char name[16];
    // Four digits give exactly the twelve characters a card file name needs, and 13 bytes with the
    // terminator fit the 16.
    std::snprintf(name, sizeof name, "GHRE%04d.JPG", first + i);
    items += std::string(i ? "," : "") + R"({"fileType":1,"fileName":")" + name + R"("})";
  }
  return R"({"hdCommand":)" + std::to_string(n) + R"(,"hdPhototVOList":[)" + items + "]}";
}

TEST_F(AcmTest, SubscriptionListHoldsAHundredFromBothSources) {
  ASSERT_EQ(login(hd_list(60, 1)), 0);
  // Numbered from 100, so none of these names repeats one from the log-in (1 to 60).
  const std::string report = http_ok(R"({"code":200,"errCode":0,"msg":"ok","data":)" + hd_list(60, 100) + "}");
  // An answer with more files than there is room for still counts as success; the surplus is
  // dropped.
  EXPECT_EQ(rk_net_packetanalysis_fileresult(report.c_str()), 0);
  const RkSubscribeList& l = *rk_get_sub_report_file_attr();
  EXPECT_EQ(l.count, kRkSubscribeMax);
  // After 60 log-in files 40 places are left, which take numbers 100 to 139, so the last slot
  // holds 0139.
  EXPECT_STREQ(l.files[99].fileName, "GHRE0139.JPG");
}

TEST_F(AcmTest, RedirectStoresOnlyTheNewAddress) {
  // The same answer also carries an update command and a token. With a server address present both
  // are passed over, and the caller gets kAcmRedirect so it can log in at the new address.
  EXPECT_EQ(login(R"({"serverIp":"acm2.example:81","otaCommand":1,"token":"new"})"), kAcmRedirect);
  EXPECT_STREQ(rk_acm_session_get()->acmIp, "acm2.example:81");
  EXPECT_EQ(rk_get_login_reponse()->otaCommand, 0);
  EXPECT_STREQ(stats.Token, "old-token");
}

TEST_F(AcmTest, LoginErrorClearsTheAccountFlagForAnUnknownDevice) {
  // HTTP status and "code" are both good here; only errCode tells that the service refused the
  // log-in.
  const std::string answer = http_ok(R"({"code":200,"errCode":20002,"msg":"no","data":null})");
  EXPECT_EQ(rk_net_packetanalysis_login(answer.c_str(), &task), -1);
  EXPECT_EQ(rk_acm_session_get()->accountFlag, 0);
  EXPECT_FALSE(rk_acm_session_get()->loggedIn);
}

TEST_F(AcmTest, LoginStoresServiceTimeShiftedByTheOffset) {
  // The offset is in milliseconds: 3600000 is one hour, which moves 23:30 on 28 February past
  // midnight to 00:30 on the 29th, as 2024 is a leap year.
  ASSERT_EQ(login(R"({"date":"2024-02-28 23:30:00","offset":3600000,"token":"tok"})"), 0);
  RkHttpTime t{};
  ASSERT_EQ(rk_server_time_get(&t), 0);
  EXPECT_EQ(t.Year, 2024);
  EXPECT_EQ(t.Month, 2);
  EXPECT_EQ(t.Day, 29);
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Min, 30);
  // The one offset is stored twice in different units: whole hours here, seconds in
  // TimeZoneOffset.
  EXPECT_EQ(param.TimeZone, 1);
  EXPECT_EQ(stats.TimeZoneOffset, 3600);
  EXPECT_STREQ(stats.Token, "tok");
}

struct StatusCase {
  const char* name;
  std::string answer;
  int rc;
};
class AcmStatusTest : public AcmTest, public ::testing::WithParamInterface<StatusCase> {};
TEST_P(AcmStatusTest, StatusAndBodyChecks) {
  EXPECT_EQ(rk_net_packetanalysis_login(GetParam().answer.c_str(), &task), GetParam().rc);
}
// The status is judged before the body: "{}" is valid JSON, yet 404 and 503 end with
// kAcmHttpStatus, as does text without a status line. Only after a 200 does a broken body give
// kAcmNotJson. The last case shows that log-in accepts an answer without "code".
INSTANTIATE_TEST_SUITE_P(
    Cases, AcmStatusTest,
    ::testing::Values(StatusCase{"client_error", "HTTP/1.1 404 Not Found\r\n\r\n{}", kAcmHttpStatus},
                      StatusCase{"server_error", "HTTP/1.1 503 Busy\r\n\r\n{}", kAcmHttpStatus},
                      StatusCase{"no_status_line", "garbage", kAcmHttpStatus},
                      StatusCase{"body_not_json", "HTTP/1.1 200 OK\r\n\r\n{nope", kAcmNotJson},
                      StatusCase{"ok", http_ok(R"({"errCode":0,"data":{}})"), 0}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- configuration sync ----

TEST_F(AcmTest, SyncRequestForcesVideoLengthAndScheduleFromTheMode) {
  std::strcpy(stats.Token, "tok");
  rk::acm::extra_set(param, ExtraSetting::VideoSize, 1);
  // 55 is there to be overridden; the request must carry 20.
  rk::acm::extra_set(param, ExtraSetting::VideoLenth, 55);
  // Mode 4 is sent as a daily report every two hours, flag 1 and value "0200"; the schedule texts
  // are made from the mode, as no interval is set here.
  param.GprsMode = 4;
  // NMEA form, degrees followed by minutes: 48 degrees 07.0381 minutes becomes N48.07.03. The last
  // pair is the first two decimals of the minutes, cut and not rounded, not seconds.
  std::strcpy(stats.Latitude, "4807.0381N");
  std::strcpy(stats.Longitude, "01131.0002E");
  RkAcmPacket packet{};
  ASSERT_EQ(rk_net_packetgrouping_sync(&packet, &task), 0);
  // Built with the packet's length, so only the bytes that would be sent are searched.
  const std::string text(packet.data, static_cast<size_t>(packet.length));
  EXPECT_NE(text.find("\"videoLength\":20"), std::string::npos);
  // The stored size 1 goes out as 2, so the stored number and the service's number are not the
  // same.
  EXPECT_NE(text.find("\"videoSize\":2"), std::string::npos);
  EXPECT_NE(text.find("\"dailyreportFlag\":1,\"dailyreportValue\":\"0200\""), std::string::npos);
  EXPECT_NE(text.find("\"gps\":\"N48.07.03-E011.31.00\""), std::string::npos);
  EXPECT_NE(text.find("\r\ntoken:tok\r\n"), std::string::npos);
  // The forced length is also written back to the parameters, so building the request changes
  // them.
  EXPECT_EQ(rk::acm::extra_get(param, ExtraSetting::VideoLenth), 20);
}

TEST_F(AcmTest, SyncAnswerAppliesKeysAndKeepsMissingOnes) {
  param.ImgSize = 4;
  param.BatteryType = 2;
  param.StampSwitch = 1;
  // Hour is the fourth member, so this is a delay of 1:02:03.
  param.PirDelayTime = {0, 0, 0, 1, 2, 3};
  // Battery type and stamp are left out on purpose, and "1x0000" is no valid delay, so these three
  // must keep the values set above.
  const std::string answer = http_ok(
      R"({"code":200,"errCode":0,"msg":"ok","data":{"deviceSettingVO":{"video":2,"image":1,"multishot":5,)"
      R"("pirsentivity":8,"delayValue":"1x0000","timerValue":"0830-1745","dailyreportFlag":1,"dailyreportValue":"0600"}}})");
  ASSERT_EQ(rk_net_packetanalysis_sync(answer.c_str(), &task), 0);
  // Several values are translated on the way in: "video" 2 becomes mode 1 and "multishot" 5 is
  // stored as 3, while "image" 1 stays 1.
  EXPECT_EQ(param.CamMode, 1);
  EXPECT_EQ(param.ImgSize, 1);
  EXPECT_EQ(param.Multishot, 3);
  EXPECT_EQ(param.DigitPirLevel, 8);
  EXPECT_EQ(param.PirSensitivity, 0);
  EXPECT_EQ(param.BatteryType, 2);  // missing: kept
  EXPECT_EQ(param.StampSwitch, 1);  // missing: kept
  EXPECT_EQ(param.PirDelayTime.Hour, 1);  // malformed: kept
  // "0830-1745" is split at the dash into a start of 08:30 and a stop of 17:45.
  EXPECT_EQ(param.WorkTime1Start.Hour, 8);
  EXPECT_EQ(param.WorkTime1Stop.Min, 45);
  EXPECT_EQ(param.GprsMode, 7);  // flag set, 6 h
  // Applying settings from the service leaves this flag at 1; an answer without settings clears
  // it, as a later test shows.
  EXPECT_EQ(rk::acm::extra_get(param, ExtraSetting::ParamChangedLocally), 1);
}

struct ScheduleCase {
  // `before` is the mode already stored; it matters where the schedule has no mode of its own.
  int flag, hours, minutes, before, after;
};
class ScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};
TEST_P(ScheduleTest, GprsModeFromTheSchedule) {
  RkHttpCustomerParam p{};
  rk::acm::extra_set(p, ExtraSetting::DailyReportFlag, static_cast<uint8_t>(GetParam().flag));
  p.DailyReportInterval.Hour = static_cast<uint16_t>(GetParam().hours);
  p.DailyReportInterval.Min = static_cast<uint16_t>(GetParam().minutes);
  p.GprsMode = static_cast<uint8_t>(GetParam().before);
  rk_customer_remotecontrol_analysis(&p);
  EXPECT_EQ(p.GprsMode, GetParam().after);
}
// With the flag set, 30 minutes, 1, 12 and 24 hours give modes 2, 3, 8 and 9. Five hours has no
// matching mode, so the stored 6 stays. With the flag off the interval still counts: 24 hours
// gives 0 and an empty interval gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, ScheduleTest,
                         ::testing::Values(ScheduleCase{1, 0, 30, 0, 2}, ScheduleCase{1, 1, 0, 0, 3},
                                           ScheduleCase{1, 12, 0, 0, 8}, ScheduleCase{1, 24, 0, 0, 9},
                                           ScheduleCase{1, 5, 0, 6, 6}, ScheduleCase{0, 24, 0, 9, 0},
                                           ScheduleCase{0, 0, 0, 9, 1}));

TEST_F(AcmTest, SyncAnswerWithoutSettingsClearsTheLocalChangeFlag) {
  rk::acm::extra_set(param, ExtraSetting::ParamChangedLocally, 1);
  // A "data" that is text and not an object is still a success; it just brings no settings.
  const std::string answer = http_ok(R"({"code":200,"errCode":0,"msg":"ok","data":"none"})");
  EXPECT_EQ(rk_net_packetanalysis_sync(answer.c_str(), &task), 0);
  EXPECT_EQ(rk::acm::extra_get(param, ExtraSetting::ParamChangedLocally), 0);
  // Here "code" is the text "200" instead of a number and there is no "data"; the answer is
  // refused.
  const std::string bad = http_ok(R"({"code":"200","errCode":0,"msg":"ok"})");
  EXPECT_EQ(rk_net_packetanalysis_sync(bad.c_str(), &task), -1);
}

// ---- requests ----

TEST_F(AcmTest, ReportRequestRefusesATokenThatCouldEndTheHeader) {
  // The token is written as a header line of its own, so the CR LF would end it and turn "X: 1"
  // into a further header. The request is refused as a whole and not sent with a shortened token.
  std::strcpy(stats.Token, "a\r\nX: 1");
  RkThumbReportList list{};
  // One ordinary entry makes the list valid, so the refusal can only come from the token.
  list.count = 1;
  std::strcpy(list.entries[0].fileName, "W1000001.jpg");
  RkAcmPacket packet{};
  EXPECT_EQ(rk_net_packetgrouping_fileresult(&packet, &stats, &list), -1);
}

TEST(AcmNames, CardFileNameUsesTheLastTwelveCharacters) {
  // The path in front is cut off by taking twelve characters from the end. Eleven characters are
  // too few, "/../../a.JPG" and "GHRE 001.JPG" (with a blank) are no acceptable names, and twelve
  // dots have the right length but are refused too.
  EXPECT_EQ(rk::acm::card_file_name("DCIM/100QPCAM/GHRE0001.JPG"), "GHRE0001.JPG");
  EXPECT_EQ(rk::acm::card_file_name("GHRE0001.JP"), "");
  EXPECT_EQ(rk::acm::card_file_name("xx/../../a.JPG"), "");
  EXPECT_EQ(rk::acm::card_file_name("abc/GHRE 001.JPG"), "");
  EXPECT_EQ(rk::acm::card_file_name("............"), "");
}

// ---- time ----

struct TimeCase {
  int y, mo, d, h, mi, s;
  int64_t seconds;
};
class AcmTimeTest : public ::testing::TestWithParam<TimeCase> {};
TEST_P(AcmTimeTest, SecondsAndBack) {
  const auto& c = GetParam();
  // Both directions are checked against the same row, so an error that cancels out in a round trip
  // is still caught by the fixed number.
  EXPECT_EQ(rk_get_seconds(c.y, c.mo, c.d, c.h, c.mi, c.s), c.seconds);
  RkHttpTime t{};
  ASSERT_EQ(rk_get_date(c.seconds, &t), 0);
  EXPECT_EQ(std::vector<int>({t.Year, t.Month, t.Day, t.Hour, t.Min, t.Sec}),
            std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s}));
}
// The rows cover the epoch itself, the day after the leap day of 2000 (divisible by 400), a leap
// day, and the end of 2100, which has no leap day. The last value is above 2147483647, so it needs
// more than a signed 32-bit count.
INSTANTIATE_TEST_SUITE_P(Cases, AcmTimeTest,
                         ::testing::Values(TimeCase{1970, 1, 1, 0, 0, 0, 0}, TimeCase{2000, 3, 1, 0, 0, 0, 951868800},
                                           TimeCase{2024, 2, 29, 12, 0, 0, 1709208000},
                                           TimeCase{2100, 12, 31, 23, 59, 59, 4133980799}));

}  // namespace
