// trailcam-http's card log and modem traffic log.
#include "rk_log_fixture.h"

namespace {

using rk::test::LogTest;

// Writes single records through the two http log calls and reads back the console text and the
// card files. Two separate switches shape the result: the DebugMode parameter, supplied by a
// provider, decides whether and where a record reaches the card, while rk_debug_mode_set changes
// how it is encoded. Time comes from the fixture's virtual clock, so whole lines can be compared
// exactly.
constexpr const char* kDebugLog = "/mnt/mmc/CAM_LOG/DebugMode.txt";
constexpr const char* kInfoLog = "/mnt/mmc/CAM_LOG/Info.txt";

// The base constructor selects mqtt and resets the logging state, so the switch to http has to
// come after it, in this body.
class HttpLogTest : public LogTest {
 protected:
  HttpLogTest() {
    rk::set_edition(rk::Edition::http);
    std::filesystem::create_directories(board.real("/mnt/mmc/CAM_LOG"));
  }
};

// Which card file a record of each kind reaches, by the parameter DebugMode.
struct RouteCase {
  const char* name;
  int param_debug;
  unsigned kind;
  const char* file;  // nullptr: console only
};
class CardLogRoute : public HttpLogTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(CardLogRoute, SendsEachKindToItsFile) {
  const auto& c = GetParam();
  rk::log::set_param_debug_mode_provider([&c] { return c.param_debug; });
  rk_log_file(c.kind, "fn", 7, "msg\n");
  EXPECT_FALSE(console_.empty());
  // These compare pointers, not text, which works because the cases use the same two constants. A
  // nullptr matches neither, so both files must then be absent.
  EXPECT_EQ(board.exists(kDebugLog), c.file == kDebugLog);
  EXPECT_EQ(board.exists(kInfoLog), c.file == kInfoLog);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CardLogRoute,
                         ::testing::Values(RouteCase{"error_normal", 0, RK_LOG_ERROR, kDebugLog},
                                           RouteCase{"warning_normal", 0, RK_LOG_WARN, nullptr},
                                           RouteCase{"info_normal", 0, RK_LOG_INFO, kInfoLog},
                                           RouteCase{"debug_normal", 0, RK_LOG_DEBUG, nullptr},
                                           RouteCase{"info_debug_mode", 1, RK_LOG_INFO, kDebugLog},
                                           RouteCase{"debug_debug_mode", 1, RK_LOG_DEBUG, kDebugLog}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(HttpLogTest, CardLogLineFormatsAndListsNewFilesOnce) {
  rk_log_file(RK_LOG_INFO, "fn", 7, "one\n");
  rk_log_file(RK_LOG_INFO, "fn", 8, "two\n");
  EXPECT_EQ(board.read(kInfoLog), "[2023/11/14 22:13:20][INFO ][fn-7]:one\n[2023/11/14 22:13:20][INFO ][fn-8]:two\n");
  // The list gains a line when a log file is created, not for each record, so two records leave
  // one entry.
  EXPECT_EQ(board.read("/mnt/mmc/LOG_LIST.TXT"), std::string(kInfoLog) + "\n");
  EXPECT_EQ(console_, "\33[1;32m[RK INFO][fn:7]\33[mone\n\33[1;32m[RK INFO][fn:8]\33[mtwo\n");
}

TEST_F(HttpLogTest, WarningsInDebugLogModeHaveNoHeaderAndGlobalDebugEncodes) {
  rk::log::set_param_debug_mode_provider([] { return 1; });
  rk_log_file(RK_LOG_WARN, "fn", 1, "w\n");
  EXPECT_EQ(board.read(kDebugLog), "w\n");
  rk_debug_mode_set(1);
  rk_log_file(RK_LOG_ERROR, "fn", 2, "e\n");
  // The plain "w" written earlier is not valid Base64, hence the marker. With encoding on, header
  // and message become two separate lines, and the message's own newline is inside the encoded
  // text.
  EXPECT_EQ(decoded_lines(kDebugLog), (std::vector<std::string>{"<not base64: w>", "[2023/11/14 22:13:20][ERROR][fn-2]:", "e\n"}));
}

TEST_F(HttpLogTest, KindAboveTheLevelIsDropped) {
  rk_log_level_set(1);
  rk_log_file(RK_LOG_INFO, "fn", 1, "x\n");
  EXPECT_TRUE(console_.empty());
  EXPECT_FALSE(board.exists(kInfoLog));
}

TEST_F(HttpLogTest, ModemLogIsKeptOnlyInDebugMode) {
  rk_log_module("at", 3, "AT+CSQ");
  EXPECT_EQ(console_, "[at:3]:AT+CSQ");
  EXPECT_FALSE(board.exists("/mnt/mmc/GPRS_LOG/RK_GPS.TXT"));

  rk::log::set_param_debug_mode_provider([] { return 1; });
  std::filesystem::create_directories(board.real("/mnt/mmc/GPRS_LOG"));
  rk_log_module("at", 3, "AT+CSQ");
  EXPECT_EQ(decoded_lines("/mnt/mmc/GPRS_LOG/RK_GPS.TXT"), (std::vector<std::string>{"2023/11/14 22:13:20 AT+CSQ"}));
  // This works the other way round from the card log: the modem log is Base64 until the global
  // debug mode is on, and plain text after that.
  rk_debug_mode_set(1);
  rk_log_module("at", 4, "OK");
  const std::string raw = board.read("/mnt/mmc/GPRS_LOG/RK_GPS.TXT");
  // Skips the first, still encoded line. The newline at the end is added by the logger, as "OK"
  // has none.
  EXPECT_EQ(raw.substr(raw.find('\n') + 1), "2023/11/14 22:13:20 OK\n");
}

TEST_F(HttpLogTest, ModemLogThatCannotBeOpenedIsReported) {
  rk::log::set_param_debug_mode_provider([] { return 1; });
  // The fixture creates only CAM_LOG, so the modem log's folder is missing and opening the file
  // fails.
  rk_log_module("at", 3, "x");
  EXPECT_NE(console_.find("LOG file[/mnt/mmc/GPRS_LOG/RK_GPS.TXT] open fail!\n"), std::string::npos);
}

TEST_F(HttpLogTest, LogFoldersAreCreatedPrivate) {
  // The fixture made this folder with default permissions. It has to go, or the mode check below
  // would see those instead of the ones set on creation.
  std::filesystem::remove_all(board.real("/mnt/mmc/CAM_LOG"));
  rk_log_dir_creat();
  EXPECT_NE(console_.find("/mnt/mmc/QLOG/ dir no exist,creat it.\n"), std::string::npos);
  for (const char* d : {"/mnt/mmc/GPRS_LOG", "/mnt/mmc/CAM_LOG", "/mnt/mmc/QLOG"}) {
    struct stat st {};
    ASSERT_EQ(::stat(board.real(d).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
}

}  // namespace
