// Names parameterised cases after their `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace rk::test {

struct ByName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& p) const {
    return p.param.name;
  }
};

}  // namespace rk::test
