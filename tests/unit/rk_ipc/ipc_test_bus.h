// A private bus per test: the board root tags the shared-object names and the queue keys
// start at a base derived from the root, so parallel tests (and a real recorder on the
// same host) never meet. Everything the test made is removed at the end.
#pragma once

#include <cstdint>
#include <string>

#include "ipc.h"
#include "rk_test_board.h"

namespace rk::test {

// Names parameterised cases after their `name` field.
struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& p) const {
    return p.param.name;
  }
};

class IpcBusTest : public BoardRootTest {
 protected:
  IpcBusTest();
  ~IpcBusTest() override;

  ipc::IpcAttr attr() const;
  int32_t key_base() const { return key_base_; }

 private:
  int32_t key_base_;
};

}  // namespace rk::test
