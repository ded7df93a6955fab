// File helpers shared by the two editions' stores (not part of the public interface).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rk::param::detail {

// Atomic replace of a block file (temporary name, fsync, rename).
int write_block(std::string_view board_file, std::span<const uint8_t> bytes, unsigned mode);
// Whole file, bounded (a block file is never larger than a few KiB).
std::optional<std::vector<uint8_t>> read_block(std::string_view board_file);
// Installs the providers logging needs from the loaded blocks.
void install_log_providers();

}  // namespace rk::param::detail
