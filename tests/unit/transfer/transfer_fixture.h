// Each case gets its own board root, fresh parameter and statistics blocks in memory (never
// loaded from a file), an empty thumbnail table and subscription lists, and no providers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rk_param.h"
#include "rk_test_board.h"
#include "rk_transfer.h"

namespace rk::transfer::test {

class TransferTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk::param::reset_for_tests();
    rk_customer_param_reset(gprkParam, 0);
    gprkParam->crc32 = 128;  // counts as loaded
    gprkStat->loaded = 1;
    install_env({});
    rk_clear_thumb_file_cfg();
    clear_subscriptions();
    reset_send_limit_day_check();
    join_thumb_thread();
  }
  void TearDown() override {
    join_thumb_thread();
    install_env({});
  }

  RkCustomerParam& param() { return *gprkParam; }
  RkStatistics& stat() { return *gprkStat; }

};

// n records "0ENNNNNNN.JPG\r\n" numbered from `first`.
inline std::string records(int first, int n) {
  std::string out;
  char buf[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "0E%07d.JPG\r\n", first + i);
    out += buf;
  }
  return out;
}

// Names parameterised cases by their label.
struct ByLabel {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.label;
  }
};

}  // namespace rk::transfer::test
