/*
 * Inspects a ZIP before and after unpacking and hands single results on to their destination. The
 * entry names come from the archive's own central directory, are checked one by one, and only then
 * does the external unzip run; the unpacked tree is then walked for anything but folders and
 * regular files. Moving an expected file or folder is a separate step for the caller, made after a
 * successful unpack. The functions keep no state between calls, so what passes from one step to
 * the next is the folder on disk.
 */
#include "rk_upgrade_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "rk_board_root.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_runner.h"
#include "rk_unique_fd.h"

namespace rk::upgrade {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndRecord = 22;
constexpr size_t kMaxComment = 0xFFFF;
constexpr size_t kCentralHeader = 46;
// A package's central directory is small; a bigger one is not ours.
constexpr uint64_t kMaxCentralDirectory = 4u << 20;

// Neither reader checks bounds: the caller must know that at + 1, or at + 3 for le32, lies inside
// the span.
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

namespace fs = std::filesystem;

// False on the first entry that is neither a regular file nor a folder, and also when the walk
// itself fails, so an unreadable tree counts as refused. The root itself is not tested.
bool tree_is_plain(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status looks at the link, not its target; a link to a regular file would otherwise
    // pass as one.
    const fs::file_status st = it->symlink_status(ec);
    if (ec || !(fs::is_regular_file(st) || fs::is_directory(st))) return false;
  }
  return !ec;
}

// Fills the whole span or fails: pread may deliver less than asked, so it continues from where it
// stopped, and reaching the end of the file early is an error.
bool read_at(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> zip_entry_names(std::span<const uint8_t> tail, uint64_t tail_offset) {
  if (tail.size() < kEndRecord) return std::nullopt;
  // The end record sits in the last 22 + comment bytes.
  size_t end = tail.size() - kEndRecord + 1;
  std::optional<size_t> found;
  // The search runs backwards, from an archive without a comment to one with the longest. With a
  // tail of exactly 22 bytes, end starts at 1 and the body sees 0. The counter wraps once the test
  // fails at 0, which is why the hit is kept in found.
  while (end-- > 0 && tail.size() - end <= kEndRecord + kMaxComment) {
    // The signature alone could also occur inside a comment or file data, so the record's comment
    // length must also lead exactly to the end of the tail.
    if (le32(tail, end) == kEndSignature && end + kEndRecord + le16(tail, end + 20) == tail.size()) {
      found = end;
      break;
    }
  }
  if (!found) return std::nullopt;
  const size_t e = *found;
  const uint16_t count = le16(tail, e + 10);
  const uint32_t cd_size = le32(tail, e + 12);
  const uint32_t cd_offset = le32(tail, e + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) return std::nullopt;  // ZIP64
  // The directory must start inside the tail and end no later than the end record. tail_offset
  // makes the arithmetic 64-bit, so large offset and size values cannot wrap around the test.
  if (cd_offset < tail_offset || cd_offset - tail_offset + cd_size > e) return std::nullopt;
  const auto cd = tail.subspan(static_cast<size_t>(cd_offset - tail_offset), cd_size);
  std::vector<std::string> names;
  size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (at + kCentralHeader > cd.size() || le32(cd, at) != kCentralSignature) return std::nullopt;
    const size_t name_len = le16(cd, at + 28);
    // An entry is its fixed header plus name, extra field and comment, each of variable length.
    // With an 8-byte name, 12 extra bytes and no comment, the next header is 46 + 8 + 12 = 66
    // bytes further on.
    const size_t next = at + kCentralHeader + name_len + le16(cd, at + 30) + le16(cd, at + 32);
    if (next > cd.size()) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(cd.data() + at + kCentralHeader), name_len);
    at = next;
  }
  return names;
}

std::optional<std::vector<std::string>> zip_entry_names_of_file(std::string_view board_file) {
  rk::platform::UniqueFd fd(::open(rk::platform::board_path(board_file).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(kEndRecord)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // First the end record (with the longest comment), then the central directory it names.
  const uint64_t probe = std::min<uint64_t>(size, kEndRecord + kMaxComment);
  std::vector<uint8_t> tail(probe);
  if (!read_at(fd.get(), size - probe, tail)) return std::nullopt;
  size_t e = tail.size() - kEndRecord + 1;
  while (e-- > 0) {
    if (le32(tail, e) == kEndSignature && e + kEndRecord + le16(tail, e + 20) == tail.size()) break;
  }
  // After a full search without a hit the last decrement takes e from 0 to the largest size_t; a
  // hit leaves e at the record.
  if (e == static_cast<size_t>(-1)) return std::nullopt;
  const uint64_t cd_offset = le32(tail, e + 16);
  const uint64_t end_at = size - probe + e;
  // The offset comes from the file, so it is bounded before it sizes the buffer below. The
  // distance to the end record is what counts, which also covers any bytes between the directory
  // and that record.
  if (cd_offset > end_at || end_at - cd_offset > kMaxCentralDirectory) return std::nullopt;
  std::vector<uint8_t> whole(static_cast<size_t>(size - cd_offset));
  if (!read_at(fd.get(), cd_offset, whole)) return std::nullopt;
  return zip_entry_names(whole, cd_offset);
}

bool zip_entry_is_safe(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 255) return false;
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  // Only a whole component equal to ".." is refused: "a/../b" fails, "a..b" passes. The <= lets a
  // folder entry such as "docs/" end with an empty component, which is harmless to substr at the
  // very end.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

int unpack_zip(std::string_view board_zip, std::string_view board_dir) {
  const auto names = zip_entry_names_of_file(board_zip);
  if (!names) {
    RK_LOGE("%.*s is not a readable archive\n", static_cast<int>(board_zip.size()), board_zip.data());
    return -1;
  }
  for (const std::string& n : *names) {
    if (!zip_entry_is_safe(n)) {
      RK_LOGE("archive entry refused: %s\n", n.c_str());
      return -1;
    }
  }
  // Stale files from an earlier run must go, or a flow could pick them up as part of this package.
  // The name checks come first, so an archive refused by them leaves the folder untouched.
  rk::platform::remove_tree(board_dir);
  if (rk::platform::make_dirs(board_dir) != 0) return -1;
  rk::platform::RunOptions opt;
  opt.timeout = std::chrono::minutes(5);
  const auto r = rk::platform::run_program({"unzip", "-o", std::string(board_zip), "-d", std::string(board_dir)}, opt);
  if (!r.ok()) {
    RK_LOGE("unzip -o %.*s -d %.*s, ret:%d\n", static_cast<int>(board_zip.size()), board_zip.data(),
            static_cast<int>(board_dir.size()), board_dir.data(), r.exit_code);
    rk::platform::remove_tree(board_dir);
    return -1;
  }
  // The name list says nothing about an entry's type, so links and special files can only be found
  // once unpacked.
  if (!tree_is_plain(rk::platform::board_path(board_dir))) {
    RK_LOGE("archive holds links or special files: refused\n");
    rk::platform::remove_tree(board_dir);
    return -1;
  }
  return 0;
}

int move_expected(std::string_view board_dir, std::string_view name, std::string_view target_dir) {
  if (!is_plain_file_name(name)) return -1;
  // Both folder arguments must be non-empty, because back() is undefined on an empty string.
  std::string src(board_dir);
  if (src.back() != '/') src += '/';
  src += name;
  std::string dst(target_dir);
  if (dst.back() != '/') dst += '/';
  dst += name;
  const fs::path real_src = rk::platform::board_path(src);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(real_src, ec);
  // A failed status query is reported as "not there" too, since a missing file is an ordinary
  // outcome for the caller.
  if (ec || !fs::exists(st)) return 0;
  if (fs::is_directory(st)) {
    if (!tree_is_plain(real_src)) return -1;
    // A folder cannot be renamed over one that still has content, so the old target goes first; if
    // the move then fails, the old target is already lost.
    rk::platform::remove_tree(dst);
    fs::rename(real_src, rk::platform::board_path(dst), ec);
    if (!ec) return 1;
    // Another file system: copy the tree, then drop the source.
    fs::copy(real_src, rk::platform::board_path(dst), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return -1;
    rk::platform::remove_tree(src);
    return 1;
  }
  if (!fs::is_regular_file(st)) return -1;
  return rk::platform::move_file(src, dst) == 0 ? 1 : -1;
}

}  // namespace rk::upgrade
