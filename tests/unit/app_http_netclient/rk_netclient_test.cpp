// The service clients against real servers on loopback: the FTPS peer (pyftpdlib, TLS
// required on control and data), the SMTP peer (aiosmtpd, STARTTLS and log-in required) and
// the HTTP peer, all with the test PKI of sim/pki.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "rk_log_hooks.h"
#include "rk_netclient.h"
#include "rk_test_board.h"

// Runs the FTP, HTTP and SMTP clients against Python peers started as child processes, then checks
// both ends: the client's return code, and the files and transcripts the peer wrote. NetclientTest
// prepares the keys, the password file, the CA bundle and the console capture; the HTTP and SMTP
// fixtures call its SetUp first because their own peer needs those files. The CA path, FTP login
// and trace switch are set by separate calls before a transfer and outlive it, so teardown resets
// the login and the trace. Transcripts are searched as plain text, so the expected strings depend
// on the peers' exact JSON spacing.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kSim = std::string(RK_SOURCE_DIR) + "/sim";
constexpr const char* kCa = "/customer/ssl/ca-certificates.crt";
// The same constant goes into the peer's password file, the client calls and the searches that
// prove it was not printed.
constexpr const char* kPassword = "s3cret-Pa55";

// Returns the exit code of the program, or -1 when it could not be started or was ended by a
// signal. The program is looked up in PATH, unlike in Peer::start, which needs a full path.
int run_quiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, so a later find() in it returns npos.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string random_bytes(size_t n) {
  // The fixed seed gives the same bytes on every run, so a failed comparison can be repeated.
  std::mt19937 gen(12345);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// One peer process, stopped by its id at the end.
class Peer {
 public:
  // Covers tests that end early on a failed ASSERT; a second stop() does nothing because the first
  // sets the pid back to -1.
  ~Peer() { stop(); }
  // No port is passed to the peer; it reports its own through port_file, whose appearance also
  // serves as the ready signal. When the file does not appear within 400 times 25 ms, 10 seconds,
  // the result is false but the pid is kept, so the destructor still ends the process.
  bool start(std::vector<std::string> argv, const std::string& port_file) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    for (int i = 0; i < 400 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!fs::exists(port_file)) return false;
    port_ = std::stoi(slurp(port_file));
    return true;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waiting for the exit reaps the child and makes sure its listening socket is gone when
      // stop() returns.
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class NetclientTest : public rk::test::BoardRootTest {
 protected:
  // One test PKI for the whole suite (making keys is the slow part).
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array. The
    // derived fixtures inherit this function, so each of their suites makes and removes its own
    // PKI in turn.
    char tmpl[] = "/tmp/rk_netclient_pki.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    pki_dir_ = tmpl;
    ASSERT_EQ(run_quiet({"bash", kSim + "/pki/make_test_pki.sh", pki_dir_ + "/pki"}), 0);
  }
  static void TearDownTestSuite() {
    // With an error code, a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(pki_dir_, ec);
  }

  void SetUp() override {
    work_ = board.root() + "/peer";
    fs::create_directories(work_ + "/served");
    // Each test works on its own copy, so nothing it does to the keys reaches the next test.
    fs::copy(pki_dir_ + "/pki", work_ + "/pki", fs::copy_options::recursive);
    // The bundle is written under the same camera path that servers_ca_set() receives below.
    board.write(kCa, slurp(work_ + "/pki/ca.crt"));
    std::ofstream(work_ + "/password") << kPassword << "\n";
    servers_ca_set(kCa);
    // The writer captures this fixture, so TearDown must remove it before the object is destroyed.
    rk::log::set_console_writer([this](std::string_view text) { console_ += text; });
  }
  void TearDown() override {
    ftp_manager_uninit();
    // 1 is the quiet setting and 0 turns the trace on, so this undoes what the trace test changes.
    set_verbose_log(1);
    rk::log::set_console_writer(nullptr);
  }

  // The name picks a certificate and key pair: "server" chains to the CA installed in SetUp,
  // "other-server" does not.
  void start_ftps(const std::string& cert = "server") {
    ASSERT_TRUE(ftps_.start({"/usr/bin/python3", kSim + "/cloud/ftps_peer.py", "--port-file", work_ + "/ftp.port", "--cert",
                             work_ + "/pki/" + cert + ".crt", "--key", work_ + "/pki/" + cert + ".key", "--root",
                             work_ + "/served", "--user", "camera", "--password-file", work_ + "/password",
                             "--transcript", work_ + "/ftp.jsonl"},
                            work_ + "/ftp.port"))
        << "FTPS peer did not start";
  }

  static inline std::string pki_dir_;
  std::string work_;
  std::string console_;
  // Members are destroyed after TearDown, so the peer is still running while the FTP client is
  // shut down.
  Peer ftps_;
};

TEST_F(NetclientTest, FtpsUploadStoresTheBytesUnderTheEscapedName) {
  start_ftps();
  const std::string content = random_bytes(300000);
  board.write("/mnt/mmc/thumb.jpg", content);
  // A third argument of 0 leaves the TLS switch on; the test that turns it off passes 1.
  ASSERT_EQ(ftp_manager_init("localhost", ftps_.port(), 0, "camera", kPassword), 0);
  // A blank, a hash and a question mark would end or split the URL path unescaped.
  EXPECT_EQ(ftp_upload_file("IMG 0001#1?.jpg", "/mnt/mmc/thumb.jpg", 120000), 0);
  ASSERT_TRUE(fs::exists(work_ + "/served/IMG 0001#1?.jpg"));
  EXPECT_EQ(slurp(work_ + "/served/IMG 0001#1?.jpg"), content);
  const std::string transcript = slurp(work_ + "/ftp.jsonl");
  // AUTH starts TLS on the control connection, and PROT P extends it to the data connection that
  // carries the file.
  EXPECT_NE(transcript.find("\"command\": \"AUTH\""), std::string::npos);
  EXPECT_NE(transcript.find("\"command\": \"PROT\", \"arg\": \"P\""), std::string::npos);
  EXPECT_EQ(console_.find(kPassword), std::string::npos);
}

TEST_F(NetclientTest, FtpsUploadToAnUntrustedServerFailsAndSendsNothing) {
  start_ftps("other-server");  // signed by a CA the camera does not trust
  board.write("/mnt/mmc/thumb.jpg", "picture");
  ftp_manager_init("localhost", ftps_.port(), 0, "camera", kPassword);
  EXPECT_EQ(ftp_upload_file("a.jpg", "/mnt/mmc/thumb.jpg", 20000), 60);  // CURLE_PEER_FAILED_VERIFICATION
  EXPECT_FALSE(fs::exists(work_ + "/served/a.jpg"));
  // The certificate is rejected during the TLS handshake, before the login, so not even the user
  // name is sent.
  EXPECT_EQ(slurp(work_ + "/ftp.jsonl").find("\"command\": \"USER\""), std::string::npos);
}

TEST_F(NetclientTest, FtpsUploadWithTheTlsSwitchOffStillRequiresTls) {
  start_ftps();
  board.write("/mnt/mmc/thumb.jpg", "picture");
  ftp_manager_init("localhost", ftps_.port(), 1, "camera", kPassword);
  EXPECT_EQ(ftp_upload_file("a.jpg", "/mnt/mmc/thumb.jpg", 20000), 0);
  const std::string transcript = slurp(work_ + "/ftp.jsonl");
  // find() returns npos, the largest value, when a text is absent, so a missing AUTH fails this
  // check as well as a late one.
  EXPECT_LT(transcript.find("\"command\": \"AUTH\""), transcript.find("\"command\": \"USER\""));
}

TEST_F(NetclientTest, FtpsFailuresAreReported) {
  start_ftps();
  board.write("/mnt/mmc/thumb.jpg", "picture");
  // Four causes are tried in turn: a wrong password, a missing local file, an empty remote name
  // and a host name with a blank and a slash. Each init replaces the login of the one before,
  // without an uninit between them.
  ftp_manager_init("localhost", ftps_.port(), 0, "camera", "wrong");
  EXPECT_NE(ftp_upload_file("a.jpg", "/mnt/mmc/thumb.jpg", 20000), 0);
  ftp_manager_init("localhost", ftps_.port(), 0, "camera", kPassword);
  EXPECT_NE(ftp_upload_file("a.jpg", "/mnt/mmc/missing.jpg", 20000), 0);
  EXPECT_NE(ftp_upload_file("", "/mnt/mmc/thumb.jpg", 20000), 0);
  ftp_manager_init("local host/x", ftps_.port(), 0, "camera", kPassword);
  EXPECT_NE(ftp_upload_file("a.jpg", "/mnt/mmc/thumb.jpg", 20000), 0);
  EXPECT_FALSE(fs::exists(work_ + "/served/a.jpg"));
}

TEST_F(NetclientTest, FtpsRemoteNameCannotLeaveTheServedFolder) {
  start_ftps();
  board.write("/mnt/mmc/thumb.jpg", "picture");
  ftp_manager_init("localhost", ftps_.port(), 0, "camera", kPassword);
  // The result is not checked because a refusal and a store inside the served folder are both
  // acceptable; only a file one level above it is a failure.
  ftp_upload_file("../escaped.jpg", "/mnt/mmc/thumb.jpg", 20000);
  EXPECT_FALSE(fs::exists(work_ + "/escaped.jpg"));
}

TEST_F(NetclientTest, FtpsDownloadWritesTheWholeFileOrNothing) {
  start_ftps();
  const std::string content = random_bytes(100000);
  std::ofstream(work_ + "/served/update.bin", std::ios::binary) << content;
  // An empty file gives the download an existing folder to write into.
  board.write("/mnt/mmc/.keep", "");
  ftp_manager_init("localhost", ftps_.port(), 0, "camera", kPassword);
  EXPECT_EQ(ftp_download_file("update.bin", "/mnt/mmc/update.bin", 0), 0);
  EXPECT_EQ(board.read("/mnt/mmc/update.bin"), content);
  EXPECT_NE(ftp_download_file("absent.bin", "/mnt/mmc/absent.bin", 0), 0);
  // After a failed download neither the target nor a .part file beside it may remain.
  EXPECT_FALSE(board.exists("/mnt/mmc/absent.bin"));
  EXPECT_FALSE(board.exists("/mnt/mmc/absent.bin.part"));
}

TEST_F(NetclientTest, FtpsServiceCheckTellsReachableFromUnreachable) {
  start_ftps();
  ftp_manager_init("localhost", ftps_.port(), 0, "camera", kPassword);
  EXPECT_EQ(ftp_service_available(10000), 0);
  const int port = ftps_.port();
  ftps_.stop();
  // The peer has exited by now, so nothing listens on the saved port. The check reports 0 for
  // reachable and 1 for unreachable, the reverse of a truth value.
  ftp_manager_init("localhost", port, 0, "camera", kPassword);
  EXPECT_EQ(ftp_service_available(3000), 1);
}

TEST_F(NetclientTest, VerboseTraceNeverShowsTheFtpPassword) {
  start_ftps();
  board.write("/mnt/mmc/thumb.jpg", "picture");
  rk::log::reset_for_tests();
  // The writer is installed after the reset, so the capture does not depend on whether the reset
  // keeps the one from SetUp.
  rk::log::set_console_writer([this](std::string_view text) { console_ += text; });
  ftp_manager_init("localhost", ftps_.port(), 0, "camera", kPassword);
  set_verbose_log(0);  // the trace on
  EXPECT_EQ(ftp_upload_file("a.jpg", "/mnt/mmc/thumb.jpg", 20000), 0);
  // Without a PASS line in the trace, the absence of the password below would prove nothing.
  EXPECT_NE(console_.find("PASS"), std::string::npos) << "the trace ran";
  EXPECT_EQ(console_.find(kPassword), std::string::npos);
}

class HttpClientTest : public NetclientTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it sets work_ and copies the certificate and key that the
    // peer loads.
    NetclientTest::SetUp();
    ASSERT_TRUE(http_.start({"/usr/bin/python3", kSim + "/cloud/http_peer.py", "--port-file", work_ + "/http.port", "--cert",
                             work_ + "/pki/server.crt", "--key", work_ + "/pki/server.key", "--store", work_ + "/store",
                             "--transcript", work_ + "/http.jsonl"},
                            work_ + "/http.port"));
    base_ = "https://localhost:" + std::to_string(http_.port());
  }
  Peer http_;
  std::string base_;
};

TEST_F(HttpClientTest, GetFollowsRedirectsAndCollectsTheBody) {
  RkHttpRequest r;
  // The named string outlives the request, so the pointer from c_str() stays valid whether or not
  // the client copies the text.
  const std::string url = base_ + "/redirect/page";
  new_servers_http(&r, url.c_str());
  EXPECT_EQ(http_get(&r), 0);
  ASSERT_NE(r.response, nullptr);
  // The length comes from responseLength, so the comparison does not rely on a terminating zero.
  EXPECT_EQ(std::string(r.response, r.responseLength), "hello page");
  delete_servers_http(&r);
}

TEST_F(HttpClientTest, PostWithoutBodySendsAnEmptyJsonObject) {
  RkHttpRequest r;
  const std::string url = base_ + "/api";
  new_servers_http(&r, url.c_str());
  // Only the URL is set, so both the {} body and its content type come from the client's defaults.
  EXPECT_EQ(http_post(&r), 0);
  const std::string t = slurp(work_ + "/http.jsonl");
  EXPECT_NE(t.find("\"body_text\": \"{}\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"Content-Type\": \"application/json\""), std::string::npos) << t;
  delete_servers_http(&r);
}

TEST_F(HttpClientTest, PutSendsTheFileAndOnlyTheGivenHeaders) {
  board.write("/mnt/mmc/a.bin", random_bytes(5000));
  RkHttpRequest r;
  const std::string url = base_ + "/put/a.bin";
  new_servers_http(&r, url.c_str());
  r.localPath = "/mnt/mmc/a.bin";
  EXPECT_EQ(http_put(&r), 0);
  EXPECT_EQ(slurp(work_ + "/store/a.bin"), board.read("/mnt/mmc/a.bin"));
  // This has to be checked before the second put, which adds the header to the same transcript.
  EXPECT_EQ(slurp(work_ + "/http.jsonl").find("X-Extra"), std::string::npos);
  // The header list has no count; the null pointer marks its end.
  const char* headers[] = {"X-Extra: 1", nullptr};
  r.headers = headers;
  EXPECT_EQ(http_put(&r), 0);
  EXPECT_NE(slurp(work_ + "/http.jsonl").find("\"X-Extra\": \"1\""), std::string::npos);
  // The CR LF would turn one entry into two header lines, so the whole request is refused.
  const char* injected[] = {"X-Extra: 1\r\nX-Evil: 1", nullptr};
  r.headers = injected;
  EXPECT_NE(http_put(&r), 0);
  r.localPath = nullptr;
  EXPECT_NE(http_put(&r), 0);
  delete_servers_http(&r);
}

TEST_F(HttpClientTest, UntrustedHttpsServerIsRefused) {
  board.write("/customer/ssl/other.crt", slurp(work_ + "/pki/other-ca.crt"));
  servers_ca_set("/customer/ssl/other.crt");  // a bundle without the server's CA
  RkHttpRequest r;
  const std::string url = base_ + "/page";
  new_servers_http(&r, url.c_str());
  EXPECT_NE(http_get(&r), 0);
  delete_servers_http(&r);
  // The handshake fails before a request is sent, so the peer has nothing to record and the
  // transcript does not exist.
  EXPECT_FALSE(fs::exists(work_ + "/http.jsonl"));
}

class SmtpClientTest : public NetclientTest {
 protected:
  void SetUp() override {
    NetclientTest::SetUp();
    ASSERT_TRUE(smtp_.start({"/usr/bin/python3", kSim + "/cloud/smtp_peer.py", "--port-file", work_ + "/smtp.port", "--cert",
                             work_ + "/pki/server.crt", "--key", work_ + "/pki/server.key", "--user", "camera",
                             "--password-file", work_ + "/password", "--transcript", work_ + "/smtp.jsonl"},
                            work_ + "/smtp.port"));
    // The smtp scheme starts in plain text, so the connection only becomes encrypted through
    // STARTTLS.
    url_ = "smtp://localhost:" + std::to_string(smtp_.port());
  }
  // Builds a request that differs between tests only in the password. The caller owns the result
  // and must release it with delete_servers_smtp().
  RkSmtpRequest* request(const char* password = kPassword) {
    return new_servers_smtp(url_.c_str(), "<owner@example.org>", "<camera@example.org>", "camera", password,
                            "PIR alarm", 1);
  }
  Peer smtp_;
  std::string url_;
};

TEST_F(SmtpClientTest, TextOnlyMailIsReallySent) {
  RkSmtpRequest* r = request();
  ASSERT_NE(r, nullptr);
  smtp_set_date(r, "Tue, 15 Dec 2026 07:00:00 +0000");
  smtp_set_body(r, "Motion at the gate.");
  EXPECT_EQ(smtp_send_email(r), 0);
  delete_servers_smtp(r);
  const std::string t = slurp(work_ + "/smtp.jsonl");
  EXPECT_NE(t.find("\"text\": \"Motion at the gate.\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"Subject\": \"PIR alarm\""), std::string::npos) << t;
  // The peer's own record shows that the mail arrived over TLS, which the client's return code
  // alone would not.
  EXPECT_NE(t.find("\"tls\": true"), std::string::npos) << t;
  EXPECT_EQ(t.find(kPassword), std::string::npos);
}

TEST_F(SmtpClientTest, AttachmentsTravelAsFileParts) {
  board.write("/mnt/mmc/pic.jpg", random_bytes(20000));
  RkSmtpRequest* r = request();
  smtp_set_body(r, "see picture");
  ASSERT_EQ(smtp_add_attachment(r, "/mnt/mmc/pic.jpg"), 0);
  EXPECT_EQ(smtp_send_email(r), 0);
  delete_servers_smtp(r);
  const std::string t = slurp(work_ + "/smtp.jsonl");
  // Only the last part of the path travels as the file name, and the size of 20000 equals the
  // bytes written above, so the attachment arrived at full length.
  EXPECT_NE(t.find("\"filename\": \"pic.jpg\", \"size\": 20000"), std::string::npos) << t;
  EXPECT_NE(t.find("\"text\": \"see picture\""), std::string::npos) << t;
}

TEST_F(SmtpClientTest, EmptyMailsBadLoginsAndHeaderInjectionFail) {
  RkSmtpRequest* r = request();
  EXPECT_EQ(smtp_send_email(r), -1);  // neither text nor attachment: not reported as sent
  delete_servers_smtp(r);
  // The wrong password makes the peer refuse the login, so a complete mail still has to be
  // reported as a failure.
  r = request("wrong");
  smtp_set_body(r, "x");
  smtp_set_timeout(r, 10000);
  EXPECT_NE(smtp_send_email(r), 0);
  delete_servers_smtp(r);
  // The line break in the subject would add a Bcc header. The request is refused when it is
  // created, so the null result leaves nothing to delete.
  EXPECT_EQ(new_servers_smtp(url_.c_str(), "<a@b>", "<c@d>", "camera", kPassword, "hi\r\nBcc: x@y", 1), nullptr);
  EXPECT_EQ(new_servers_smtp(url_.c_str(), nullptr, "<c@d>", "camera", kPassword, "hi", 1), nullptr);
  // Checked last so that it covers all the attempts above: none of them may have delivered a mail.
  EXPECT_EQ(slurp(work_ + "/smtp.jsonl").find("\"event\": \"mail\""), std::string::npos);
}

}  // namespace
