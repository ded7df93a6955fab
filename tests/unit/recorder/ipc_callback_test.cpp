// The program's reactions to the recorder's bus messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "rk_capture.h"
#include "rk_ipc.h"
#include "rk_param.h"
#include "rk_recorder_link.h"

namespace {

// A 392-byte file record with the path at offset 68 (byte 72 of a list, after its 4-byte
// header); the recorder's other bytes are a pattern.
std::vector<uint8_t> record(const std::string& path) {
  // The filler is not zero, so a parser that reads from the wrong offset meets garbage instead of
  // an empty string.
  std::vector<uint8_t> r(392, 0xE7);
  // Clearing the 128-byte field supplies the terminator. The copy below is not limited to the
  // field, so callers must keep paths to at most 127 characters.
  std::memset(&r[68], 0, 128);
  std::memcpy(&r[68], path.data(), path.size());
  return r;
}

// Builds a capture list: the count in byte 0, then records from byte 4 on. The size is 4 + 6 * 392
// = 2356, so at most six paths fit and a seventh would be written past the end.
std::vector<uint8_t> list(const std::vector<std::string>& paths) {
  std::vector<uint8_t> l(2356, 0);
  l[0] = static_cast<uint8_t>(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto r = record(paths[i]);
    std::memcpy(&l[4 + i * 392], r.data(), r.size());
  }
  return l;
}

class IpcCallback : public rk::test::RecorderWorld {
 protected:
  // Calls the callback directly on the test's thread, with only the message id filled in. Its
  // effects can thus be checked as soon as it returns, without waiting for the bus.
  void deliver(uint32_t id, const void* data = nullptr, int len = 0) {
    rk::ipc::IpcMsg m{};
    m.id = id;
    rk_ipc_callback(&m, data, len);
  }
  // Publishes the thumbnail and picture lists as recorder variables, where entry i of one belongs
  // to entry i of the other. It must run before the captured message is delivered, because the
  // message itself carries no paths.
  void captured(int count) {
    std::vector<std::string> thumbs, files;
    for (int i = 0; i < count; ++i) {
      thumbs.push_back("/sdcard/mmcblk0p1/DCIM/THUMB/E100000" + std::to_string(i) + ".JPG");
      files.push_back("/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE000" + std::to_string(i) + ".JPG");
    }
    const auto t = list(thumbs), f = list(files);
    recorder_set(SID_CAP_THUM_FILENAME, t.data(), static_cast<int>(t.size()));
    recorder_set(SID_CAP_FILENAME, f.data(), static_cast<int>(f.size()));
  }
};

// Each row captures three photos; registered says how many of the pairs should be handed on for
// sending.
struct BurstCase {
  const char* name;
  int poweron;
  int send_multishot;
  size_t registered;
};

class PhotoRegistration : public IpcCallback, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(PhotoRegistration, PairsRegisteredForSending) {
  reg.poweron_type = GetParam().poweron;
  reg.startup_mode = GetParam().poweron;
  param().SendMultishot = static_cast<uint8_t>(GetParam().send_multishot);
  param().CamMode = 0;
  captured(3);
  deliver(RK_IPC_MSG_CAPTURED);
  // An assert, because the next lines index the first entry.
  ASSERT_EQ(reg.registered.size(), GetParam().registered);
  // Also when only one pair of the three is registered, it has to be the first.
  EXPECT_EQ(reg.registered[0].first, "/sdcard/mmcblk0p1/DCIM/THUMB/E1000000.JPG");
  EXPECT_EQ(reg.registered[0].second, "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0000.JPG");
  // The small thumbnails are built once per captured message, not once per photo.
  EXPECT_EQ(reg.small_thumbs, 1);
}

// All three pairs go out only for the row with power-on type 5 and SendMultishot 1. Changing
// either one, as the other two rows do, brings the number down to 1.
INSTANTIATE_TEST_SUITE_P(Cases, PhotoRegistration,
                         ::testing::Values(BurstCase{"pir_burst", 5, 1, 3}, BurstCase{"key_power_on", 1, 1, 1},
                                           BurstCase{"burst_not_sent", 5, 0, 1}),
                         rk::test::CaseName());

TEST_F(IpcCallback, PictureAndVideoModeHandsOverToTheRecording) {
  param().CamMode = 2;
  reg.startup_mode = 5;
  captured(1);
  deliver(RK_IPC_MSG_CAPTURED);
  // In mode 2 the photo is only the first half of the job: the callback marks a recording as
  // running and leaves the small thumbnails unbuilt at this point.
  EXPECT_EQ(store_int(SID_RECORD_STATUS), 1);
  EXPECT_EQ(reg.small_thumbs, 0);
}

TEST_F(IpcCallback, MissingCaptureListsRegisterNothing) {
  param().CamMode = 0;
  // Neither list has been published, so the lookups find nothing and the callback must return
  // without registering a pair.
  deliver(RK_IPC_MSG_CAPTURED);
  EXPECT_TRUE(reg.registered.empty());
}

TEST_F(IpcCallback, FinishedRecordingRunsFfmpegWithoutAShell) {
  // A stand-in that records each argument on its own line.
  const std::string tool = board.real("/customer/bin/ffmpeg");
  board.write("/customer/bin/ffmpeg", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"$RK_BOARD_ROOT_ARGS\"; done\n");
  ::chmod(tool.c_str(), 0755);
  ::setenv("RK_BOARD_ROOT_ARGS", board.real("/ffmpeg.args").c_str(), 1);

  // The space and semicolon would make a shell see a second command. Passed as a single argument,
  // the name must reach the tool unchanged.
  const std::string video = "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0001.MOV;touch /tmp/pwned";
  const std::string thumb = "/sdcard/mmcblk0p1/DCIM/THUMB/B1000001.JPG";
  const auto v = record(video), t = record(thumb);
  recorder_set(SID_REC_FILENAME, v.data(), static_cast<int>(v.size()));
  recorder_set(SID_REC_THUM_FILENAME, t.data(), static_cast<int>(t.size()));
  // Preset to 1 so that the 0 expected at the end shows the callback cleared it.
  recorder_set_int(SID_RECORD_STATUS, 1);
  reg.startup_mode = 1;
  param().CamMode = 1;

  deliver(RK_IPC_MSG_REC_FINISHED);
  ::unsetenv("RK_BOARD_ROOT_ARGS");
  // The whole argument list is compared, order included: one frame from 0.1 seconds into the
  // video, written to the thumbnail path, which comes last.
  EXPECT_EQ(board.read("/ffmpeg.args"),
            "-i\n" + video + "\n-r\n30\n-ss\n00:00:00.1\n-vframes\n1\n-v\nquiet\n" + thumb + "\n");
  EXPECT_FALSE(board.exists("/tmp/pwned"));
  ASSERT_EQ(reg.registered.size(), 1u);
  EXPECT_EQ(reg.registered[0], std::make_pair(thumb, video));
  EXPECT_EQ(rk_get_upload_file_for_pv_flag(), 1);
  EXPECT_EQ(store_int(SID_RECORD_STATUS), 0);
}

TEST_F(IpcCallback, AFailedVideoThumbnailIsRemovedAndNotRegistered) {
  // A converter that writes part of its picture, then fails.
  const std::string tool = board.real("/customer/bin/ffmpeg");
  // The empty loop leaves the last argument, the thumbnail path, in $last. The script puts the
  // board root in front of it so that the partial file lands where the callback will look.
  board.write("/customer/bin/ffmpeg",
              "#!/bin/sh\nfor last; do :; done\nprintf partial > \"$RK_BOARD_ROOT_OUT$last\"\nexit 1\n");
  ::chmod(tool.c_str(), 0755);
  ::setenv("RK_BOARD_ROOT_OUT", board.root().c_str(), 1);
  const std::string video = "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0001.MOV";
  const std::string thumb = "/sdcard/mmcblk0p1/DCIM/THUMB/B1000001.JPG";
  board.write(thumb, "");  // the folder exists
  const auto v = record(video), t = record(thumb);
  recorder_set(SID_REC_FILENAME, v.data(), static_cast<int>(v.size()));
  recorder_set(SID_REC_THUM_FILENAME, t.data(), static_cast<int>(t.size()));
  reg.startup_mode = 1;
  param().CamMode = 1;

  deliver(RK_IPC_MSG_REC_FINISHED);
  ::unsetenv("RK_BOARD_ROOT_OUT");
  // The callback has to delete the file itself, since the converter exited with 1 after writing to
  // it.
  EXPECT_FALSE(board.exists(thumb));
  EXPECT_TRUE(reg.registered.empty());
}

TEST_F(IpcCallback, StorageEventSetsBothCompanions) {
  // Bits 0 and 2 are set. Bit 0 decides the SD state, giving 1, and with no eMMC bit set that
  // state becomes 1 too, from its default of 0.
  const int32_t flags = 0x05;
  deliver(RK_IPC_MSG_STORAGE_EVENT, &flags, sizeof flags);
  EXPECT_EQ(reg.sd, 1);
  EXPECT_EQ(reg.emmc, 1);
  // These flags would set the state to 1, so a 4 that survives shows the short message was
  // ignored.
  reg.sd = 4;
  deliver(RK_IPC_MSG_STORAGE_EVENT, &flags, 2);  // too short to hold the flags
  EXPECT_EQ(reg.sd, 4);
}

TEST_F(IpcCallback, NoStoragePowersOffExceptInSetupMode) {
  reg.startup_mode = 1;
  // The length 23 is the 22 characters of the text plus its terminating null.
  deliver(RK_IPC_MSG_NOSTORAGE, "MSGID_RKAPP_NOSTORAGE\n", 23);
  EXPECT_EQ(reg.poweroff_requests, 0);
  reg.startup_mode = 5;
  deliver(RK_IPC_MSG_NODEVICE);
  EXPECT_EQ(reg.poweroff_requests, 1);
  deliver(RK_IPC_MSG_START_NET);
  EXPECT_EQ(reg.network_searches, 1);
}

TEST_F(IpcCallback, SdStatusFollowsMaskTypeAndCompanion) {
  // Bit 0 is not in this mask, so the status is 0 although the registry's SD state is 1.
  recorder_set_int(SID_EMMC_SD_MASK, 0x08);
  EXPECT_EQ(rk_get_sd_status(), 0);
  recorder_set_int(SID_EMMC_SD_MASK, 0x01);
  recorder_set_int(SID_EMMC_SD_TYPE, 1);
  reg.sd = 2;
  EXPECT_EQ(rk_get_sd_status(), 2);
  reg.sd = 4;
  // State 4 is reported as 5, while state 2 above passes through unchanged.
  EXPECT_EQ(rk_get_sd_status(), 5);
  recorder_set_int(SID_EMMC_SD_TYPE, 0);
  reg.emmc = 3;
  // Type 0 switches to the eMMC state, where 3 maps to 0. The SD state is still 4 and would have
  // given 5, so the result shows which one was read.
  EXPECT_EQ(rk_get_sd_status(), 0);
  EXPECT_EQ(rk_sd_has_mounted(), 1);
  recorder_set_int(SID_EMMC_SD_MASK, 0x02);
  EXPECT_EQ(rk_sd_has_mounted(), 0);
}

}  // namespace
