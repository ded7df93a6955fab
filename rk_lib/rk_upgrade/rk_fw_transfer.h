// MCU firmware transfer over the MCU link, spoken to the MCU's boot loader: enter upgrade
// mode (0xEC), announce the image (0xEF: size, CRC-16/ARC), stream it in numbered packets of
// up to 256 bytes (0xEE), each acknowledged, then the MCU's final status (1 = it took the
// image). Frame builders and the reply parser are pure; the state machine talks through a
// small channel so tests can run it against a fake or the simulator.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rk::upgrade {

using FwFrame = std::vector<uint8_t>;

inline constexpr uint8_t kFwCmdMode = 0xEC;
inline constexpr uint8_t kFwCmdPacket = 0xEE;
inline constexpr uint8_t kFwCmdAnnounce = 0xEF;
inline constexpr size_t kFwPacketData = 256;
inline constexpr size_t kFwMaxReply = 32;
inline constexpr uint8_t kFwFinalSuccess = 1;

// 55 AA <command> <body> <CRC-16/ARC of command and body, high byte first> FF EE.
FwFrame fw_frame(uint8_t command, std::span<const uint8_t> body);
FwFrame fw_mode_frame(bool enter);
FwFrame fw_announce_frame(uint32_t size, uint16_t crc);
FwFrame fw_packet_frame(uint16_t number, std::span<const uint8_t> data);

struct FwReply {
  uint8_t command = 0;
  std::vector<uint8_t> body;
};
// A reply frame, checked (header, trailer, CRC, at most 32 bytes); nullopt otherwise.
std::optional<FwReply> parse_fw_reply(std::span<const uint8_t> frame);

const char* fw_status_name(int status);         // upgrade status texts
const char* fw_receive_status_name(int status);  // packet receive status texts

// The line: send a frame (0 or -1) and wait for the next transfer reply.
struct FwChannel {
  std::function<int(std::span<const uint8_t>)> send;
  std::function<std::optional<FwFrame>(std::chrono::milliseconds)> read;
};

struct FwTransferOptions {
  std::string image = "/sdcard/mmcblk0p1/MCU_UPGRADE.bin";
  bool boot_loader_running = false;  // woken with power-on type 15: announce at once
  std::chrono::milliseconds step_pause{200};
  std::chrono::milliseconds reply_timeout{10000};
  int packet_resends = 2;  // a packet the MCU could not verify is sent again this often
  std::function<void(int sent, int total)> progress;
  // Where the image is found at the start of the run ("" none); unset, `image` is it.
  std::function<std::string()> find_image;
  // Removes the package once the MCU took it or the transfer failed; gets the image's path.
  // Unset: the card package of trailcam-mqtt (image and description, or its factory flag).
  std::function<void(const std::string& image)> delete_package;
  // A final status other than 1 (the MCU refused the whole image) keeps the package for
  // another attempt; otherwise it goes like any failing package.
  bool keep_package_when_refused = true;
};

enum class FwState { init, enter, wait_restart, confirm, packet, finish, error };
const char* fw_state_name(FwState s);

struct FwOutcome {
  int result = -1;                  // 0 the MCU took the image
  std::optional<int> final_status;  // as the MCU reported it
  unsigned packets = 0;             // packets acknowledged
};

// Runs the state machine until it stops (finish, error, or *stop set while waiting for the
// MCU to restart).
FwOutcome run_fw_transfer(const FwTransferOptions& options, const FwChannel& channel, const std::atomic<bool>& stop);

// The channel over the process's MCU link.
FwChannel link_channel();

// Runs the transfer over the MCU link in its own thread ("fw_upgrade_task"), one at a time;
// 0 started (or one already runs), -1 the thread could not be made.
int start_fw_transfer_thread(FwTransferOptions options);
// Waits for the transfer thread to end (at once when none runs); its result.
int wait_fw_transfer();

}  // namespace rk::upgrade

// The system's doors. Fw_UpgradeThreadStart runs trailcam-mqtt's transfer (its card package).
int Fw_UpgradeThreadStart();
void Fw_UpgradeThreadStop();
int Fw_UpgradeBinExist(const char* path);
int Fw_GetFirmwareSize(const char* path, int* size);
int Fw_GetFirmwareContent(const char* path, unsigned char* buf, int size);
int Fw_Send(int command, const void* body, unsigned len);
int Fw_Read(char* command, void* copy, unsigned* len);
void inform_UI_mcu_upgrade_progress(int sent, int total);
// Result of the last transfer thread (-1 until one finished); for the start-up and tests.
int Fw_UpgradeLastResult();
