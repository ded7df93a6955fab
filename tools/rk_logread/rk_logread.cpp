// rk-logread: reads the logs trailcam-mqtt leaves on the card. A log with one Base64 piece
// per line is turned back into the text the console showed; an encrypted full log is
// decrypted first (key and vector from the provisioning settings unless given).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rk_aes.h"
#include "rk_base64.h"
#include "rk_board_root.h"
#include "rk_log_replay.h"
#include "rk_settings.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;
constexpr int kExitBadLines = 3;
constexpr int kExitCut = 4;
// 512 MiB. The whole file is held in memory, and decoding adds further copies.
constexpr size_t kMaxLogBytes = 512u << 20;

const char* kUsage =
    "usage:\n"
    "  rk-logread FILE                       decode a Base64-per-line log\n"
    "  rk-logread --decrypt [--key HEX --iv HEX] [--settings CONF] [--raw] FILE\n"
    "                                        decrypt an encrypted full log and decode it\n"
    "  rk-logread --to-scenario [--decrypt ...] LOG\n"
    "                                        print an LTE module simulator scenario that answers\n"
    "                                        as the module in LOG did (a full log written with\n"
    "                                        DebugMode on, or trailcam-http's GPRS_LOG/RK_GPS.TXT)\n"
    "\n"
    "  --key, --iv  32 hex digits each; default: log_cipher_key / log_cipher_iv of the\n"
    "               provisioning file (/misc/provision.conf under RK_BOARD_ROOT, or --settings)\n"
    "  --raw        print the decrypted bytes without decoding the lines\n"
    "Lines that are not Base64 are reported on stderr and the exit status is 3.\n"
    "An encrypted log cut short (a power cut while it was copied) is shown as far as it\n"
    "decrypts; where it was cut is reported on stderr and the exit status is 4.\n";

int usage_error(const std::string& why) {
  std::cerr << "rk-logread: " << why << "\n" << kUsage;
  return kExitUsage;
}

std::optional<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  // tellg() gives -1 on failure, so the sign is tested before the cast to an unsigned type. errno
  // is set because main() prints its text for any failed read.
  if (size < 0 || static_cast<size_t>(size) > kMaxLogBytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  in.seekg(0);
  std::string data(static_cast<size_t>(size), '\0');
  in.read(data.data(), size);
  return data;
}

// The plain text of a full log is Base64 lines: a prefix that is anything else was not
// decrypted with the right key.
bool looks_like_log_text(const std::vector<uint8_t>& plain) {
  // A wrong key gives bytes that are close to random. 67 of the 256 byte values pass this test, so
  // even a single block of 16 would pass less than once in a billion tries.
  for (uint8_t c : plain) {
    const bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!b64 && c != '\n' && c != '\r') return false;
  }
  // Nothing decrypted proves nothing about the key, so an empty result is refused.
  return !plain.empty();
}

// Decodes line by line; returns the number of lines that were not Base64.
size_t decode_lines(const std::string& text, std::string& out) {
  // A line that fails is left out and the rest is still decoded, so one damaged line costs only
  // its own text. A line break at the very end doesn't produce an extra empty line, because pos
  // has then reached the end.
  size_t bad = 0, line_no = 0, pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Only a last line without a line break can have been cut off in the middle, hence the hint in
    // the report.
    const bool last = nl == std::string::npos;
    std::string line = text.substr(pos, last ? std::string::npos : nl - pos);
    pos = last ? text.size() : nl + 1;
    ++line_no;
    // Drops the CR of a CR LF line end before the decoder sees the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto dec = rk::base64_decode(line);
    if (!dec) {
      ++bad;
      std::cerr << "rk-logread: line " << line_no << " is not Base64" << (last ? " (cut short?)" : "") << "\n";
      continue;
    }
    out.append(dec->begin(), dec->end());
  }
  return bad;
}

// The same without the per-line reports: for telling a Base64 log from a plain one.
size_t decode_lines_quiet(const std::string& text, std::string& out) {
  size_t bad = 0, pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto dec = rk::base64_decode(line);
    if (!dec) {
      ++bad;
      continue;
    }
    out.append(dec->begin(), dec->end());
  }
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  bool decrypt = false, raw = false, to_scenario = false;
  std::optional<std::string> key_hex, iv_hex, settings_file, file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the value and moves the loop's i past it. Returns false, leaving
    // the slot alone, if there is none. A repeated option overwrites the earlier value.
    auto value = [&](std::optional<std::string>& slot) {
      if (i + 1 >= argc) return false;
      slot = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--decrypt") {
      decrypt = true;
    } else if (a == "--to-scenario") {
      to_scenario = true;
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--key") {
      if (!value(key_hex)) return usage_error("--key needs a value");
    } else if (a == "--iv") {
      if (!value(iv_hex)) return usage_error("--iv needs a value");
    } else if (a == "--settings") {
      if (!value(settings_file)) return usage_error("--settings needs a value");
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (file) {
      return usage_error("only one FILE");
    } else {
      // A lone "-" also ends up here and is opened as a file of that name, not as standard input.
      file = a;
    }
  }
  if (!file) return usage_error("a FILE is needed");
  if (!decrypt && (key_hex || iv_hex || raw)) return usage_error("--key, --iv and --raw go with --decrypt");
  // Together with the check above this means that a given key implies --decrypt and a given
  // vector, so the code below tests key_hex alone.
  if (key_hex.has_value() != iv_hex.has_value()) return usage_error("--key and --iv go together");
  if (to_scenario && raw) return usage_error("--raw and --to-scenario exclude each other");

  std::optional<std::pair<rk::AesKey, rk::AesIv>> cipher;
  if (decrypt) {
    // A key on the command line takes precedence, and the settings are then not read at all.
    if (key_hex) {
      auto k = rk::parse_hex16(*key_hex);
      auto v = rk::parse_hex16(*iv_hex);
      if (!k || !v) return usage_error("--key and --iv take 32 hex digits each");
      cipher = std::make_pair(*k, *v);
    } else {
      // The default provisioning file is looked up under the board root, so this has to run before
      // the root is cleared further down for reading FILE.
      const auto settings = settings_file ? rk::settings::Settings::load_file(*settings_file) : rk::settings::Settings::load_board();
      cipher = settings.log_cipher();
      if (!cipher) {
        std::cerr << "rk-logread: no log_cipher_key / log_cipher_iv in the provisioning settings; give --key and --iv\n";
        return kExitFailed;
      }
    }
  }
  // FILE is a path on this machine.
  rk::platform::set_board_root("");
  auto data = read_all(*file);
  if (!data) {
    std::cerr << "rk-logread: cannot read " << *file << ": " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  std::string text = std::move(*data);
  bool cut = false;
  if (decrypt) {
    // A view of text without a copy. text may be overwritten only after both decryption attempts
    // are done.
    const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    auto plain = rk::aes128_cbc_decrypt(bytes, cipher->first, cipher->second);
    if (!plain) {
      // No valid padding at the end: either the wrong key, or a copy cut short. What comes
      // before the cut still decrypts block by block.
      auto blocks = rk::aes128_cbc_decrypt_blocks(bytes, cipher->first, cipher->second);
      // The text check separates the two causes: a wrong key yields bytes outside the Base64
      // alphabet, while a file cut short under the right key yields readable lines up to the cut.
      if (!blocks || !looks_like_log_text(*blocks)) {
        std::cerr << "rk-logread: cannot decrypt " << *file << " (wrong key or vector, or a damaged file)\n";
        return kExitFailed;
      }
      std::cerr << "rk-logread: " << *file << " is cut short: " << text.size() << " bytes, no padding block at the end;"
                << " showing the first " << blocks->size() << " bytes, which decrypt\n";
      // From here a shortened log takes the same path as a whole one; cut remembers the difference
      // for the exit status.
      plain = std::move(blocks);
      cut = true;
    }
    text.assign(plain->begin(), plain->end());
    if (raw) {
      std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Raw output ends here, before any line is decoded, so lines that aren't Base64 are neither
      // reported nor reflected in the exit status.
      return cut ? kExitCut : 0;
    }
  }
  std::string out;
  if (to_scenario) {
    // trailcam-http keeps its module log as plain text in global debug mode.
    std::string decoded;
    // One line that isn't Base64 is enough to treat the text as a plain log, and then the original
    // text is used and not the partly decoded one.
    const bool plain = decode_lines_quiet(text, decoded) != 0;
    const auto exchanges = rk::logreplay::exchanges_from_log(plain ? text : decoded);
    if (exchanges.empty()) {
      std::cerr << "rk-logread: no AT exchanges in " << *file << " (the AT trace is written only with DebugMode on)\n";
      return kExitFailed;
    }
    // The scenario records the file name without its directories, so the same log gives the same
    // output wherever it is stored.
    const auto slash = file->find_last_of('/');
    const std::string json = rk::logreplay::scenario_json(exchanges, slash == std::string::npos ? *file : file->substr(slash + 1));
    std::cout.write(json.data(), static_cast<std::streamsize>(json.size()));
    // The count goes to stderr, so that stdout holds the JSON alone and can be redirected into a
    // scenario file.
    std::cerr << "rk-logread: " << exchanges.size() << " AT exchanges" << (cut ? " (the log is cut short)" : "") << "\n";
    return cut ? kExitCut : 0;
  }
  const size_t bad = decode_lines(text, out);
  // What could be decoded is printed even if some lines failed; the exit status tells the caller
  // about those.
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  // A cut log often ends in a broken line as well. The cut is the cause, so its status goes before
  // the one for bad lines.
  if (cut) return kExitCut;
  return bad == 0 ? 0 : kExitBadLines;
}
