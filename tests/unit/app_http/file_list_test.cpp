// The recorder's file list: built here byte by byte from the layout (count byte, padding,
// four entries of 456 bytes: type, name[64], path[64], 256 unused, value, 60 more), not
// from the program's own writer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rk_file_list.h"

namespace {

using rk::http::parse_file_list;

// The count byte is set apart from the number of entries, so a test can claim more entries than it
// supplies. At most four entries may be passed: 4 + 456 * 4 = 1828 bytes, the whole segment.
std::vector<uint8_t> segment_with(uint8_t count, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<uint8_t> s(1828, 0);
  s[0] = count;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t base = 4 + 456 * i;
    s[base] = 1;  // type
    // A string of 64 bytes or more fills the field and leaves no terminator, which the
    // unterminated-field test relies on.
    std::memcpy(&s[base + 4], entries[i].first.data(), std::min<size_t>(entries[i].first.size(), 64));
    std::memcpy(&s[base + 68], entries[i].second.data(), std::min<size_t>(entries[i].second.size(), 64));
    // The value differs per entry, 0x10 for the first and 0x11 for the second, so a reader using a
    // wrong stride is noticed.
    s[base + 388] = static_cast<uint8_t>(0x10 + i);
  }
  return s;
}

TEST(FileList, ReadsEntriesInOrderWithTheirValues) {
  auto s = segment_with(2, {{"W1000001.jpg", "/mnt/mmc/DCIM/THUMB/W1000001.jpg"}, {"W1000002.jpg", "/mnt/mmc/DCIM/THUMB/W1000002.jpg"}});
  const auto list = parse_file_list(s);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "W1000002.jpg");
  EXPECT_EQ(list[1].path, "/mnt/mmc/DCIM/THUMB/W1000002.jpg");
  EXPECT_EQ(list[0].type, 1u);
  EXPECT_EQ(list[1].value, 0x11u);
}

TEST(FileList, HostileCountIsClampedToFourEntries) {
  auto s = segment_with(255, {{"a", "/a"}, {"b", "/b"}, {"c", "/c"}, {"d", "/d"}});
  EXPECT_EQ(parse_file_list(s).size(), 4u);
  EXPECT_EQ(rk::http::file_list_count(s), 4u);
}

TEST(FileList, UnterminatedFieldsStopAtTheirSixtyFourBytes) {
  const std::string long_name(80, 'N');
  const std::string long_path(80, 'P');
  auto s = segment_with(1, {{long_name, long_path}});
  const auto list = parse_file_list(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, std::string(64, 'N'));
  EXPECT_EQ(list[0].path, std::string(64, 'P'));
}

// Every byte is 4, so the count claims four entries, yet 100 bytes cannot hold even one (4 + 456 =
// 460).
TEST(FileList, ShortSegmentGivesNothing) {
  std::vector<uint8_t> s(100, 4);
  EXPECT_TRUE(parse_file_list(s).empty());
}

TEST(FileList, FillWrapsAfterFourAndClearZeroesAll) {
  std::vector<uint8_t> s(1828, 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(rk::http::file_list_fill(s, "n" + std::to_string(i), "/p" + std::to_string(i), 1), 0);
  }
  EXPECT_EQ(s[0], 1);  // the fifth went to entry 0
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[4 + 4])), "n4");
  // A name of 64 characters would leave no room for a terminator in its field, so the fill refuses
  // it.
  EXPECT_EQ(rk::http::file_list_fill(s, std::string(64, 'x'), "/p", 1), -1);
  rk::http::file_list_clear(s);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
