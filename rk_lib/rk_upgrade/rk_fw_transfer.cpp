/*
 * Sends a firmware image to the MCU in CRC-checked frames, driven by a small state machine.
 * Transfer loads the image and then either asks the MCU to restart or, when the boot loader
 * already runs, announces size and CRC, sends numbered packets one at a time and reads a final
 * status. It talks only through an FwChannel, which link_channel ties to the serial link. A single
 * background thread runs it, sharing a stop flag and the last result with the Fw_ functions;
 * Fw_Send and Fw_Read exchange single frames without the machine.
 */
#include "rk_fw_transfer.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "rk_clock.h"
#include "rk_crc.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_frame.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_upgrade.h"
#include "rk_upgrade_env.h"
#include "rk_upgrade_package.h"

namespace rk::upgrade {
namespace {

// Layout: two head bytes, command, body, CRC high byte, CRC low byte, two tail bytes. That is 7
// bytes around the body, so a mode frame with its one-byte body is 8 long. The CRC is taken before
// the tail is added and skips the two head bytes.
FwFrame wrap(uint8_t command, std::span<const uint8_t> body) {
  FwFrame f{rk::mcu::kHead0, rk::mcu::kHead1, command};
  f.insert(f.end(), body.begin(), body.end());
  const uint16_t crc = rk::crc16_arc(std::span<const uint8_t>(f).subspan(2));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(rk::mcu::kTail0);
  f.push_back(rk::mcu::kTail1);
  return f;
}

// Indexed by the status byte of the MCU's reply, so the order is part of the protocol.
constexpr const char* kStatusNames[] = {
    "the present is normal upgrade ",          "the present is upgrade successfully ",
    "the present is stop upgrading ",          "the present is that the file is too large ",
    "the present is that the file is too small ", "the present is that the package is verification ",
    "the present is upgrade failed ",          "the present is the error of the options ",
    "the present is a invaild cmd ",
};
constexpr const char* kReceiveNames[] = {
    "Data reception verification successful ", "Data receiving verification failed ", "Packet length error ",
    "Packet sequence number error ", "Upgrade package information error (Start upgrade command not sent) ",
    "The instruction is invalid ",
};
// Indexed by the FwState value with no range check, so a new state needs its entry here at the
// same position.
constexpr const char* kStateNames[] = {
    "FWUPGRADE_INIT_STATE\r\n",           "FWUPGRADE_ENTER_UPGRADE_STATE\r\n",   "FWUPGRADE_WAIT_TO_RESTART_STATE\r\n",
    "FWUPGRADE_COMFIRM_UPGRADE_STATE\r\n", "FWUPGRADE_TRANSFER_PACKET_STATE\r\n", "FWUPGRADE_TRANSFER_FINISH_STATE\r\n",
    "FWUPGRADE_ERROR_OCCUR_STATE\r\n",
};

constexpr size_t kMaxImage = 4u << 20;  // far above any MCU's flash

// One run of the machine with its data.
class Transfer {
 public:
  Transfer(const FwTransferOptions& o, const FwChannel& c, const std::atomic<bool>& stop) : o_(o), c_(c), stop_(stop) {}

  FwOutcome run() {
    FwState s = FwState::init;
    // The stop flag is looked at only between steps, so a step waiting for a reply finishes first.
    // A stopped run does not pass through error(): the MCU gets no leave frame and the package is
    // not deleted.
    while (!stop_.load() && !done_) {
      RK_LOGD("%s", fw_state_name(s));
      s = step(s);
      if (!done_) rk::platform::clock().sleep_ms(static_cast<int>(o_.step_pause.count()));
    }
    RK_LOGI("ret is %d\r\n", out_.result);
    return out_;
  }

 private:
  FwState step(FwState s) {
    switch (s) {
      case FwState::init: return init();
      case FwState::enter: return enter();
      case FwState::wait_restart:
        // This state leads back to itself. Once the MCU has accepted the restart, only the stop
        // flag ends the loop.
        rk::platform::clock().sleep_ms(1000);
        return s;
      case FwState::confirm: return confirm();
      case FwState::packet: return packet();
      case FwState::finish:
        done_ = true;
        return s;
      case FwState::error: return error();
    }
    return FwState::error;
  }

  FwState init() {
    call_void_int(env().set_update_status, "set_update_status", 1);
    // A finder, when given, takes precedence over the fixed image path.
    image_path_ = o_.find_image ? o_.find_image() : o_.image;
    if (image_path_.empty()) return FwState::error;  // the finder has said why
    RK_LOGI("MCU Upgrade file:%s\n", image_path_.c_str());
    const int64_t size = rk::platform::file_size(image_path_);
    // Checked before reading, so an empty or oversized file is refused by its size alone. The
    // limit also keeps the size within the 32-bit announce field and the int that report() takes.
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxImage) {
      RK_LOGE("Fw_GetFirmwareSize failed\r\n");
      return FwState::error;
    }
    auto data = rk::platform::read_file(image_path_, kMaxImage);
    if (!data || data->empty()) {
      RK_LOGE("fw read file bin failed\r\n");
      return FwState::error;
    }
    image_ = std::move(*data);
    crc_ = rk::crc16_arc(image_);
    return o_.boot_loader_running ? FwState::confirm : FwState::enter;
  }

  std::optional<FwReply> exchange(const FwFrame& f) {
    if (c_.send(f) != 0) {
      RK_LOGE("mcu fd error!\n");
      return std::nullopt;
    }
    return read_reply();
  }

  std::optional<FwReply> read_reply() {
    // A timeout and a malformed frame both end as nullopt, so the callers treat them alike.
    const auto raw = c_.read(o_.reply_timeout);
    if (!raw) {
      RK_LOGE("read buf size : %d\n", 0);
      return std::nullopt;
    }
    RK_LOGD("read buf size : %d\n", static_cast<int>(raw->size()));
    auto r = parse_fw_reply(*raw);
    if (r) {
      for (uint8_t b : r->body) RK_LOGD("recv 0x%x\r\n", b);
    }
    return r;
  }

  FwState enter() {
    const auto r = exchange(fw_mode_frame(true));
    if (r && r->command == kFwCmdMode && !r->body.empty() && r->body[0] == 1) {
      RK_LOGI("Enter MCU restart ,please watting.....!\r\n");
      return FwState::wait_restart;
    }
    return FwState::error;
  }

  FwState confirm() {
    const auto r = exchange(fw_announce_frame(static_cast<uint32_t>(image_.size()), crc_));
    // Status 0 is the MCU's consent to receive packets. No reply, another command or another
    // status ends the transfer; the lines below only log which it was.
    if (r && r->command == kFwCmdAnnounce && !r->body.empty() && r->body[0] == 0) return FwState::packet;
    if (r && r->command != kFwCmdAnnounce) RK_LOGE("CMD[%#x] is error, not matched [0xEF]!!!\n", r->command);
    if (r && !r->body.empty()) RK_LOGE("UPGRADE STATUS:%s\n", fw_status_name(r->body[0]));
    return FwState::error;
  }

  FwState packet() {
    // The last packet may be shorter: an image of two and a half packets goes out as full, full,
    // half. sent_ is below the image size here, since init() refuses empty data and the state is
    // repeated only while bytes remain.
    const size_t len = std::min(kFwPacketData, image_.size() - sent_);
    const auto data = std::span<const uint8_t>(image_).subspan(sent_, len);
    const auto r = exchange(fw_packet_frame(number_, data));
    // The reply body holds the packet number, high byte first, then the status: 01 02 00
    // acknowledges packet 258. A shorter body gives -1, which can match neither a packet number
    // nor status 0.
    const int ack = r && r->body.size() >= 3 ? (r->body[0] << 8 | r->body[1]) : -1;
    const int status = r && r->body.size() >= 3 ? r->body[2] : -1;
    RK_LOGD("cmd %x, ack_id %d, pkt_id %d, recv3 %x\r\n", r ? r->command : 0, ack, number_, static_cast<unsigned>(status));
    if (!r || r->command != kFwCmdPacket || ack != number_ || status != 0) {
      if (r && r->command != kFwCmdPacket) RK_LOGE("CMD[%#x] is error, not matched [0xEE]!!!\n", r->command);
      if (status >= 0) RK_LOGE("UPGRADERECV STATUS:%s\n", fw_receive_status_name(status));
      // A packet spoiled on the line is sent again a few times; anything else ends the transfer.
      if (r && r->command == kFwCmdPacket && ack == number_ && status == 1 && resends_ < o_.packet_resends) {
        // number_ and sent_ are left alone, so the next step builds the same frame again. The
        // count restarts after each accepted packet; with packet_resends at 3, one packet is sent
        // at most four times.
        ++resends_;
        return FwState::packet;
      }
      return FwState::error;
    }
    resends_ = 0;
    ++number_;
    sent_ += len;
    // Numbers start at 0 and number_ has just been advanced, so it equals the count of accepted
    // packets: 1 after packet 0.
    out_.packets = number_;
    report(static_cast<int>(sent_), static_cast<int>(image_.size()));
    if (sent_ < image_.size()) return FwState::packet;
    // The MCU sends its verdict on the whole image as a second frame after the last
    // acknowledgement, so this reads without sending anything.
    const auto fin = read_reply();
    // A missing verdict is not a refusal: keep_package_ stays false and error() deletes the
    // package.
    if (!fin || fin->body.empty()) return FwState::error;
    out_.final_status = fin->body[0];
    RK_LOGI("UPGRADE STATUS:%s\n", fw_status_name(fin->body[0]));
    if (fin->body[0] != kFwFinalSuccess) {
      // The MCU did not take the image; whether the package stays is the edition's choice.
      keep_package_ = o_.keep_package_when_refused;
      return FwState::error;
    }
    RK_LOGI("upgrade success\n");
    RK_LOGI("UpgradeMcu finished\r\n");
    RK_LOGI("mcu upgrade complete!\n");
    delete_package();
    out_.result = 0;
    image_.clear();
    stop_done();
    return FwState::finish;
  }

  // Runs as its own step after the one that failed. It tells the MCU to leave upgrade mode and
  // reads the answer without judging it. The package is deleted unless a refused image set
  // keep_package_.
  FwState error() {
    call_void_int(env().set_update_status, "set_update_status", 2);
    image_.clear();
    if (c_.send(fw_mode_frame(false)) == 0) read_reply();
    if (!keep_package_) delete_package();
    out_.result = -1;
    stop_done();
    return FwState::error;
  }

  void report(int sent, int total) {
    if (o_.progress) o_.progress(sent, total);
    if (total > 0) RK_LOGD("percent: %.2f%%\n", sent * 100.0 / total);
  }

  void stop_done() { done_ = true; }

  void delete_package() {
    if (o_.delete_package) {
      o_.delete_package(image_path_);
    } else {
      rk_mcu_upgrade_file_delete();
    }
  }

  // References, not copies: options, channel and stop flag must outlive the object.
  // run_fw_transfer ensures this by building and running it in one expression.
  const FwTransferOptions& o_;
  const FwChannel& c_;
  const std::atomic<bool>& stop_;
  std::string image_path_;
  std::vector<uint8_t> image_;
  uint16_t crc_ = 0;
  size_t sent_ = 0;
  uint16_t number_ = 0;
  int resends_ = 0;
  bool done_ = false;
  bool keep_package_ = false;
  FwOutcome out_;
};

// The stop flag doubles as the idle mark. It starts true and the worker sets it true as its last
// act, so a joinable thread with stop false is a transfer still under way.
struct ThreadState {
  std::mutex mutex;
  std::thread thread;
  std::atomic<bool> stop{true};
  std::atomic<int> last_result{-1};
};
// Never destroyed: a thread still joinable at exit must not end the process with terminate().
ThreadState& ts() {
  static ThreadState& s = *new ThreadState;
  return s;
}

}  // namespace

FwFrame fw_frame(uint8_t command, std::span<const uint8_t> body) { return wrap(command, body); }

FwFrame fw_mode_frame(bool enter) {
  const uint8_t body[] = {static_cast<uint8_t>(enter ? 1 : 0)};
  return wrap(kFwCmdMode, body);
}

FwFrame fw_announce_frame(uint32_t size, uint16_t crc) {
  // Size and CRC go high byte first: a size of 0x00012345 is sent as 00 01 23 45.
  const uint8_t body[] = {0,
                          static_cast<uint8_t>(size >> 24),
                          static_cast<uint8_t>(size >> 16),
                          static_cast<uint8_t>(size >> 8),
                          static_cast<uint8_t>(size),
                          static_cast<uint8_t>(crc >> 8),
                          static_cast<uint8_t>(crc)};
  return wrap(kFwCmdAnnounce, body);
}

FwFrame fw_packet_frame(uint16_t number, std::span<const uint8_t> data) {
  // Data beyond one packet is cut off here, so the length field matches the bytes that follow it.
  const size_t len = std::min(data.size(), kFwPacketData);
  std::vector<uint8_t> body{static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), static_cast<uint8_t>(len >> 8),
                            static_cast<uint8_t>(len)};
  body.insert(body.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
  return wrap(kFwCmdPacket, body);
}

std::optional<FwReply> parse_fw_reply(std::span<const uint8_t> frame) {
  // The check has to come first, because the fixed offsets below rely on a complete frame.
  if (frame.size() > kFwMaxReply || !rk::mcu::check_frame(frame).ok()) return std::nullopt;
  FwReply r;
  r.command = frame[2];
  // Drops head and command in front and CRC and tail behind: a 10-byte frame has a 3-byte body.
  r.body.assign(frame.begin() + 3, frame.end() - 4);
  return r;
}

const char* fw_status_name(int s) {
  return s >= 0 && s < static_cast<int>(std::size(kStatusNames)) ? kStatusNames[s] : "UNKNOWN UPGARDE STATUS";
}
const char* fw_receive_status_name(int s) {
  return s >= 0 && s < static_cast<int>(std::size(kReceiveNames)) ? kReceiveNames[s] : "UNKNOWN UPGARDE STATUS";
}
const char* fw_state_name(FwState s) { return kStateNames[static_cast<int>(s)]; }

FwOutcome run_fw_transfer(const FwTransferOptions& options, const FwChannel& channel, const std::atomic<bool>& stop) {
  return Transfer(options, channel, stop).run();
}

FwChannel link_channel() {
  FwChannel c;
  c.send = [](std::span<const uint8_t> f) {
    // The link is looked up at each call, so the channel holds no descriptor that could go stale.
    if (rk::mcu::link().fd() < 0) return -1;
    return rk::mcu::link().write_frame(f);
  };
  c.read = [](std::chrono::milliseconds timeout) { return rk::mcu::link().wait_firmware_reply(timeout); };
  return c;
}

}  // namespace rk::upgrade

namespace rk::upgrade {

int start_fw_transfer_thread(FwTransferOptions options) {
  auto& s = ts();
  std::scoped_lock lock(s.mutex);
  if (s.thread.joinable()) {
    // Returns 0 although nothing new was started; the options passed in are dropped.
    if (!s.stop.load()) return 0;  // one transfer at a time
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // would terminate the process.
    s.thread.join();
  }
  // Cleared before the thread exists, because run() tests the flag first and would otherwise end
  // at once.
  s.stop.store(false);
  s.last_result.store(-1);
  try {
    s.thread = std::thread([o = std::move(options)] {
      // The temporary channel lives until the full expression ends, which covers the whole
      // transfer. The result is stored before stop is raised, so whoever sees the idle mark also
      // finds the result.
      const auto out = run_fw_transfer(o, link_channel(), ts().stop);
      ts().last_result.store(out.result);
      ts().stop.store(true);
    });
  } catch (const std::system_error&) {
    s.stop.store(true);
    RK_LOGE("%s pthread create failed\r\n", "fw_upgrade_task");
    return -1;
  }
  RK_LOGI("%s pthread start\r\n", "fw_upgrade_task");
  return 0;
}

int wait_fw_transfer() {
  auto& s = ts();
  std::scoped_lock lock(s.mutex);
  // The mutex stays held during the join, so start and stop calls from other threads wait until
  // the transfer has ended. Without any transfer so far the result is -1.
  if (s.thread.joinable()) s.thread.join();
  return s.last_result.load();
}

}  // namespace rk::upgrade

int Fw_UpgradeThreadStart() {
  rk::upgrade::FwTransferOptions o;
  // The MCU's power-on type tells whether its boot loader is already waiting. If so, the transfer
  // skips the restart request and begins with the announcement.
  o.boot_loader_running = rk_get_poweron_type() == RK_MCU_STARTUP_UPGRADE;
  o.progress = inform_UI_mcu_upgrade_progress;
  return rk::upgrade::start_fw_transfer_thread(std::move(o));
}

void Fw_UpgradeThreadStop() {
  auto& s = rk::upgrade::ts();
  std::scoped_lock lock(s.mutex);
  // Raised before the join, which would otherwise wait for the transfer to end by itself. The
  // worker's own code takes no lock on this mutex, so joining under it cannot deadlock.
  s.stop.store(true);
  if (s.thread.joinable()) s.thread.join();
}

int Fw_UpgradeLastResult() { return rk::upgrade::ts().last_result.load(); }

int Fw_UpgradeBinExist(const char* path) {
  if (path != nullptr && rk::platform::file_exists(path)) {
    RK_LOGI("fw file bin exist\r\n");
    return 0;
  }
  RK_LOGI("fw file bin not exist\r\n");
  return -1;
}

int Fw_GetFirmwareSize(const char* path, int* size) {
  // A null path becomes -1 and shares the failure branch. Sizes above INT32_MAX are refused
  // because the result is an int; on failure *size is left untouched.
  const int64_t n = path != nullptr ? rk::platform::file_size(path) : -1;
  if (n <= 0 || n > INT32_MAX || size == nullptr) {
    RK_LOGE("fw open file bin failed\r\n");
    return -1;
  }
  *size = static_cast<int>(n);
  RK_LOGI("fw file bin size %d\r\n", *size);
  return 0;
}

int Fw_GetFirmwareContent(const char* path, unsigned char* buf, int size) {
  if (path == nullptr || buf == nullptr || size <= 0) return -1;
  const auto data = rk::platform::read_file(path, static_cast<size_t>(size));
  // A file shorter than size fails and buf stays unchanged. The caller passes the exact size, as
  // Fw_GetFirmwareSize reports it, and a buffer at least that large.
  if (!data || data->size() != static_cast<size_t>(size)) {
    RK_LOGE("fw read file bin failed\r\n");
    return -1;
  }
  std::memcpy(buf, data->data(), data->size());
  return 0;
}

int Fw_Send(int command, const void* body, unsigned len) {
  // The extra 4 bytes are the packet number and length that precede the data. The caller puts them
  // into the body itself; only head, command, CRC and tail are added here.
  if ((body == nullptr && len != 0) || len > rk::upgrade::kFwPacketData + 4) return -1;
  if (command != rk::upgrade::kFwCmdMode && command != rk::upgrade::kFwCmdAnnounce && command != rk::upgrade::kFwCmdPacket) return -1;
  const auto* b = static_cast<const uint8_t*>(body);
  const auto frame = rk::upgrade::fw_frame(static_cast<uint8_t>(command), std::span<const uint8_t>(b, len));
  if (rk::upgrade::link_channel().send(frame) != 0) {
    RK_LOGE("mcu fd error!\n");
    return -1;
  }
  return 0;
}

int Fw_Read(char* command, void* copy, unsigned* len) {
  const auto raw = rk::upgrade::link_channel().read(std::chrono::milliseconds(10000));
  if (!raw) return -1;
  RK_LOGD("read buf size : %d\n", static_cast<int>(raw->size()));
  const auto r = rk::upgrade::parse_fw_reply(*raw);
  if (!r) return -1;
  if (command != nullptr) *command = static_cast<char>(r->command);
  if (copy != nullptr) {
    auto* out = static_cast<uint8_t*>(copy);
    // The copy begins with the command byte, so a 3-byte body writes 4 bytes and reports 4. len is
    // output only and does not limit the copy: the buffer must hold up to kFwMaxReply - 6 bytes,
    // the longest body plus the command.
    out[0] = r->command;
    std::memcpy(out + 1, r->body.data(), r->body.size());
  }
  if (len != nullptr) *len = static_cast<unsigned>(r->body.size() + 1);
  return 0;
}

void inform_UI_mcu_upgrade_progress(int sent, int total) {
  // Keeps the division below from a zero total. 512 of 2048 bytes logs as "25.00%".
  if (total <= 0) return;
  RK_LOGI("percent: %.2f%%\n", sent * 100.0 / total);
}
