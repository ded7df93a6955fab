// Names the cloud asks for ("pic_request", "video_request", rkcmd hdadd) become list keys
// from their characters: letter, three-digit folder, four-digit file number. Anything else
// is refused before a key is taken from it, and nothing reaches the list.
#include <gtest/gtest.h>

#include <string>

#include "rk_subscribe.h"

namespace {

// The label exists because test names allow only letters, digits and underscores, which many of
// these names break.
struct KeyCase {
  const char* label;
  std::string name;
};

// The lists are shared by the whole process, so each case starts and ends with both empty.
class HostileName : public testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override { rk::transfer::clear_subscriptions(); }
  void TearDown() override { rk::transfer::clear_subscriptions(); }
};

TEST_P(HostileName, IsRefusedForBothLists) {
  const std::string& name = GetParam().name;
  // The second argument picks the list, 0 for pictures and 1 for videos; both must refuse with -1
  // and stay empty.
  EXPECT_EQ(rk_subscribe_image_add_to_list(name.c_str(), 0), -1);
  EXPECT_EQ(rk_subscribe_image_add_to_list(name.c_str(), 1), -1);
  EXPECT_TRUE(rk_get_sub_img_list().empty());
  EXPECT_TRUE(rk_get_sub_video_list().empty());
}

// A valid name has exactly 8 characters, such as E1001234. Several rows keep that length and break
// one character, because a lenient number parser would accept "-123" or " 123" as a file number.
// In the high-byte row the literal is split, since the hex escape would otherwise swallow the
// digits after it.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileName,
    testing::Values(KeyCase{"empty", ""}, KeyCase{"letter_only", "E"}, KeyCase{"too_short", "E100123"},
                    KeyCase{"too_long", "E10012345"}, KeyCase{"very_long", std::string(300, '9')},
                    KeyCase{"folder_not_digits", "E1a01234"}, KeyCase{"file_not_digits", "E100123x"},
                    KeyCase{"sign_in_number", "E100-123"}, KeyCase{"space", "E100 123"},
                    KeyCase{"plus", "E+001234"}, KeyCase{"lower_case_letter", "e1001234"},
                    KeyCase{"digit_for_letter", "91001234"}, KeyCase{"path", "../../etc"},
                    KeyCase{"format_text", "%s%s%n%x"}, KeyCase{"line_end", "E100123\n"},
                    KeyCase{"high_byte", "\xc3\xa9" "1001234"}, KeyCase{"dot_extension", "E100.JPG"}),
    [](const auto& i) { return std::string(i.param.label); });

// "E1000001" splits into E, 100 and 0001, giving folder 100 and file 1. Adding it again returns 1
// and the list keeps one entry. "B9999999" covers the largest folder and file numbers, 999 and
// 9999. There is no fixture here, so the test clears the lists itself.
TEST(SubscribeKeys, TakenFromTheNameAndListedOnce) {
  rk::transfer::clear_subscriptions();
  EXPECT_EQ(rk_subscribe_image_add_to_list("E1000001", 0), 0);
  EXPECT_EQ(rk_subscribe_image_add_to_list("E1000001", 0), 1) << "the same name twice";
  EXPECT_EQ(rk_subscribe_image_add_to_list("B9999999", 1), 0);
  const auto pics = rk_get_sub_img_list();
  // Must hold before the first element is read.
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0], (RkSubscribeNode{100, 1, 'E'}));
  const auto videos = rk_get_sub_video_list();
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0], (RkSubscribeNode{999, 9999, 'B'}));
  rk::transfer::clear_subscriptions();
}

}  // namespace
