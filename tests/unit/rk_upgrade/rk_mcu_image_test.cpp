#include <gtest/gtest.h>

#include "rk_mcu_image.h"
#include "rk_test_board.h"

namespace {

using rk::upgrade::choose_mcu_image;
using rk::upgrade::parse_mcu_image_name;

struct ChoiceCase {
  const char* name;
  std::vector<std::string> files;
  std::string chosen;
};
class McuImageChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(McuImageChoice, FirstMatchingNameInAlphabeticalOrder) {
  EXPECT_EQ(choose_mcu_image(GetParam().files), GetParam().chosen);
}
INSTANTIATE_TEST_SUITE_P(
    Table, McuImageChoice,
    ::testing::Values(ChoiceCase{"single", {"McuUpgrade.CFG", "1.2.3.bin"}, "1.2.3.bin"},
                      ChoiceCase{"alphabetical_not_listing_order", {"9.9.9.bin", "10.0.1.bin", "2.0.0.bin"}, "10.0.1.bin"},
                      ChoiceCase{"two_digits_at_most", {"123.1.1.bin", "1.2.3.bin.old", "1.2.bin"}, ""},
                      // The pattern's dots match any character: the name is only read for its numbers.
                      ChoiceCase{"any_separator", {"1a2b3cbin"}, "1a2b3cbin"},
                      ChoiceCase{"no_folder_part", {"../1.2.3.bin", "a/1.2.3.bin"}, ""},
                      ChoiceCase{"none", {"UpgradeSD.bin", "Q900Upgrade.CFG"}, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(McuImageName, ReadAsModelVersionSerial) {
  const auto n = parse_mcu_image_name("12.3.45.bin");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->model, 12);
  EXPECT_EQ(n->version, 3);
  EXPECT_EQ(n->serial, 45);
  EXPECT_FALSE(parse_mcu_image_name("1a2b3cbin"));
  EXPECT_FALSE(parse_mcu_image_name("McuUpgrade.CFG"));
}

class McuImageOnCard : public rk::test::BoardRootTest {};

TEST_F(McuImageOnCard, FullPathOfTheImageAndNotAFolder) {
  board.write("/mnt/mmc/0.0.1.bin/inside", "a folder with the image's name");
  board.write("/mnt/mmc/1.0.2.bin", "image");
  board.write("/mnt/mmc/McuUpgrade.CFG", "cfg");
  EXPECT_EQ(rk::upgrade::find_mcu_image("/mnt/mmc"), "/mnt/mmc/1.0.2.bin");
}

TEST_F(McuImageOnCard, NoImageIsAnEmptyPath) {
  board.write("/mnt/mmc/McuUpgrade.CFG", "cfg");
  EXPECT_EQ(rk::upgrade::find_mcu_image("/mnt/mmc"), "");
}

}  // namespace
