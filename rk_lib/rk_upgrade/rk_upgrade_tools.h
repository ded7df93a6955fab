// The board tools of the upgrade flows, each run by its board path with an argument vector.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace rk::upgrade {

inline constexpr const char* kFwSetenv = "/usr/etc/fw_setenv";
inline constexpr const char* kPartitionWriter = "/appfs/bin/upgrade_partition";
inline constexpr const char* kQFirehose = "/customer/QFirehose";
inline constexpr const char* kQDloader = "/customer/QDloader";
inline constexpr const char* kQDownload = "/customer/QDownload";

// The tool's exit status; -1 when it could not run or overran its time limit.
int run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::minutes(1));

}  // namespace rk::upgrade
