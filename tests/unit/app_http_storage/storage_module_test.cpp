// The module path against a scripted module on the virtual clock: the commands in order, the
// file bytes after CONNECT, the retries after 400/403 and silence, and the failure codes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rk_4g_internal.h"
#include "rk_clock.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_storage.h"
#include "rk_test_at_module.h"
#include "rk_test_board.h"

namespace rk::storage {
namespace {

// The shared scripted module (rk_test_at_module.h) with the module's file system and HTTP
// client: after CONNECT, QFUPL takes the file's bytes and QHTTPURL the URL.
class ScriptedModule : public rk::test::ScriptedAtModule {
 public:
  std::string uploaded, url;

  ScriptedModule() {
    on("AT+QFUPL=", {"CONNECT"});
    on("AT+QHTTPURL=", {"CONNECT"});
    // The module first accepts the command with OK and reports the outcome later; the middle
    // number is the HTTP status, which the retry cases change.
    on("AT+QHTTPPOSTFILE=", {"OK\r\n\r\n+QHTTPPOSTFILE: 0,200,0"});
    // Decides after each answer whether raw bytes follow. Without CONNECT it returns nullopt, so a
    // command scripted to fail, such as a refused QFUPL, swallows no data.
    raw_after = [this](const std::string& cmd, const Reads& answer) -> std::optional<RawIntake> {
      if (answer.empty() || answer.front() != "CONNECT") return std::nullopt;
      const bool into_url = cmd.rfind("AT+QHTTPURL=", 0) == 0;
      // QHTTPURL=<length>,<timeout>; QFUPL="<name>",<length>
      const size_t length = std::stoul(into_url ? cmd.substr(cmd.find('=') + 1) : cmd.substr(cmd.rfind(',') + 1));
      // A retry sends the URL again, so the old one is dropped and url holds a single copy.
      if (into_url) url.clear();
      // The intake has three parts: how many bytes to take, where to put them, and the closing
      // answer. The answer is built when its lambda runs, so the QFUPL size is what really
      // arrived.
      return RawIntake{length, [this, into_url](const std::string& bytes) { (into_url ? url : uploaded).append(bytes); },
                       [this, into_url](const std::string&) {
                         return into_url ? std::string("\r\nOK\r\n")
                                         : "\r\n+QFUPL: " + std::to_string(uploaded.size()) + ",5a5a\r\n\r\nOK\r\n";
                       }};
    };
  }
  // Per command prefix, the answers of successive sends (the last one repeats); nullopt: silence.
  void script(const std::string& prefix, std::vector<std::optional<std::string>> answers) {
    std::vector<Reads> turns;
    // A nullopt turns into a turn without reads, which the push sees as silence.
    for (auto& a : answers) turns.push_back(a ? Reads{*a} : Reads{});
    on_turns(prefix, std::move(turns));
  }
};

// Serves as disconnectCheck; 0 lets the push carry on.
int never() { return 0; }
int upload_type_one() { return 1; }

class ModulePushTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    // The push code gets a pointer to a member of the fixture, so TearDown has to take it out
    // again before the fixture is destroyed.
    rk::http_modem::install_at_io(&module);
    board.write("/misc/provision.conf", "storage_domain = s3.example\n");
    board.write("/mnt/mmc/20240506070809GHRE0001.txt", request);
    task.disconnectCheck = never;
    task.customerParam = &param;
    task.statisticsParam = &stats;
    // The push depends on this version text: with "BG96" it sends no command at all.
    std::strcpy(stats.ModuleVersion, "EG915GEUGDR01A02M08");
    std::strcpy(stats.ApnGPRS, "internet");
    std::strcpy(stats.ApnUsername, "user");
    std::strcpy(stats.ApnPassword, "apn-pass-77");
    std::strcpy(stats.UploadBucket, "cam-bucket");
    std::strcpy(stats.UploadRegion, "storage.example.net");
    file.fileType = 1;
    std::strcpy(file.txtFilePath, "/mnt/mmc/20240506070809GHRE0001.txt");
    rk::log::reset_for_tests();
    // The most talkative level is set so that the checks for secrets in the log cover debug lines
    // too.
    rk_log_level_set(RK_LOG_DEBUG);
    rk::log::set_console_writer([this](std::string_view t) { console += t; });
  }
  void TearDown() override {
    rk::http_modem::install_at_io(nullptr);
    rk::log::set_console_writer(nullptr);
    set_upload_type_source(nullptr);
  }

  // 19 bytes of head and 25000 of body, 25019 in all; the long run of one letter is easy to find
  // should file bytes reach the log.
  std::string request = std::string("PUT /x HTTP/1.1\r\n\r\n") + std::string(25000, 'b');
  ScriptedModule module;
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock use_clock{vclock};
  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
  RkUploadFile file{};
  std::string console;
};

TEST_F(ModulePushTest, DialogueInOrderWithTheFileAndTheUrl) {
  ASSERT_EQ(rk_4G_http_pushfile(&file, &task), 0);
  const std::string size = std::to_string(request.size());
  EXPECT_EQ(module.written, (std::vector<std::string>{
                                 "AT+QICSGP=7,1,\"internet\",\"user\",\"apn-pass-77\",1",
                                 "AT+QHTTPCFG=\"contextid\",7",
                                 "AT+QHTTPCFG=\"requestheader\",1",
                                 "AT+QHTTPCFG=\"responseheader\",0",
                                 "AT+QFDEL=\"*\"",
                                 "AT+QFUPL=\"809GHRE0001.txt\"," + size,
                                 "AT+QIACT=7",
                                 "AT+QHTTPURL=28,80",
                                 "AT+QHTTPPOSTFILE=\"809GHRE0001.txt\",80",
                             }));
  EXPECT_EQ(module.uploaded, request);
  EXPECT_EQ(module.url, "http://cam-bucket.s3.example");
  EXPECT_EQ(console.find("apn-pass-77"), std::string::npos) << "APN password in the log";
  EXPECT_EQ(console.find(std::string(200, 'b')), std::string::npos) << "file bytes in the log";
}

// With type 1 the region field is the whole host: neither the bucket nor the configured storage
// domain appears in the URL.
TEST_F(ModulePushTest, UploadTypeOneUsesTheRegionFieldAsHost) {
  set_upload_type_source(upload_type_one);
  ASSERT_EQ(rk_4G_http_pushfile(&file, &task), 0);
  EXPECT_EQ(module.url, "http://storage.example.net");
}

// The last answer repeats, so a single entry means the same outcome on every attempt; posts is the
// number of attempts expected.
struct RetryCase {
  const char* name;
  std::vector<std::optional<std::string>> answers;
  int result;
  int posts;
};

class ModuleRetries : public ModulePushTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ModuleRetries, RefusalsAndSilenceAreRetriedAfterDeactivation) {
  module.script("AT+QHTTPPOSTFILE=", GetParam().answers);
  EXPECT_EQ(rk_4G_http_pushfile(&file, &task), GetParam().result);
  EXPECT_EQ(module.count("AT+QHTTPPOSTFILE="), GetParam().posts);
  EXPECT_EQ(module.count("AT+QIACT=7"), GetParam().posts);
  // Each failed attempt takes the context down and a successful one leaves it up. ForbiddenThenOk
  // has 2 posts and 1 deactivation, AlwaysSilent 3 and 3.
  EXPECT_EQ(module.count("AT+QIDEACT=7"), GetParam().result == 0 ? GetParam().posts - 1 : GetParam().posts);
}

// Three attempts are the limit, and the result then tells a refusal from a silence. Status 500 is
// not retried, so it ends after one post.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleRetries,
    ::testing::Values(
        RetryCase{"ForbiddenThenOk", {"OK\r\n\r\n+QHTTPPOSTFILE: 0,403,0", "OK\r\n\r\n+QHTTPPOSTFILE: 0,200,0"}, 0, 2},
        RetryCase{"SilenceThenOk", {std::nullopt, "OK\r\n\r\n+QHTTPPOSTFILE: 0,200,0"}, 0, 2},
        RetryCase{"AlwaysBadRequest", {"OK\r\n\r\n+QHTTPPOSTFILE: 0,400,0"}, kRkStoreRefused, 3},
        RetryCase{"AlwaysSilent", {std::nullopt}, kRk4gStepTimeout, 3},
        RetryCase{"ServerErrorIsFinal", {"OK\r\n\r\n+QHTTPPOSTFILE: 0,500,0"}, kRkStoreRefused, 1}),
    [](const auto& i) { return i.param.name; });

TEST_F(ModulePushTest, UploadRefusedAndContextDown) {
  module.script("AT+QFUPL=", {"+CME ERROR: 407"});
  EXPECT_EQ(rk_4G_http_pushfile(&file, &task), kRkModuleUploadRefused);
  // The upload comes before activation, so a refusal there leaves no context to take down.
  EXPECT_EQ(module.count("AT+QIACT"), 0);

  // A new module starts with an empty record, so the counts below belong to the second push alone.
  ScriptedModule second;
  rk::http_modem::install_at_io(&second);
  second.script("AT+QIACT=", {"ERROR"});
  EXPECT_EQ(rk_4G_http_pushfile(&file, &task), kRkModuleContextFailed);
  // Deactivation is sent even though the activation itself failed, and no post follows.
  EXPECT_EQ(second.count("AT+QIDEACT=7"), 1);
  EXPECT_EQ(second.count("AT+QHTTPPOSTFILE"), 0);
}

TEST_F(ModulePushTest, ApnThatCouldBreakTheCommandIsRefused) {
  // The quote would end the password argument early and turn the rest into further arguments of
  // AT+QICSGP. The push stops before its first command.
  std::strcpy(stats.ApnPassword, "x\",\"y");
  EXPECT_EQ(rk_4G_http_pushfile(&file, &task), -1);
  EXPECT_TRUE(module.written.empty());
}

TEST_F(ModulePushTest, OtherModulesDoNothing) {
  std::strcpy(stats.ModuleVersion, "BG96");
  EXPECT_EQ(rk_4G_http_pushfile(&file, &task), 0);
  EXPECT_TRUE(module.written.empty());
}

// The type sets how many final characters are kept: 15 for type 1, 12 for 13, 10 for 10, 13 for 18
// and 11 for 22. Type 21 ignores the path and uses a fixed name. When the count reaches back past
// the last slash, as with "/mnt/a.txt", only the part after it is used.
TEST(ModuleFileNames, LastCharactersByType) {
  const std::string path = "/mnt/mmc/20240506070809GHRE0001.txt";
  EXPECT_EQ(module_file_name(1, path), "809GHRE0001.txt");
  EXPECT_EQ(module_file_name(13, path), "GHRE0001.txt");
  EXPECT_EQ(module_file_name(10, "/mnt/mmc/LOG_LIST.TXT"), "G_LIST.TXT");
  EXPECT_EQ(module_file_name(18, path), "9GHRE0001.txt");
  EXPECT_EQ(module_file_name(22, path), "HRE0001.txt");
  EXPECT_EQ(module_file_name(21, path), "DFOTA.zip");
  EXPECT_EQ(module_file_name(1, "/mnt/a.txt"), "a.txt");   // never a folder part
  EXPECT_EQ(module_file_name(1, "/mnt/mmc/a\"b.txt"), "");  // nothing a quote can break
}

}  // namespace
}  // namespace rk::storage
