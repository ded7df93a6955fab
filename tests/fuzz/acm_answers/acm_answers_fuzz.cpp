// trailcam-http's readers of device-service answers: the web server's address lookup, the
// log-in, the file-result report and the configuration sync (HTTP status and JSON, some
// fields Base64 of AES-128-CBC), and the helpers that judge the texts an answer carries. The
// first input byte picks the reader; the rest is the answer as the transport hands it over
// (at most one packet, NUL-terminated). After every answer each record the readers copy into
// must still hold terminated texts, and every name that may reach a path, a URL or an AT
// argument must be plain.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "rk_acm_cipher.h"
#include "rk_acm_protocol.h"
#include "rk_acm_records.h"
#include "rk_board_root.h"
#include "rk_log.h"
#include "rk_log_hooks.h"

namespace {

// The seeds' cipher: key 00..0f, vector f0 e0 .. 00 (tests/fuzz/acm_answers/make_seeds.py).
rk::acm::FieldCipher seed_cipher() {
  rk::acm::FieldCipher c;
  for (int i = 0; i < 16; ++i) {
    c.key[i] = static_cast<uint8_t>(i);
    c.iv[i] = static_cast<uint8_t>(0xF0 - 0x10 * i);
  }
  return c;
}

struct Setup {
  Setup() {
    const auto root = std::filesystem::temp_directory_path() / ("rk_fuzz_acm_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "misc");
    rk::platform::set_board_root(root.string());
    rk::log::set_console_writer([](std::string_view) {});
    rk_log_level_set(-1);  // millions of answers: no card log
    rk::acm::install_field_cipher(seed_cipher());
  }
};

template <size_t N>
void check_terminated(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

// Printable, no blank, no quote: what may go into a header or a quoted AT argument.
bool plain(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '"'; });
}

// A card file name as the requested-files list may hold it.
bool card_name(std::string_view s) {
  if (s.size() != 12 || s.front() == '.' || s.find("..") != std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
  });
}

void check_records(const RkHttpStatistics& s) {
  const RkAcmLoginResponse& a = *rk_get_login_reponse();
  check_terminated(a.date);
  check_terminated(a.downloadUrl);
  check_terminated(a.mcuDownloadUrl);
  check_terminated(a.moduleDownloadUrl);
  check_terminated(a.aliveAddress);
  check_terminated(a.name);
  check_terminated(a.passwd);
  check_terminated(a.port);
  check_terminated(a.url);
  check_terminated(a.userEmail);
  check_terminated(a.uuid);
  if (!plain(rk::acm::text_of(a.aliveAddress))) std::abort();

  const RkSubscribeList& list = *rk_get_sub_report_file_attr();
  if (list.count > kRkSubscribeMax) std::abort();
  for (size_t i = 0; i < list.count; ++i) {
    const RkSubscribeFile& f = list.files[i];
    check_terminated(f.fileName);
    check_terminated(f.sendName);
    if (f.logFileType == kRkSubscribeNoLogFile ? !card_name(rk::acm::text_of(f.fileName)) : f.logFileType > 3) std::abort();
  }

  const RkAcmSession& session = *rk_acm_session_get();
  check_terminated(session.acmIp);
  if (!plain(rk::acm::text_of(session.acmIp))) std::abort();

  check_terminated(s.AliveIp);
  check_terminated(s.Token);
  check_terminated(s.BindAccount);
  check_terminated(s.Uuid);
  if (!plain(rk::acm::text_of(s.AliveIp)) || !plain(rk::acm::text_of(s.Token))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  rk::fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const auto rest = in.rest();

  // The answer as the transport delivers it: one packet's worth, NUL-terminated.
  RkAcmPacket packet;
  const size_t n = std::min(rest.size(), sizeof packet.data - 1);
  if (n > 0) std::memcpy(packet.data, rest.data(), n);
  packet.data[n] = '\0';
  const std::string_view text(packet.data, n);

  rk_acm_records_reset();
  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
  task.customerParam = &param;
  task.statisticsParam = &stats;

  switch (pick % 8) {
    case 0: (void)rk_net_packetanalysis_address(packet.data); break;
    case 1: (void)rk_net_packetanalysis_login(packet.data, &task); break;
    case 2: (void)rk_net_packetanalysis_fileresult(packet.data); break;
    case 3: (void)rk_net_packetanalysis_sync(packet.data, &task); break;
    case 4: {
      std::string host;
      uint16_t port = 0;
      if (rk::acm::parse_alive_address(text, host, port) && (!plain(host) || port == 0)) std::abort();
      break;
    }
    case 5: {
      const std::string name = rk::acm::card_file_name(text);
      if (!name.empty() && !card_name(name)) std::abort();
      // One entry per answer text; the list keeps only plain names (checked below).
      (void)rk::acm::subscription_append(pick >> 3, text, std::nullopt);
      break;
    }
    case 6: {
      // Latitude and longitude as the statistics block holds them, split at the first NUL.
      const size_t cut = text.find('\0') == std::string_view::npos ? text.size() / 2 : text.find('\0');
      const std::string gps = rk::acm::sync_gps_text(text.substr(0, cut), text.substr(std::min(cut + 1, text.size())));
      if (gps.size() > 64) std::abort();
      break;
    }
    default: {
      std::string_view body;
      if (rk::acm::answer_body(text, body) == 0 &&
          (body.data() < text.data() || body.data() + body.size() > text.data() + text.size())) {
        std::abort();
      }
      const auto plain_text = rk::acm::decrypt_field(text, seed_cipher());
      if (plain_text && plain_text->size() > rk::acm::kFieldWorkBytes) std::abort();
      break;
    }
  }
  check_records(stats);
  return 0;
}
