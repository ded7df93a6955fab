// The slot table: a slot is read once, indices and lengths from a message are bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc_shm_object.h"
#include "rk_test_board.h"
#include "shmt/shmt.h"

namespace rk::ipc {
namespace {

class ShmtTest : public rk::test::BoardRootTest {
 protected:
  ~ShmtTest() override { shm_object_unlink("SLOTT"); }
};

TEST_F(ShmtTest, SlotIsReadOnceAndBoundsAreChecked) {
  ShmtTable writer;
  ASSERT_EQ(writer.create("SLOTT", 64, 0), 0);
  ShmtTable reader;
  ASSERT_TRUE(reader.attach("SLOTT"));
  EXPECT_EQ(reader.slot_size(), 64u);

  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  ASSERT_EQ(writer.write(3, data), 0);
  EXPECT_EQ(writer.write(3, data), -1);  // still full
  EXPECT_EQ(reader.flags_text(), "0 0 0 1 0 0 0 0 0 0");

  std::vector<uint8_t> out(64, 0xEE);
  ASSERT_EQ(reader.read(3, out, data.size()), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), data);
  EXPECT_EQ(out[5], 0xEE);
  EXPECT_EQ(reader.read(3, out, data.size()), -1);  // the flag was cleared

  EXPECT_EQ(writer.write(10, data), -1);
  EXPECT_EQ(writer.write(0, std::vector<uint8_t>(65, 1)), -1);
  ASSERT_EQ(writer.write(0, data), 0);
  EXPECT_EQ(reader.read(10, out, 1), -1);
  EXPECT_EQ(reader.read(0, out, 65), -1);
  std::vector<uint8_t> tiny(2);
  EXPECT_EQ(reader.read(0, tiny, 5), -1);  // never more than the caller's buffer
}

TEST_F(ShmtTest, AttachWithoutTableFails) {
  ShmtTable t;
  EXPECT_FALSE(t.attach("SLOTT"));
}

}  // namespace
}  // namespace rk::ipc
