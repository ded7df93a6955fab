// The upload flows against the HTTPS peer of sim/cloud on loopback (a throw-away
// certificate per case), with the modem, MCU and registry played by the case.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "rk_clock.h"
#include "rk_curl_https_setting.h"
#include "transfer_fixture.h"

// Runs the thumbnail, batch and subscription senders end to end and checks what arrived, what
// stayed on the card and what was counted. The fixture makes a certificate, sets the parameters
// and replaces the environment hooks; a case then starts the peer as a child process with a JSON
// scenario, puts files and records under the board root and calls a sender. Received bodies land
// in a store directory that the cases read back, while fixture counters note resets, registrations
// and watchdog values. A send that should reach the peer needs start_peer first, since that sets
// the base URL and the CA path. The last cases replace the upload hook instead.
extern char** environ;

namespace rk::transfer::test {
namespace {

namespace fs = std::filesystem;

const std::string kPeer = std::string(RK_SOURCE_DIR) + "/sim/cloud/https_peer.py";
constexpr const char* kImei = "861234567890123";
constexpr const char* kStamp = "20240305070809";  // the virtual clock's time, date style 0

// Takes the arguments by value because posix_spawnp wants mutable char pointers, which stay valid
// only as long as this copy lives. Returns the exit code, or -1 when the program could not be
// spawned or was ended by a signal.
int run_quiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  // Descriptors 1 and 2 go to /dev/null in the child only, so the key generator's chatter stays
  // out of the test output.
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

// A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Must agree with kStamp: 2024-03-05 07:08:09 is the 20240305070809 that the expected remote names
// carry. Change both together.
rk::platform::WallTime fixed_time() {
  rk::platform::CivilTime c;
  c.year = 2024;
  c.month = 3;
  c.day = 5;
  c.hour = 7;
  c.minute = 8;
  c.second = 9;
  return {rk::platform::from_civil_utc(c), 0};
}

class UploadFlows : public TransferTest {
 protected:
  void SetUp() override {
    // The base goes first: it resets the parameters and installs an empty environment, which would
    // wipe everything set below if it ran later.
    TransferTest::SetUp();
    work_ = board.root() + "/peer";
    fs::create_directories(work_ + "/store");
    // The subject alternative name has to cover "localhost", because start_peer builds its URLs
    // with that host name and the client checks the name against the certificate.
    ASSERT_EQ(run_quiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                         "-keyout", work_ + "/server.key", "-out", work_ + "/server.crt"}),
              0);
    // The certificate is self-signed, so the same file serves as the board's CA bundle; without
    // this copy the client would have no root that matches the peer.
    board.write("/customer/ssl/ca-certificates.crt", slurp(work_ + "/server.crt"));
    fs::create_directories(board.real("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL"));
    std::snprintf(param().IMEI, sizeof param().IMEI, "%s", kImei);
    param().DateStyle = 0;
    param().UploadSwitch = 3;
    // With 0 here the four-file batch case runs to its end; the cases about the daily maximum set
    // their own number.
    param().SendMaxNum = 0;
    param().SendMultishot = 1;
    param().VideoOptions = 0;
    param().RemoteControl = 0;
    param().PicUponDailyReport = 0;

    env().sim_signal = [] { return 95; };
    // This hook and the battery one read fixture members when they are called, so a case can still
    // change poweron_ or low_battery_ after SetUp.
    env().poweron_type = [this] { return poweron_; };
    env().send_pic_request = [] { return false; };
    env().low_battery_check = [this] { return low_battery_; };
    env().battery_percent = [] { return 80; };
    env().mark_time = [] { return static_cast<long long>(fixed_time().sec); };
    env().mcu_watchdog_set = [this](int v) {
      watchdog_.push_back(v);
      return 0;
    };
    env().module_reset = [this] {
      ++resets_;
      return 0;
    };
    env().reopen_channel = [] { return 0; };
    env().module_part_init = [this] {
      ++registrations_;
      return 0;
    };
    env().usb_net_reinit = [] { return 0; };
    // Evaluated at each call because base_ is empty until start_peer has learned the port.
    env().upload_base_url = [this] { return base_ + "/upload/"; };
  }

  void TearDown() override {
    // The check matters: pid_ is -1 when no peer was started, and kill(-1, ...) would signal every
    // process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waiting reaps the child and makes sure it has stopped writing to the store before the rest
      // of the fixture is taken down.
      waitpid(pid_, &status, 0);
    }
    TransferTest::TearDown();
  }

  // Writes the scenario, starts the peer and points the HTTPS settings at it. The scenario file
  // must exist before the spawn, as its path is handed over on the command line.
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
    // The port file tells that the peer is up and which port it took. The loop polls 200 times at
    // 25 ms, so it gives up after about 5 seconds of real time; the virtual clock plays no part
    // here.
    for (int i = 0; i < 200 && !fs::exists(work_ + "/port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(work_ + "/port")) << "peer did not start";
    base_ = "https://localhost:" + slurp(work_ + "/port");
    RkCurlHttpsSetting s{};
    std::snprintf(s.api_address, sizeof s.api_address, "%s/api/", base_.c_str());
    // A board path, not a host path: it names the copy that SetUp wrote under the board root.
    std::snprintf(s.ca_path, sizeof s.ca_path, "%s", "/customer/ssl/ca-certificates.crt");
    ASSERT_EQ(rk_curl_https_config_init(&s), 0);
  }

  // Stored bodies by remote name.
  std::map<std::string, std::string> stored() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(work_ + "/store")) {
      const std::string name = e.path().filename().string();
      // Names that start with a dot are left out, so such files never take part in the
      // comparisons.
      if (name[0] != '.') out[name] = slurp(e.path());
    }
    return out;
  }
  std::set<std::string> stored_names() const {
    std::set<std::string> out;
    for (const auto& [name, body] : stored()) out.insert(name);
    return out;
  }
  // Builds the name a file is expected to have at the peer: remote("-HD", "RXRB1234.JPG") gives
  // 861234567890123-20240305070809-HD-RXRB1234.JPG, and an empty suffix leaves just one dash
  // before the file name.
  static std::string remote(const char* suffix, const char* name) {
    return std::string(kImei) + "-" + kStamp + suffix + "-" + name;
  }
  // A file on the card with content that names it.
  std::string put_card_file(const std::string& board_path) {
    // The body holds the file's own path, so a case that compares bodies notices when the right
    // name was sent with another file's content.
    board.write(board_path, "body of " + board_path);
    return "body of " + board_path;
  }
  // Plays one shot of this wake-up: both files are put on the card before the pair is entered in
  // the thumbnail table. It returns void because ASSERT_EQ can only be used in a function that
  // does.
  void capture(const char* thumb_name, const char* src_name) {
    const std::string thumb = std::string("/sdcard/mmcblk0p1/DCIM/THUMB/") + thumb_name;
    const std::string src = std::string("/sdcard/mmcblk0p1/DCIM/100QPCAM/") + src_name;
    put_card_file(thumb);
    put_card_file(src);
    ASSERT_EQ(rk_set_thumb_file_cfg(thumb.c_str(), src.c_str()), 0);
  }

  // The order of these two members counts: use_clock_ is built from clock_, and being declared
  // later it is also destroyed first, so the scope never outlives its clock. As members they are
  // in place before SetUp runs.
  rk::platform::VirtualClock clock_{fixed_time()};
  rk::platform::ScopedClock use_clock_{clock_};
  std::string work_;
  std::string base_;
  // Stays -1 until start_peer succeeds; TearDown takes that as "no child to stop".
  pid_t pid_ = -1;
  // With 5, sent thumbnails count towards the day's numbers; the key power-on case sets 1, where
  // they do not.
  int poweron_ = 5;
  int low_battery_ = 0;
  int resets_ = 0;
  int registrations_ = 0;
  std::vector<int> watchdog_;
};

// ---------------------------------------------------------------- thumbnails of this wake-up

TEST_F(UploadFlows, PicturesOnlySkipsTheVideoThumbnail) {
  start_peer();
  param().UploadSwitch = 1;
  // One entry of each kind: with switch 1 the .MOV source holds its thumbnail back, while the
  // picture still goes and is the only one counted.
  capture("B1000002.JPG", "RXRB0002.MOV");
  capture("E1000001.JPG", "RXRE0001.JPG");
  EXPECT_EQ(rk_http_thumb_pic_send(), 0);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{
                          {remote("", "E1000001.JPG"), "body of /sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG"}}));
  EXPECT_EQ(stat().SendSuccessThumbCnt, 1);
  EXPECT_EQ(stat().SendPicDayCnt, 1);
  EXPECT_EQ(stat().SendDailyThumbCnt, 1);
}

TEST_F(UploadFlows, KeyPowerOnSendsEveryThumbnailWithoutCountingThem) {
  start_peer();
  poweron_ = 1;
  // Switch 0 would be expected to hold files back; the case shows that a key power-on sends both
  // all the same. The success counter then reaches 2 while the daily one stays 0.
  param().UploadSwitch = 0;
  param().VideoOptions = 1;
  capture("E1000001.JPG", "RXRE0001.JPG");
  capture("B1000002.JPG", "RXRB0002.MOV");
  EXPECT_EQ(rk_http_thumb_pic_send(), 0);
  // With the video option the full video goes instead of its thumbnail.
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1000001.JPG"), remote("", "RXRB0002.MOV")}));
  // Checking the body as well proves that the video itself went, not the thumbnail's content under
  // the video's name.
  EXPECT_EQ(stored()[remote("", "RXRB0002.MOV")], "body of /sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0002.MOV");
  EXPECT_EQ(stat().SendSuccessThumbCnt, 2);
  EXPECT_EQ(stat().SendPicDayCnt, 0);
}

TEST_F(UploadFlows, ThumbnailFailureEndsTheRunWithoutAReset) {
  start_peer(R"({"upload_statuses": [503]})");
  capture("E1000001.JPG", "RXRE0001.JPG");
  capture("E1000002.JPG", "RXRE0002.JPG");
  EXPECT_NE(rk_http_thumb_pic_send(), 0);
  EXPECT_TRUE(stored().empty());
  // Unlike the batch sender, which resets the module once after an error status, the thumbnail
  // sender just returns the failure.
  EXPECT_EQ(resets_, 0);
  EXPECT_EQ(stat().SendSuccessThumbCnt, 0);
  EXPECT_EQ(stat().SendPicDayCnt, 0);
}

// A thumbnail whose conversion failed is not there: it is not sent, the others are.
TEST_F(UploadFlows, AThumbnailThatWasNotMadeIsSkipped) {
  start_peer();
  param().SendMultishot = 1;
  capture("E1000001.JPG", "RXRE0001.JPG");
  capture("E1000002.JPG", "RXRE0002.JPG");
  // Removed only after capture has registered it, so the table still holds an entry with no file
  // behind it.
  fs::remove(board.real("/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG"));
  EXPECT_EQ(rk_http_thumb_pic_send(), 0);
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1000002.JPG")}));
  EXPECT_EQ(stat().SendSuccessThumbCnt, 1);
}

TEST_F(UploadFlows, ACutUploadListsThePhotosItDidNotSend) {
  // The peer drops the connection after 5 bytes, and each body is longer than that, so not even
  // the first upload can complete.
  start_peer(R"({"upload_drop_after_bytes": 5})");
  param().SendMultishot = 1;
  for (int n = 1; n <= 3; ++n) {
    char thumb[64], src[64];
    // The thumbnails go to kSmallDir instead of the directory capture uses, because the records
    // are turned back into paths further down and must lead to these files.
    std::snprintf(thumb, sizeof thumb, "%sE100000%d.JPG", kSmallDir, n);
    std::snprintf(src, sizeof src, "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE000%d.JPG", n);
    put_card_file(thumb);
    put_card_file(src);
    ASSERT_EQ(rk_set_thumb_file_cfg(thumb, src), 0);
  }
  EXPECT_NE(rk_http_thumb_pic_send(), 0);
  EXPECT_TRUE(stored().empty());
  // The service closed the connection in the middle of the first body: all three wait in the
  // list, their thumbnails on the card, for the next wake-up that sends.
  EXPECT_EQ(board.read(kSendListFile), "0E1000001.JPG\r\n0E1000002.JPG\r\n0E1000003.JPG\r\n");
  // The vector is sized to the list's maximum before the call; count then tells how many entries
  // were filled, and only those may be read.
  std::vector<RkSendFileRecord> list(kSendListMax);
  int count = 0;
  ASSERT_EQ(rk_get_send_file_list(list, &count), 0);
  ASSERT_EQ(count, 3);
  // Turning each record back into a path shows that the list is usable by the batch sender: the
  // leading digit and name must lead to a thumbnail that is still there.
  for (int i = 0; i < count; ++i) {
    char path[160];
    ASSERT_EQ(rk_batch_file_to_src_file(list[i].text, path, sizeof path), 0);
    EXPECT_TRUE(board.exists(path)) << path;
  }
}

TEST_F(UploadFlows, APhotoTheUploadSwitchLeavesOutIsNotListedAfterACut) {
  start_peer(R"({"upload_drop_after_bytes": 5})");
  param().SendMultishot = 1;
  param().UploadSwitch = 1;  // pictures only
  capture("E1000001.JPG", "RXRE0001.JPG");
  capture("B1000002.JPG", "RXRB0002.MOV");
  EXPECT_NE(rk_http_thumb_pic_send(), 0);
  // The video thumbnail was never due under switch 1, so the cut does not make it a pending file;
  // only the picture gets a record.
  EXPECT_EQ(board.read(kSendListFile), "0E1000001.JPG\r\n");
}

// ---------------------------------------------------------------- the batch

class BatchFlow : public UploadFlows {
 protected:
  // Records for three small thumbnails, their files on the card.
  void three_records() {
    // A record is one digit, the 12-character name and CR LF, 15 bytes in all, for example
    // "0E1000001.JPG\r\n".
    std::string list;
    for (const char* name : {"E1000001.JPG", "E1000002.JPG", "E1000003.JPG"}) {
      list += std::string("0") + name + "\r\n";
      put_card_file(std::string(kSmallDir) + name);
    }
    board.write(kSendListFile, list);
  }
};

TEST_F(BatchFlow, SendsTheListDeletesSentThumbnailsAndTheList) {
  start_peer();
  three_records();
  board.write("/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRE0042.MOV", "video");
  // Added through the function after the list was written by hand; all four names arriving shows
  // that it joins the existing records and does not replace them.
  ASSERT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRE0042.MOV", "RXRE0042.MOV", 6), 0);
  EXPECT_EQ(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1000001.JPG"), remote("", "E1000002.JPG"),
                                                  remote("", "E1000003.JPG"), remote("", "RXRE0042.MOV")}));
  // A run that got through all its records removes the list and the sent thumbnails, but not the
  // full video, which is the user's recording on the card.
  EXPECT_FALSE(board.exists(kSendListFile));
  EXPECT_FALSE(board.exists(std::string(kSmallDir) + "E1000001.JPG"));
  EXPECT_TRUE(board.exists("/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRE0042.MOV"));  // full videos stay
  EXPECT_EQ(stat().SendPicDayCnt, 4);
}

TEST_F(BatchFlow, EveryRecordSkippedDeletesTheList) {
  start_peer();
  // The two records are skipped for different reasons: the first has no file, the second has one
  // but is a video thumbnail under switch 1.
  board.write(kSendListFile, "0E1000001.JPG\r\n2B1000002.JPG\r\n");
  put_card_file(std::string(kSmallDir) + "B1000002.JPG");
  param().UploadSwitch = 1;  // the video thumbnail is not wanted, the picture is missing
  EXPECT_EQ(rk_http_batch_pic_send(), 0);
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(board.exists(kSendListFile));
  // The mark moves to the last record handled, even though nothing was uploaded.
  EXPECT_EQ(last_sent_name(), "B1000002.JPG");
}

TEST_F(BatchFlow, TheDailyMaximumStopsAfterOneMore) {
  start_peer();
  three_records();
  param().SendMaxNum = 10;
  // One below the maximum: the first upload brings the count from 9 to 10, and the run stops there
  // with result 0, since reaching the limit is not a failure.
  stat().SendPicDayCnt = 9;
  EXPECT_EQ(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1000001.JPG")}));
  EXPECT_EQ(stat().SendPicDayCnt, 10);
  EXPECT_EQ(last_sent_name(), "E1000001.JPG");
  EXPECT_FALSE(board.exists(std::string(kSmallDir) + "E1000001.JPG"));
  // A thumbnail is deleted only once it has been sent, so the files of the waiting records must
  // still be there.
  EXPECT_TRUE(board.exists(std::string(kSmallDir) + "E1000002.JPG"));
  // The rest waits in the list for the next wake-up.
  std::vector<RkSendFileRecord> rest(kSendListMax);
  int count = 0;
  ASSERT_EQ(rk_get_send_file_list(rest, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(rest[0].text, "0E1000002.JPG");
}

TEST_F(BatchFlow, AnErrorStatusRunsTheRecoveryOnceAndDeletesNothing) {
  // The one status has to cover the retry too: after the reset and the new registration the upload
  // still fails, and the run gives up.
  start_peer(R"({"upload_statuses": [500]})");
  three_records();
  const std::string list_before = board.read(kSendListFile);
  EXPECT_NE(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(resets_, 1);
  EXPECT_EQ(registrations_, 1);
  EXPECT_TRUE(stored().empty());
  // Compared byte for byte, because a failed run may neither drop nor reorder records.
  EXPECT_EQ(board.read(kSendListFile), list_before);
  for (const char* name : {"E1000001.JPG", "E1000002.JPG", "E1000003.JPG"}) {
    EXPECT_TRUE(board.exists(std::string(kSmallDir) + name)) << name;
  }
  EXPECT_EQ(last_sent_name(), "");
  EXPECT_EQ(stat().SendPicDayCnt, 0);
}

TEST_F(BatchFlow, ARecoveredUploadGoesOnAndALaterFailureIsFinal) {
  // The statuses are used up in turn: 500 for the first file, 200 for its retry after the reset,
  // 500 for the second file. The reset has been spent by then, so that last error ends the run.
  start_peer(R"({"upload_statuses": [500, 200, 500]})");
  three_records();
  EXPECT_NE(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(resets_, 1);  // one reset per run, even with a second failure
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1000001.JPG")}));
  EXPECT_EQ(last_sent_name(), "E1000001.JPG");
  EXPECT_TRUE(board.exists(kSendListFile));
}

TEST_F(BatchFlow, ARegistrationFailureAfterTheResetStopsTheRun) {
  // The second status would let a retry succeed, so an empty store proves that none was made after
  // the failed registration. The hook's code 261 comes back unchanged.
  start_peer(R"({"upload_statuses": [500, 200]})");
  three_records();
  env().module_part_init = [] { return 261; };
  EXPECT_EQ(rk_http_batch_pic_send(), 261);
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(board.exists(kSendListFile));
}

TEST_F(BatchFlow, LowBatteryStopsAfterTheCurrentFile) {
  start_peer();
  three_records();
  // Set before the run, yet one file still goes: the check takes effect after an upload, not
  // before the first. Like the daily maximum, it ends the run with 0.
  low_battery_ = 1;
  EXPECT_EQ(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1000001.JPG")}));
  EXPECT_EQ(last_sent_name(), "E1000001.JPG");
  EXPECT_TRUE(board.exists(kSendListFile));
}

// A list longer than one batch (200 records at this battery level): the run reads the
// newest 200; what it did not read, or did not send, stays listed for the next wake-up.
class LongBatch : public BatchFlow {
 protected:
  // Three older records whose thumbnails are on the card.
  std::string older() {
    // Only the text is returned; the caller places it in front of the newer records, since the
    // list runs from oldest to newest.
    std::string list;
    for (const char* name : {"E1000001.JPG", "E1000002.JPG", "E1000003.JPG"}) {
      list += std::string("0") + name + "\r\n";
      put_card_file(std::string(kSmallDir) + name);
    }
    return list;
  }
  // A full batch of newer records; only the first `on_card` have their file.
  std::string window(int on_card) {
    // Numbers run from E1010001 to E1010200, exactly one batch, so whatever is put in front of it
    // falls outside what one run reads. Records without a file are skipped by the sender.
    std::string list;
    for (int i = 1; i <= 200; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "E101%04d.JPG", i);
      list += std::string("0") + name + "\r\n";
      if (i <= on_card) put_card_file(std::string(kSmallDir) + name);
    }
    return list;
  }
};

TEST_F(LongBatch, RecordsOlderThanTheBatchStayListedAndGoNextTime) {
  start_peer();
  const std::string old = older();
  // 203 records, of which the run reads the last 200. None of these has a file, so all are
  // dropped, and exactly the three older ones must remain.
  board.write(kSendListFile, old + window(0));
  EXPECT_EQ(rk_http_batch_pic_send(), 0);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(board.read(kSendListFile), old);
  // The older records were not read in this run, so their thumbnails must not be deleted along
  // with the handled ones.
  for (const char* name : {"E1000001.JPG", "E1000002.JPG", "E1000003.JPG"}) {
    EXPECT_TRUE(board.exists(std::string(kSmallDir) + name)) << name;
  }
  // The next wake-up sends them; only then does the list go.
  EXPECT_EQ(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1000001.JPG"), remote("", "E1000002.JPG"),
                                                  remote("", "E1000003.JPG")}));
  EXPECT_FALSE(board.exists(kSendListFile));
}

TEST_F(LongBatch, AStoppedBatchKeepsTheOlderAndTheUnsentRecords) {
  start_peer();
  const std::string old = older();
  const std::string newer = window(1);
  board.write(kSendListFile, old + newer);
  // The first of the 200 newer records is sent and uses up the day's limit.
  param().SendMaxNum = 1;
  EXPECT_EQ(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(stored_names(), (std::set<std::string>{remote("", "E1010001.JPG")}));
  // Cutting 15 bytes removes exactly the sent record, "0E1010001.JPG" plus CR LF; the older three
  // and the other 199 stay in their order.
  EXPECT_EQ(board.read(kSendListFile), old + newer.substr(15));
  // The mark stays empty here, unlike in the stop without older records, where it names the sent
  // file.
  EXPECT_EQ(last_sent_name(), "");
}

// ---------------------------------------------------------------- subscriptions

// An ffmpeg stand-in that copies its input to its output (board paths under the root).
void install_copying_ffmpeg(const rk::test::TempBoardRoot& board) {
  // The script finds the board root by going up three levels from its own path,
  // <root>/customer/bin/ffmpeg. It drops -vf and -q:v with their values, takes the path after -i
  // as input and the last other argument as output. A new option with a value would need its own
  // case, or its value could be taken for the output.
  board.write("/customer/bin/ffmpeg", R"SH(#!/bin/sh
root=$(dirname "$(dirname "$(dirname "$0")")")
in=""; out=""
while [ $# -gt 0 ]; do
  case "$1" in -i) in="$2"; shift 2;; -vf|-q:v) shift 2;; *) out="$1"; shift;; esac
done
cp "$root$in" "$root$out"
)SH");
  // The written script needs the execute bit before it can be run as a program.
  fs::permissions(board.real("/customer/bin/ffmpeg"), fs::perms::owner_all);
}

TEST_F(UploadFlows, SubscribedPictureGoesAsItsHdCopy) {
  start_peer();
  install_copying_ffmpeg(board);
  const std::string body = put_card_file("/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB1234.JPG");
  // The key is a letter, three digits of folder and four of file number: B1001234 stands for
  // 100QPCAM/RXRB1234. The second argument selects the list, 0 for pictures and 1 for videos.
  ASSERT_EQ(rk_subscribe_image_add_to_list("B1001234", 0), 0);
  ASSERT_EQ(rk_subscribe_image_add_to_list("E1001235", 0), 0);  // not on the card
  EXPECT_EQ(rk_http_subscribe_pic_send(), 0);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{remote("-HD", "RXRB1234.JPG"), body}}));
  // Set once for the whole run, although two subscriptions were handled.
  EXPECT_EQ(watchdog_, (std::vector<int>{5}));
  EXPECT_EQ(stat().SubscribeSendCnt, 1);
  // The subscription without a file is dropped too; otherwise it would be tried again at each
  // wake-up.
  EXPECT_TRUE(rk_get_sub_img_list().empty());
}

TEST_F(UploadFlows, SubscribedVideoFollowsIntoTheNextFolder) {
  start_peer();
  std::map<std::string, std::string> expected;
  for (const char* path : {"/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB9998.MOV", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB9999.MOV",
                           "/sdcard/mmcblk0p1/DCIM/101QPCAM/RXRB0001.MOV", "/sdcard/mmcblk0p1/DCIM/101QPCAM/RXRB0002.MOV"}) {
    // The expected names come from the same paths that are put on the card. From 9998 the run goes
    // to 9999, then to 0001 in the next folder, not 0000, and ends at 0002 as the fourth number.
    expected[remote("-HD", std::string(path).substr(std::string(path).rfind('/') + 1).c_str())] = put_card_file(path);
  }
  put_card_file("/sdcard/mmcblk0p1/DCIM/101QPCAM/RXRB0003.MOV");  // a fifth number is not tried
  ASSERT_EQ(rk_subscribe_image_add_to_list("B1009998", 1), 0);
  EXPECT_EQ(rk_http_subscribe_video_send(), 0);
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(stat().SubVideoSendCnt, 4);
  EXPECT_TRUE(rk_get_sub_video_list().empty());
}

TEST_F(UploadFlows, SubscribedVideoFailureKeepsTheSubscription) {
  start_peer(R"({"upload_statuses": [500]})");
  put_card_file("/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0005.MOV");
  ASSERT_EQ(rk_subscribe_image_add_to_list("E1000005", 1), 0);
  EXPECT_NE(rk_http_subscribe_video_send(), 0);
  EXPECT_EQ(resets_, 1);
  // The entry must survive the failed run so that a later one can try again.
  EXPECT_EQ(rk_get_sub_video_list().size(), 1u);
}

// ---------------------------------------------------------------- without the peer

TEST_F(UploadFlows, NothingIsTriedWithoutSignalOrAddress) {
  int uploads = 0;
  // Counts the calls and reports success, so an upload that should not happen shows up in the
  // counter.
  env().upload = [&uploads](const std::string&, const std::string&, int) { return ++uploads, 0; };
  env().sim_signal = [] { return 0; };
  capture("E1000001.JPG", "RXRE0001.JPG");
  board.write(kSendListFile, "0E1000001.JPG\r\n");
  put_card_file(std::string(kSmallDir) + "E1000001.JPG");
  ASSERT_EQ(rk_subscribe_image_add_to_list("B1001234", 0), 0);
  EXPECT_EQ(rk_http_thumb_pic_send(), 1537);
  EXPECT_EQ(rk_http_batch_pic_send(), 1537);
  EXPECT_EQ(rk_http_subscribe_pic_send(), 1537);
  // The video list is empty here and the answer is still 1537, so the signal is checked before the
  // list.
  EXPECT_EQ(rk_http_subscribe_video_send(), 1537);
  // Signal but no usable address: a failure, and no module reset for it.
  env().sim_signal = [] { return 95; };
  // A plain http address is refused before any upload. A module reset could not mend a bad
  // address, so none may follow.
  env().upload_base_url = [] { return std::string("http://plain.example.com/"); };
  EXPECT_NE(rk_http_batch_pic_send(), 0);
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(resets_, 0);
  EXPECT_TRUE(board.exists(kSendListFile));
}

TEST_F(UploadFlows, ATransferTimeOutIsReportedAs2305) {
  env().upload_base_url = [] { return std::string("https://up.example.com/upload/"); };
  // 28 is libcurl's code for an operation that timed out. It is returned only for a timeout
  // argument of 60, so the case also fails if the sender passes another limit.
  env().upload = [](const std::string&, const std::string&, int timeout) { return timeout == 60 ? 28 : 0; };
  capture("E1000001.JPG", "RXRE0001.JPG");
  EXPECT_EQ(rk_http_thumb_pic_send(), 2305);
}

TEST_F(UploadFlows, DailyModeSendsFiftySubscribedPicturesPerCall) {
  install_copying_ffmpeg(board);
  env().upload_base_url = [] { return std::string("https://up.example.com/upload/"); };
  std::vector<std::string> urls;
  env().upload = [&urls](const std::string& url, const std::string&, int) {
    urls.push_back(url);
    return 0;
  };
  // 51 entries, one more than a call takes in daily mode, so exactly one must be left over.
  for (int i = 1; i <= 51; ++i) {
    char path[96], key[16];
    std::snprintf(path, sizeof path, "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB%04d.JPG", i);
    std::snprintf(key, sizeof key, "B100%04d", i);
    put_card_file(path);
    ASSERT_EQ(rk_subscribe_image_add_to_list(key, 0), 0);
  }
  EXPECT_EQ(rk_http_subscribe_pic_send(), 0);
  ASSERT_EQ(urls.size(), 50u);
  EXPECT_EQ(urls.back(), "https://up.example.com/upload/" + remote("-HD", "RXRB0050.JPG"));
  // Entries go in the order they were added: number 50 was the last sent, and 51 is what remains.
  EXPECT_EQ(rk_get_sub_img_list(), (std::vector<RkSubscribeNode>{{100, 51, 'B'}}));
  // In instant mode there is no such limit.
  param().RemoteControl = 1;
  EXPECT_EQ(rk_http_subscribe_pic_send(), 0);
  // urls still holds the 50 from the first call, so 51 means that just the leftover was sent.
  EXPECT_EQ(urls.size(), 51u);
}

}  // namespace
}  // namespace rk::transfer::test
