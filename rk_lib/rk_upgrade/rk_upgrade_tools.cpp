/*
 * Runs one external tool to its end and folds the outcome into a single int, logging the tool's
 * name when there is no exit status to return.
 */
#include "rk_upgrade_tools.h"

#include "rk_log.h"
#include "rk_runner.h"

namespace rk::upgrade {

int run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  rk::platform::RunOptions o;
  o.timeout = timeout;
  const auto r = rk::platform::run_program(argv, o);
  if (!r.started || r.timed_out) {
    RK_LOGE("%s did not run to its end\n", argv.empty() ? "?" : argv[0].c_str());
    return -1;
  }
  return r.exit_code;
}

}  // namespace rk::upgrade
