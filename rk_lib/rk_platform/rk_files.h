// In-process file operations on board paths. Every function takes a board path (resolved
// through the board root) and never runs a shell. Results follow the system's convention:
// 0 on success, -1 on failure (errno is kept from the failing call).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform {

bool file_exists(std::string_view board_file);
bool dir_exists(std::string_view board_dir);
// Size in bytes, or -1 when missing.
int64_t file_size(std::string_view board_file);

// Whole-file read; nullopt when the file cannot be opened or is larger than max_bytes.
std::optional<std::vector<uint8_t>> read_file(std::string_view board_file, size_t max_bytes = 16u << 20);
std::optional<std::string> read_text_file(std::string_view board_file, size_t max_bytes = 1u << 20);

// Writes a file that must survive a power cut: a temporary name in the same folder,
// fsync, rename over the target, fsync of the folder. The target is either the old or
// the new content, never a torn mix.
int write_file_atomic(std::string_view board_file, std::span<const uint8_t> data, mode_t mode = 0644);
int write_text_atomic(std::string_view board_file, std::string_view text, mode_t mode = 0644);

// Plain (non-atomic) write and append, for RAM files such as /tmp and sysfs attributes.
int write_file(std::string_view board_file, std::span<const uint8_t> data, mode_t mode = 0644);
int write_text(std::string_view board_file, std::string_view text, mode_t mode = 0644);
int append_text(std::string_view board_file, std::string_view text, mode_t mode = 0644);

int remove_file(std::string_view board_file);            // missing file: -1, errno ENOENT
int remove_tree(std::string_view board_path);            // recursive; missing is success
int copy_file(std::string_view board_src, std::string_view board_dst);  // atomic at dst
int move_file(std::string_view board_src, std::string_view board_dst);  // rename, else copy+remove
int make_dirs(std::string_view board_dir, mode_t mode = 0755);           // like mkdir -p
// Appends src to dst (created when missing) through a bounded buffer; returns bytes copied or -1.
int64_t append_file(std::string_view board_src, std::string_view board_dst);

// Names (not paths) in a folder, sorted; empty when the folder cannot be read.
std::vector<std::string> list_dir(std::string_view board_dir);

// fsync of one file, and the system-wide sync the board does before power-off.
int sync_file(std::string_view board_file);
void sync_all();

// Free and total space of the file system holding the path, in bytes; -1 on failure.
int64_t disk_free_bytes(std::string_view board_path);
int64_t disk_total_bytes(std::string_view board_path);

}  // namespace rk::platform
