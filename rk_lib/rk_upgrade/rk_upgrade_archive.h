// Downloaded archives and file names from outside: a ZIP is looked at before it is
// unpacked (every entry must stay inside the folder it is unpacked into), unpacked into a
// folder of its own, and only the files a flow expects are moved to where the flow wants
// them. Names that reach a tool's argument vector are plain names of safe characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::upgrade {

// Entry names of a ZIP's central directory, from the archive's bytes (the whole file or its
// tail holding the central directory and the end record, with the tail's offset in the file).
// nullopt when the archive is not a readable ZIP (an error page, a cut file, ZIP64).
std::optional<std::vector<std::string>> zip_entry_names(std::span<const uint8_t> tail, uint64_t tail_offset);
// The same, read from a board file.
std::optional<std::vector<std::string>> zip_entry_names_of_file(std::string_view board_file);

// An entry may be unpacked: relative, no ".." component, no backslash or control characters.
bool zip_entry_is_safe(std::string_view name);

// A plain file name: 1..128 characters of [A-Za-z0-9._-], not starting with a dot.
bool is_plain_file_name(std::string_view name);

// Unpacks board_zip into board_dir (emptied first) with the board's unzip, after checking
// every entry; afterwards anything that is not a plain folder or regular file (a link) is
// refused too. 0, or -1 with board_dir removed.
int unpack_zip(std::string_view board_zip, std::string_view board_dir);

// Moves board_dir/<name> to target_dir/<name> when it is there (a file or a folder tree of
// regular files). 1 moved, 0 not there, -1 failed.
int move_expected(std::string_view board_dir, std::string_view name, std::string_view target_dir);

}  // namespace rk::upgrade
