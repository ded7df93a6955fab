// Over-the-air package downloads and unpacking (see rk_upgrade_ota.cpp).
#pragma once

#include <span>
#include <string>

namespace rk::upgrade {

// Provisioning key of the update server's base address ("https://host[:port]").
inline constexpr const char* kUpdateServerKey = "update_server";

std::string update_server();
// Downloads base + object_path into board_file (resuming a partial file); 0 when a readable
// archive is there. A failure leaves no file.
int download_package(const std::string& object_path, const char* board_file);
// Unpacks the archive into a folder of its own, removes the archive, and moves the expected
// names onto the card; the number moved, or -1 when the archive was refused.
int unpack_and_take(const char* archive, std::span<const char* const> expected);

}  // namespace rk::upgrade

// Runs an over-the-air flow in its own thread (one at a time): the console and the cloud's
// update threads must not block on a long download. 0 started, -1 one is running.
int rk_upgrade_start_ota_thread(int (*flow)());
