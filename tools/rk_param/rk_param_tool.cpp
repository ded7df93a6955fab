// rk-param: the bench engineer's view of the parameter and statistics blocks. It writes
// exactly what the program writes (same defaults, same save stamps and checksums), shows
// every field by name with secrets masked, and changes fields with the program's range
// checks. FILE is a path on this machine; the provisioning settings come from the board
// root (RK_BOARD_ROOT) or from --settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "rk_board_root.h"
#include "rk_edition.h"
#include "rk_files.h"
#include "rk_param_codec.h"
#include "rk_param_fields.h"
#include "rk_param_layout.h"
#include "rk_settings.h"

namespace {

using rk::param::BlockKind;

constexpr int kExitUsage = 1;
constexpr int kExitRefused = 2;

const char* kUsage =
    "usage:\n"
    "  rk-param defaults FILE [--edition mqtt|http] [--block param|stats] [--settings CONF]\n"
    "  rk-param show FILE [--edition mqtt|http] [--block param|stats] [--json]\n"
    "  rk-param set FILE NAME=VALUE... [--edition mqtt|http] [--block param|stats]\n"
    "\n"
    "  defaults  writes the factory block as the program's reset and save would\n"
    "  show      prints every field as Name=value (or one JSON object); secrets masked\n"
    "  set       changes fields and rewrites the block as the program's save does;\n"
    "            unknown names and out-of-range values are refused, the file unchanged\n"
    "\n"
    "  --edition  block layout: mqtt (608/100 bytes, default) or http (224/1220 bytes)\n"
    "  --block    param (default) or stats\n"
    "  --settings provisioning file for the defaults (default: /misc/provision.conf\n"
    "             under RK_BOARD_ROOT)\n"
    "  --reset-header  set: rewrite a block whose magic is wrong (refused otherwise)\n"
    "\n"
    "  FILE must be a regular file; a symbolic link is written through to its target.\n";

struct Options {
  std::string command;
  std::string file;
  rk::Edition edition = rk::Edition::mqtt;
  BlockKind block = BlockKind::param;
  bool json = false;
  bool reset_header = false;  // set: stamp magic and checksum even on a block with a wrong magic
  std::string settings_file;
  std::vector<std::string> assignments;
};

int usage_error(const std::string& why) {
  std::cerr << "rk-param: " << why << "\n" << kUsage;
  return kExitUsage;
}

// A block file is a regular file of a few hundred bytes: anything else (a device such as
// /dev/zero, a FIFO) is refused before it is read, and no more than `limit` bytes are read.
std::optional<std::vector<uint8_t>> read_host_file(const std::string& path, size_t limit, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    return std::nullopt;
  }
  std::vector<uint8_t> data(limit);
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, data.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

// The file a write lands in: a symbolic link is followed, so the link stays a link and
// its target receives the block (a rename over the link would replace it with a file).
std::string write_target(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(file.c_str(), nullptr)) {
      std::string target(real);
      std::free(real);
      return target;
    }
  }
  return file;
}

// A damaged header: a block whose magic is not the layout's own is not this kind of block.
bool header_ok(rk::Edition edition, BlockKind block, const std::vector<uint8_t>& bytes) {
  if (edition == rk::Edition::mqtt && block == BlockKind::param) {
    RkCustomerParam p;
    std::memcpy(&p, bytes.data(), sizeof p);
    return rk::param::mqtt_param_magic_ok(p);
  }
  return true;  // the other blocks carry no magic
}

// Seals a block the way the program's save does before writing it.
void seal_as_saved(rk::Edition edition, BlockKind block, std::vector<uint8_t>& bytes) {
  if (edition == rk::Edition::mqtt && block == BlockKind::param) {
    RkCustomerParam p;
    std::memcpy(&p, bytes.data(), sizeof p);
    rk::param::mqtt_param_mark_saved(p);
    rk::param::mqtt_param_seal(p);
    std::memcpy(bytes.data(), &p, sizeof p);
  } else if (edition == rk::Edition::http && block == BlockKind::param) {
    RkHttpCustomerParam p;
    std::memcpy(&p, bytes.data(), sizeof p);
    rk::param::http_param_seal(p);
    std::memcpy(bytes.data(), &p, sizeof p);
  } else if (edition == rk::Edition::http) {
    RkHttpStatistics s;
    std::memcpy(&s, bytes.data(), sizeof s);
    rk::param::http_stats_seal(s);
    std::memcpy(bytes.data(), &s, sizeof s);
  }
  // trailcam-mqtt statistics carry no checksum: written as they are.
}

template <typename Block>
std::vector<uint8_t> to_vector(const Block& b) {
  const auto s = rk::param::bytes_of(b);
  return {s.begin(), s.end()};
}

std::vector<uint8_t> factory_block(rk::Edition edition, BlockKind block, const rk::settings::Settings& settings) {
  if (edition == rk::Edition::mqtt && block == BlockKind::param) {
    RkCustomerParam p;
    rk::param::mqtt_param_defaults(p, settings);
    rk::param::mqtt_param_seal(p);  // the forced save that follows a reset
    return to_vector(p);
  }
  if (edition == rk::Edition::mqtt) {
    RkStatistics s;
    rk::param::mqtt_stats_defaults(s);
    return to_vector(s);
  }
  if (block == BlockKind::param) {
    RkHttpCustomerParam p;
    rk::param::http_param_defaults(p);
    return to_vector(p);
  }
  RkHttpStatistics s;
  rk::param::http_stats_defaults(s, settings);
  return to_vector(s);
}

// Checksum note for show (a damaged file is still shown).
std::optional<std::string> checksum_problem(rk::Edition edition, BlockKind block, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  if (edition == rk::Edition::mqtt && block == BlockKind::param) at = offsetof(RkCustomerParam, checksum);
  if (edition == rk::Edition::http && block == BlockKind::param) at = offsetof(RkHttpCustomerParam, checksum);
  if (edition == rk::Edition::http && block == BlockKind::stats) at = offsetof(RkHttpStatistics, checksum);
  if (at == 0) return std::nullopt;
  uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + at, 4);
  const uint32_t computed = rk::param::byte_sum({bytes.data(), at});
  if (stored == computed) return std::nullopt;
  return "checksum " + std::to_string(stored) + " does not match the content (" + std::to_string(computed) + ")";
}

int write_block(const std::string& file, const std::vector<uint8_t>& bytes) {
  if (rk::platform::write_file_atomic(write_target(file), bytes, 0644) != 0) {
    std::cerr << "rk-param: cannot write " << file << ": " << std::strerror(errno) << "\n";
    return kExitRefused;
  }
  return 0;
}

std::optional<Options> parse(int argc, char** argv, std::string& why) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        why = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (a == "--edition") {
      auto v = value("--edition");
      if (!v) return std::nullopt;
      auto e = rk::parse_edition(*v);
      if (!e) {
        why = "unknown edition \"" + *v + "\" (mqtt or http)";
        return std::nullopt;
      }
      o.edition = *e;
    } else if (a == "--block") {
      auto v = value("--block");
      if (!v) return std::nullopt;
      if (*v == "param") {
        o.block = BlockKind::param;
      } else if (*v == "stats") {
        o.block = BlockKind::stats;
      } else {
        why = "unknown block \"" + *v + "\" (param or stats)";
        return std::nullopt;
      }
    } else if (a == "--settings") {
      auto v = value("--settings");
      if (!v) return std::nullopt;
      o.settings_file = *v;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--reset-header") {
      o.reset_header = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      why = "unknown option " + a;
      return std::nullopt;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() < 2) {
    why = "a command and a FILE are needed";
    return std::nullopt;
  }
  o.command = positional[0];
  o.file = positional[1];
  o.assignments.assign(positional.begin() + 2, positional.end());
  if (o.command != "set" && !o.assignments.empty()) {
    why = "unexpected argument " + o.assignments.front();
    return std::nullopt;
  }
  if (o.command == "set" && o.assignments.empty()) {
    why = "set needs at least one NAME=VALUE";
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
  }
  std::string why;
  auto opt = parse(argc, argv, why);
  if (!opt) return usage_error(why);
  const Options& o = *opt;

  const rk::settings::Settings settings =
      o.settings_file.empty() ? rk::settings::Settings::load_board() : rk::settings::Settings::load_file(o.settings_file);
  // From here on FILE is a path on this machine, not a board path.
  rk::platform::set_board_root("");

  const auto& layout = rk::param::layout_for(o.edition, o.block);
  if (o.command == "defaults") return write_block(o.file, factory_block(o.edition, o.block, settings));

  if (o.command != "show" && o.command != "set") return usage_error("unknown command \"" + o.command + "\"");
  std::string read_error;
  auto bytes = read_host_file(o.file, layout.size + 1, &read_error);
  if (!bytes) {
    std::cerr << "rk-param: cannot read " << o.file << ": " << read_error << "\n";
    return kExitRefused;
  }
  if (bytes->size() != layout.size) {
    const std::string have = bytes->size() > layout.size ? "more than " + std::to_string(layout.size) : std::to_string(bytes->size());
    std::cerr << "rk-param: " << o.file << " has " << have << " bytes, a " << layout.name << " block has " << layout.size
              << " (wrong --edition or --block?)\n";
    return kExitRefused;
  }

  if (o.command == "show") {
    if (auto problem = checksum_problem(o.edition, o.block, *bytes)) std::cerr << "rk-param: warning: " << *problem << "\n";
    std::cout << (o.json ? rk::param::show_json(layout, *bytes, true) : rk::param::show_lines(layout, *bytes, true));
    return 0;
  }

  if (!o.reset_header && !header_ok(o.edition, o.block, *bytes)) {
    std::cerr << "rk-param: " << o.file << " does not start with the magic of a " << layout.name
              << " block; nothing written (rk-param defaults writes a fresh block; --reset-header stamps this one)\n";
    return kExitRefused;
  }
  std::vector<uint8_t> changed = *bytes;
  for (const std::string& a : o.assignments) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::cerr << "rk-param: \"" << a << "\" is not NAME=VALUE; nothing written\n";
      return kExitRefused;
    }
    const std::string name = a.substr(0, eq);
    const auto* f = rk::param::find_field(layout, name);
    if (f == nullptr) {
      std::cerr << "rk-param: no field named \"" << name << "\" in the " << layout.name << " block; nothing written\n";
      return kExitRefused;
    }
    if (!rk::param::set_field(*f, changed, a.substr(eq + 1), &why)) {
      std::cerr << "rk-param: " << why << "; nothing written\n";
      return kExitRefused;
    }
  }
  seal_as_saved(o.edition, o.block, changed);
  // Like the program's save: an unchanged block is not rewritten.
  if (changed == *bytes) return 0;
  return write_block(o.file, changed);
}
