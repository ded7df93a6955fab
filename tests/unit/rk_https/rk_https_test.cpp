// The HTTPS client against a real TLS server on loopback (sim/cloud/https_peer.py), and the
// answer handling on its own.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "rk_curl_https_setting.h"
#include "rk_test_board.h"

// Drives uploads, downloads and the daily report against a Python peer process, then feeds answer
// texts straight into the answer handling. The HttpsPeerTest fixture makes certificates, spawns
// the peer with a JSON scenario and learns its port from a file. A test then compares the client's
// return code with the files on both sides and with the peer's transcript of requests. Settings,
// observers, handlers and providers are global to the client, so a test installs them before the
// transfer and the fixtures clear their handlers afterwards.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kPeer = std::string(RK_SOURCE_DIR) + "/sim/cloud/https_peer.py";

// The arguments are taken by value because posix_spawnp wants writable char pointers; these point
// into the strings, which live until the child has been waited for. The result is the exit code,
// or -1 when the spawn fails or a signal ends the child, so 0 means the program ran and succeeded.
int run_quiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The redirections are carried out in the child only, so the test's own stdout and stderr stay
  // as they are.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A self-signed P-256 certificate for localhost / 127.0.0.1 (it is its own CA).
void make_cert(const std::string& dir, const std::string& name) {
  ASSERT_EQ(run_quiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                       "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                       "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".crt"}),
            0);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> transcript_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// SetUp prepares directories and certificates but no peer, because the scenario differs between
// tests: each test calls start_peer itself, before its first transfer. The peer's store directory
// shows what was uploaded, and its files directory holds what can be downloaded.
class HttpsPeerTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    work_ = board.root() + "/peer";
    fs::create_directories(work_ + "/store");
    fs::create_directories(work_ + "/files");
    make_cert(work_, "server");
    make_cert(work_, "other");
    // The client's CA bundle holds server.crt alone, which works because a self-signed certificate
    // is its own trust anchor. The second certificate stays out of it, ready to serve as a wrong
    // bundle.
    board.write("/customer/ssl/ca-certificates.crt", slurp(work_ + "/server.crt"));
  }

  // The scenario file is written before the spawn, so the peer can read it as soon as it runs.
  // Once the port is known, the client is configured for this peer; a test that wants other
  // settings calls configure again afterwards.
  void start_peer(const std::string& scenario_json = "{}") {
    std::ofstream(work_ + "/scenario.json") << scenario_json;
    std::vector<std::string> argv = {"/usr/bin/python3", kPeer, "--port-file", work_ + "/port", "--cert",
                                     work_ + "/server.crt", "--key", work_ + "/server.key", "--store", work_ + "/store",
                                     "--files", work_ + "/files", "--transcript", work_ + "/transcript.jsonl",
                                     "--scenario", work_ + "/scenario.json"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
    // The port file is the sign that the peer is up. The wait is bounded at 200 × 25 ms = 5 s, so
    // a peer that dies early fails the test rather than hanging it.
    for (int i = 0; i < 200 && !fs::exists(work_ + "/port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(work_ + "/port")) << "peer did not start";
    // The file's text goes into the URL unchanged, so it has to be the port number and nothing
    // else.
    base_ = "https://localhost:" + slurp(work_ + "/port");
    configure(base_ + "/api/v1/report/", "/customer/ssl/ca-certificates.crt");
  }

  // The hooks are cleared because they outlive the test: several capture locals of the test body
  // by reference, and a later transfer would call into variables that are gone. A pid of -1 means
  // no peer was started; otherwise waitpid reaps it so that no zombie remains.
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    rk::https::set_keep_going(nullptr);
    rk::https::set_answer_handlers({});
    rk::https::set_upload_observer(nullptr);
  }

  // Replaces the client's global settings, so it may be called again within a test to switch the
  // CA bundle. snprintf cuts a value that is too long for its field but still terminates it.
  static void configure(const std::string& api, const std::string& ca) {
    RkCurlHttpsSetting s{};
    std::snprintf(s.api_address, sizeof s.api_address, "%s", api.c_str());
    std::snprintf(s.ca_path, sizeof s.ca_path, "%s", ca.c_str());
    s.port = 8883;
    ASSERT_EQ(rk_curl_https_config_init(&s), 0);
  }

  std::string work_;
  std::string base_;
  pid_t pid_ = -1;
};

TEST_F(HttpsPeerTest, UploadSendsTheWholeFileWithItsContentType) {
  start_peer();
  std::string body(300000, '\0');
  // 31 is odd, so the pattern runs through all 256 byte values, zero bytes included. An upload
  // that treated the body as text would stop at the very first byte.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31);
  board.write("/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0001.MOV", body);
  rk::https::UploadRecord seen;
  // The observer copies the record, so its fields can be checked after the upload has returned.
  rk::https::set_upload_observer([&seen](const rk::https::UploadRecord& r) { seen = r; });
  EXPECT_EQ(rk_curl_https_upload((base_ + "/upload/P1-RXRB0001.MOV").c_str(), "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0001.MOV", 60), 0);
  EXPECT_EQ(slurp(work_ + "/store/P1-RXRB0001.MOV"), body);
  auto lines = transcript_lines(work_ + "/transcript.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"content_type\": \"video/quicktime\""), std::string::npos) << lines[0];
  EXPECT_TRUE(seen.success);
  EXPECT_EQ(seen.size, 300000);
  EXPECT_EQ(seen.file_name, "RXRB0001.MOV");
  EXPECT_EQ(seen.http_status, 200);
}

TEST_F(HttpsPeerTest, AnErrorStatusIsNotASuccessfulUpload) {
  // One status for each of the two uploads below, covering a client error and a server error.
  start_peer(R"({"upload_statuses": [403, 500]})");
  board.write("/tmp/a.JPG", "jpeg");
  // Starts as true, so the later check passes only if the observer was really called with a
  // failure.
  bool success = true;
  rk::https::set_upload_observer([&success](const rk::https::UploadRecord& r) { success = r.success; });
  EXPECT_NE(rk_curl_https_upload((base_ + "/upload/a.JPG").c_str(), "/tmp/a.JPG", 60), 0);
  EXPECT_FALSE(success);
  EXPECT_NE(rk_curl_https_upload((base_ + "/upload/a.JPG").c_str(), "/tmp/a.JPG", 60), 0);
  EXPECT_FALSE(fs::exists(work_ + "/store/a.JPG"));
}

TEST_F(HttpsPeerTest, AStoppedUploadFailsAndTheServerGetsNoWholeBody) {
  start_peer();
  board.write("/tmp/b.JPG", std::string(200000, 'x'));
  // The callback says stop from its first call, so the transfer is given up whatever its speed.
  // The body of 200000 bytes must then not appear in the store, not even as a shortened file.
  rk::https::set_keep_going([] { return false; });
  EXPECT_NE(rk_curl_https_upload((base_ + "/upload/b.JPG").c_str(), "/tmp/b.JPG", 60), 0);
  EXPECT_FALSE(fs::exists(work_ + "/store/b.JPG"));
}

TEST_F(HttpsPeerTest, TheServerIsVerified) {
  start_peer();
  board.write("/tmp/c.JPG", "x");
  // A bundle of another CA: the server's certificate is refused.
  board.write("/customer/ssl/other.crt", slurp(work_ + "/other.crt"));
  configure(base_ + "/api/", "/customer/ssl/other.crt");
  EXPECT_EQ(rk_curl_https_upload((base_ + "/upload/c.JPG").c_str(), "/tmp/c.JPG", 30), 60);  // CURLE_PEER_FAILED_VERIFICATION
  // Right CA, wrong name: the host name check refuses it too.
  configure(base_ + "/api/", "/customer/ssl/ca-certificates.crt");
  // Only the host part of the URL changes; port, path and CA bundle stay as they were. The check
  // asks for any failure here, not for one particular code.
  std::string other_name = base_;
  other_name.replace(other_name.find("localhost"), 9, "127.0.0.2");
  EXPECT_NE(rk_curl_https_upload((other_name + "/upload/c.JPG").c_str(), "/tmp/c.JPG", 30), 0);
  EXPECT_FALSE(fs::exists(work_ + "/store/c.JPG"));
  // The same file, peer and bundle now succeed under the right name, which shows that the refusals
  // above did not come from a missing file or a dead peer.
  EXPECT_EQ(rk_curl_https_upload((base_ + "/upload/c.JPG").c_str(), "/tmp/c.JPG", 30), 0);
}

TEST_F(HttpsPeerTest, DownloadResumesWhereThePartialFileEnds) {
  std::string package(1500000, '\0');
  // The i / 1000 term shifts the pattern every 1000 bytes, so data put at the wrong offset shows
  // up. At offset 1000000 the byte is (7000000 + 1000) mod 256 = 168, while the package starts
  // with 0: a restart from the beginning appended to the part would not compare equal.
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + i / 1000);
  std::ofstream(work_ + "/files/FW.bin", std::ios::binary) << package;
  start_peer();
  // The first 1000000 of 1500000 bytes are already there, so the request must ask for the range
  // from 1000000 on and fetch the last 500000.
  board.write("/sdcard/mmcblk0p1/FW.bin", package.substr(0, 1000000));
  ASSERT_EQ(rk_curl_https_download((base_ + "/files/FW.bin").c_str(), "/sdcard/mmcblk0p1/FW.bin", 60), 0);
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/FW.bin"), package);
  auto lines = transcript_lines(work_ + "/transcript.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"range\": \"bytes=1000000-\""), std::string::npos) << lines[0];
}

// A download cut after its last byte arrived resumes from the full size: the server says
// 416 "bytes */N". With N equal to what is held, the file is complete and stays as it is;
// any other 416 is a failure and appends nothing.
TEST_F(HttpsPeerTest, ResumingACompleteDownloadIsSuccessAndAppendsNothing) {
  std::string package(300000, 'q');
  std::ofstream(work_ + "/files/FW.bin", std::ios::binary) << package;
  start_peer();
  // The local file has all 300000 bytes, so the resume asks for a range that starts just past the
  // end of the server's file.
  board.write("/sdcard/mmcblk0p1/FW.bin", package);
  EXPECT_EQ(rk_curl_https_download((base_ + "/files/FW.bin").c_str(), "/sdcard/mmcblk0p1/FW.bin", 60), 0);
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/FW.bin"), package);
  auto lines = transcript_lines(work_ + "/transcript.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"status\": 416"), std::string::npos) << lines[0];

  // A local file longer than the server's is not "complete": 416 is a failure there.
  board.write("/sdcard/mmcblk0p1/FW.bin", package + "extra");
  // The local file now has 300005 bytes against 300000 on the server. The sizes differ, so the
  // result is -1, and the local file must keep its five extra bytes.
  EXPECT_EQ(rk_curl_https_download((base_ + "/files/FW.bin").c_str(), "/sdcard/mmcblk0p1/FW.bin", 60), -1);
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/FW.bin"), package + "extra");
}

TEST_F(HttpsPeerTest, AnInterruptedDownloadKeepsItsPartAndAnErrorPageIsNeverAppended) {
  std::string package(400000, 'p');
  std::ofstream(work_ + "/files/FW.bin", std::ios::binary) << package;
  start_peer(R"({"download_drop_after_bytes": 150000})");
  // Nothing has been written under the board's /tmp in this test yet, so the directory is made
  // before the download creates its file there.
  fs::create_directories(board.real("/tmp"));
  EXPECT_EQ(rk_curl_https_download((base_ + "/files/FW.bin").c_str(), "/tmp/FW.bin", 60), -1);
  // The exact length of the part is left open, because how many bytes reach the disk before the
  // cut depends on buffering. It only has to be more than nothing and less than the whole, so that
  // the next call has something to resume.
  const auto part = fs::file_size(board.real("/tmp/FW.bin"));
  EXPECT_GT(part, 0u);
  EXPECT_LT(part, package.size());
  ASSERT_EQ(rk_curl_https_download((base_ + "/files/FW.bin").c_str(), "/tmp/FW.bin", 60), 0);
  EXPECT_EQ(board.read("/tmp/FW.bin"), package);
  board.write("/tmp/keep.bin", "abc");
  // The peer has no such file, so its answer is an error. The three bytes held locally must not
  // grow by the body of that answer.
  EXPECT_EQ(rk_curl_https_download((base_ + "/files/missing.bin").c_str(), "/tmp/keep.bin", 60), -1);
  EXPECT_EQ(board.read("/tmp/keep.bin"), "abc");
}

TEST_F(HttpsPeerTest, DailyReportPostsTheDocumentAndHandsTheAnswerOn) {
  start_peer(R"({"report_answers": [
      {"status": 200, "body": {"different_settings": [{"key": "CamMode", "value": 1}], "commands": [{"key": "reboot"}]}},
      {"status": 500, "body": {"error": "down"}}]})");
  rokan_rk_register_all_curl_https();
  // The third provider decides the request type: 10 gives "overwritten" here, while 5 gives
  // "normal" in the ReportDocument test. The last two may be null.
  rk::https::set_report_providers({[] { return std::string("861234567890123"); }, [] { return std::string("8988"); },
                                   [] { return 10; }, nullptr, nullptr});
  std::vector<std::string> applied;
  std::vector<std::string> commands;
  // The handlers come in the order check, apply, save, command. The check accepts everything here,
  // so the one setting and the one command of the first answer must both arrive.
  rk::https::set_answer_handlers(
      {[](const cJSON*) { return 0; },
       [&applied](const cJSON* s) {
         applied.push_back(cJSON_GetObjectItem(s, "key")->valuestring);
         return 0;
       },
       [] { return 0; },
       [&commands](const cJSON* c) {
         commands.push_back(cJSON_GetObjectItem(c, "key")->valuestring);
         return 0;
       }});
  ASSERT_TRUE(rk_curl_https_config_is_valid());
  EXPECT_EQ(rk_daily_report_https_post(), 0);
  EXPECT_EQ(applied, std::vector<std::string>{"CamMode"});
  EXPECT_EQ(commands, std::vector<std::string>{"reboot"});
  auto lines = transcript_lines(work_ + "/transcript.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"request_type\": \"overwritten\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"imei\": \"861234567890123\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"content_type\": \"application/json\""), std::string::npos);
  // An error status is a failed report (to be retried), and its body is not handled.
  EXPECT_EQ(rk_daily_report_https_post(), -1);
  EXPECT_EQ(commands.size(), 1u);
}

TEST(HttpsSettings, InvalidSettingsRefuseEveryTransfer) {
  RkCurlHttpsSetting empty{};
  // Zeroed settings replace whatever an earlier test configured. Each transfer must then return
  // -1, whatever URL it is given.
  rk_curl_https_config_init(&empty);
  EXPECT_FALSE(rk_curl_https_config_is_valid());
  EXPECT_EQ(rk_curl_https_upload("https://localhost/x", "/tmp/x", 1), -1);
  EXPECT_EQ(rk_curl_https_download("https://localhost/x", "/tmp/x", 1), -1);
  EXPECT_EQ(rk_daily_report_https_post(), -1);
  EXPECT_EQ(rk_curl_https_config_init(nullptr), -1);
}

TEST(HttpsContentType, ChosenByTheFileName) {
  // The match is case-sensitive for MOV: "x.mov" falls through to image/jpeg, just as the JPG
  // names do.
  const std::pair<const char*, const char*> cases[] = {
      {"RXRB0001.MOV", "Content-Type: video/quicktime"},
      {"clip.mp4", "Content-Type: video/mp4"},
      {"RXRB0001.JPG", "Content-Type: image/jpeg"},
      {"lower.jpg", "Content-Type: image/jpeg"},
      {"x.mov", "Content-Type: image/jpeg"},
  };
  for (const auto& [name, type] : cases) EXPECT_STREQ(rk::https::content_type_for(name), type) << name;
}

// ---- answer handling without a network ----

class AnswerHandling : public ::testing::Test {
 protected:
  void SetUp() override {
    rk::https::set_answer_handlers(
        {[](const cJSON* s) {
           // A value passes only if it is a number and not negative. A missing value is refused
           // too, since cJSON_IsNumber is false for a null item.
           const cJSON* v = cJSON_GetObjectItem(s, "value");
           return cJSON_IsNumber(v) && v->valueint >= 0 ? 0 : -1;
         },
         [this](const cJSON* s) {
           applied.push_back(cJSON_GetObjectItem(s, "key")->valuestring);
           return 0;
         },
         [this] {
           ++saves;
           return 0;
         },
         [this](const cJSON*) {
           ++commands;
           return 0;
         }});
  }
  void TearDown() override { rk::https::set_answer_handlers({}); }
  std::vector<std::string> applied;
  int saves = 0;
  int commands = 0;
};

TEST_F(AnswerHandling, OneInvalidSettingAppliesNone) {
  // A is valid and B is not, yet A must not be applied either: the whole list has to be checked
  // before the first setting is applied. With both valid, two settings lead to a single save.
  EXPECT_NE(rk_curl_https_post_response_notify(
                R"({"different_settings":[{"key":"A","value":1},{"key":"B","value":-5}],"commands":[]})"),
            0);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(rk_curl_https_post_response_notify(R"({"different_settings":[{"key":"A","value":1},{"key":"B","value":2}],"commands":[]})"), 0);
  EXPECT_EQ(applied, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(saves, 1);
}

TEST_F(AnswerHandling, CommandsMustBeAnArrayOfObjects) {
  // A single command object in place of the array is refused and not run as if it were a list of
  // one.
  EXPECT_NE(rk_curl_https_post_response_notify(R"({"different_settings":[],"commands":{"key":"reboot"}})"), 0);
  EXPECT_EQ(commands, 0);
  // A non-object element ends the walk.
  rk_curl_https_post_response_notify(R"({"different_settings":[],"commands":[{"key":"a"},7,{"key":"b"}]})");
  // Only "a" is counted; the 7 stops the walk before "b" is reached.
  EXPECT_EQ(commands, 1);
  // Text that does not parse gives -2 and a null pointer gives -1, so a caller can tell the two
  // apart.
  EXPECT_EQ(rk_curl_https_post_response_notify("not json"), -2);
  EXPECT_EQ(rk_curl_https_post_response_notify(nullptr), -1);
}

TEST(ReportDocument, RefusesToCutTheDocument) {
  // The provider returns 2000 digits, so the document does not fit the buffer. The answer must be
  // -1, as a shortened document would no longer be valid JSON.
  rk::https::set_report_providers({[] { return std::string(2000, '9'); }, nullptr, nullptr, nullptr, nullptr});
  char buf[kRkHttpsPostInfoSize];
  EXPECT_EQ(rk_curl_https_get_post_info(buf, sizeof buf), -1);
  rk::https::set_report_providers({[] { return std::string("1"); }, nullptr, [] { return 5; }, nullptr, nullptr});
  // Success is 1 here and not 0, unlike the transfer functions. The null providers do not prevent
  // the document from being built.
  ASSERT_EQ(rk_curl_https_get_post_info(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, R"({"imei":"1","model":"ka7","iccid":"","request_type":"normal","status":{},"camera_settings":{}})");
  rk::https::set_report_providers({});
}

}  // namespace
