/*
 * Carries out file work with direct system calls and the standard filesystem library, after
 * mapping each board path to its real one. Descriptors sit in an owning wrapper, so early returns
 * close them. Replacements and copies share one path that writes a temporary file, syncs it and
 * renames it, while plain writes and appends go straight to the target without a sync. Moves try a
 * rename first and use the copy path only across file systems.
 */
#include "rk_files.h"
#include "rk_unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <random>

#include "rk_board_root.h"

namespace rk::platform {
namespace {

namespace stdfs = std::filesystem;

using Fd = rk::platform::UniqueFd;

// write() may accept only part of the data, so the loop goes on from where it stopped: 4096 of
// 10000 bytes taken leaves 5904. A signal before any byte was written just repeats the call.
int write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a power cut. A bare file name has an empty parent and means the working directory.
int fsync_dir_of(const std::string& real_file) {
  stdfs::path parent = stdfs::path(real_file).parent_path();
  if (parent.empty()) parent = ".";
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  return ::fsync(dir.get());
}

std::string temp_name_for(const std::string& real_file) {
  // One generator per thread, so concurrent writers need no lock. The name extends the target's
  // own path, which keeps both in one folder and lets rename() replace the target in a single
  // step.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return real_file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng() % 1000000);
}

// The caller's flag decides between replacing (O_TRUNC) and adding (O_APPEND). The mode matters
// only when the file is created, and the umask still applies to it.
int write_with_flags(std::string_view board_file, std::span<const uint8_t> data, mode_t mode, int flags) {
  const std::string real = board_path(board_file);
  Fd fd(::open(real.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (fd.get() < 0) return -1;
  return write_all(fd.get(), data.data(), data.size());
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

int atomic_write_real(const std::string& real, std::span<const uint8_t> data, mode_t mode) {
  const std::string tmp = temp_name_for(real);
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return -1;
    // The data must reach the disk before the rename; otherwise a power cut could leave the final
    // name on an incomplete file.
    if (write_all(fd.get(), data.data(), data.size()) != 0 || ::fsync(fd.get()) != 0) {
      // unlink() may change errno, and the caller needs the reason for the first failure.
      int saved = errno;
      ::unlink(tmp.c_str());
      errno = saved;
      return -1;
    }
  }
  if (::rename(tmp.c_str(), real.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return -1;
  }
  fsync_dir_of(real);
  return 0;
}

}  // namespace

bool file_exists(std::string_view board_file) {
  // stat() follows symbolic links, so a dangling link counts as missing, while a folder counts as
  // existing.
  struct stat st {};
  return ::stat(board_path(board_file).c_str(), &st) == 0;
}

bool dir_exists(std::string_view board_dir) {
  struct stat st {};
  return ::stat(board_path(board_dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t file_size(std::string_view board_file) {
  struct stat st {};
  if (::stat(board_path(board_file).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::optional<std::vector<uint8_t>> read_file(std::string_view board_file, size_t max_bytes) {
  Fd fd(::open(board_path(board_file).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::vector<uint8_t> out;
  std::array<uint8_t, 8192> buf{};
  // Reads to end of file instead of relying on the reported size, which sysfs files do not state
  // truthfully. An empty file gives an empty vector, not nullopt.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // Checked before the append, so the result never exceeds the limit. A file of exactly
    // max_bytes is accepted; one more byte fails with EFBIG.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      errno = EFBIG;
      return std::nullopt;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

std::optional<std::string> read_text_file(std::string_view board_file, size_t max_bytes) {
  auto bytes = read_file(board_file, max_bytes);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

int write_file_atomic(std::string_view board_file, std::span<const uint8_t> data, mode_t mode) {
  return atomic_write_real(board_path(board_file), data, mode);
}

int write_text_atomic(std::string_view board_file, std::string_view text, mode_t mode) {
  return write_file_atomic(board_file, as_bytes(text), mode);
}

int write_file(std::string_view board_file, std::span<const uint8_t> data, mode_t mode) {
  return write_with_flags(board_file, data, mode, O_TRUNC);
}

int write_text(std::string_view board_file, std::string_view text, mode_t mode) {
  return write_file(board_file, as_bytes(text), mode);
}

int append_text(std::string_view board_file, std::string_view text, mode_t mode) {
  return write_with_flags(board_file, as_bytes(text), mode, O_APPEND);
}

int remove_file(std::string_view board_file) {
  return ::unlink(board_path(board_file).c_str()) == 0 ? 0 : -1;
}

int remove_tree(std::string_view board_dir) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, and a missing folder is no error to
  // it.
  stdfs::remove_all(board_path(board_dir), ec);
  return ec ? -1 : 0;
}

int copy_file(std::string_view board_src, std::string_view board_dst) {
  // SIZE_MAX lifts the size limit, so the whole source is held in memory during the copy.
  auto data = read_file(board_src, SIZE_MAX);
  if (!data) return -1;
  struct stat st {};
  mode_t mode = 0644;
  // The mask drops the file type bits and keeps the permissions: 0100755 becomes 0755.
  if (::stat(board_path(board_src).c_str(), &st) == 0) mode = st.st_mode & 07777;
  return write_file_atomic(board_dst, *data, mode);
}

int move_file(std::string_view board_src, std::string_view board_dst) {
  const std::string src = board_path(board_src);
  const std::string dst = board_path(board_dst);
  if (::rename(src.c_str(), dst.c_str()) == 0) {
    fsync_dir_of(dst);
    return 0;
  }
  // Only a move between file systems falls back to copying. The source is removed after the copy
  // has succeeded, so a failed copy leaves it in place; if the removal fails, the result is -1 and
  // both files exist.
  if (errno != EXDEV) return -1;
  if (copy_file(board_src, board_dst) != 0) return -1;
  return remove_file(board_src);
}

int make_dirs(std::string_view board_dir, mode_t mode) {
  const std::string real = board_path(board_dir);
  std::error_code ec;
  if (stdfs::is_directory(real, ec)) return 0;
  // Create each missing level with the requested mode (std::filesystem would use 0777).
  stdfs::path built;
  for (const auto& part : stdfs::path(real)) {
    built /= part;
    if (part == "/" || stdfs::is_directory(built, ec)) continue;
    // Another process may create the level between the check and this call, so EEXIST is accepted.
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

int64_t append_file(std::string_view board_src, std::string_view board_dst) {
  Fd in(::open(board_path(board_src).c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return -1;
  Fd out(::open(board_path(board_dst).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (out.get() < 0) return -1;
  std::array<uint8_t, 8192> buf{};
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    // A failure here or in a later read leaves the chunks already appended in the destination.
    if (write_all(out.get(), buf.data(), static_cast<size_t>(n)) != 0) return -1;
    total += n;
  }
  ::fsync(out.get());
  return total;
}

std::vector<std::string> list_dir(std::string_view board_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error during the walk ends the loop without throwing and keeps the names gathered so far.
  for (stdfs::directory_iterator it(board_path(board_dir), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Folder order is unspecified, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

int sync_file(std::string_view board_file) {
  Fd fd(::open(board_path(board_file).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  // fsync() flushes the file's data whichever descriptor wrote it, so a read-only one is enough.
  return ::fsync(fd.get());
}

void sync_all() { ::sync(); }

int64_t disk_free_bytes(std::string_view board_dir) {
  struct statvfs vfs {};
  if (::statvfs(board_path(board_dir).c_str(), &vfs) != 0) return -1;
  // f_bavail leaves out blocks reserved for root, whereas the total below includes them, so total
  // minus free is more than the space in use. The casts keep the product in 64 bits: 2000000
  // blocks of 4096 bytes are 8192000000.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t disk_total_bytes(std::string_view board_dir) {
  struct statvfs vfs {};
  if (::statvfs(board_path(board_dir).c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace rk::platform
