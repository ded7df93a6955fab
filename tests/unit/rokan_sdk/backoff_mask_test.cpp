// Back-off ceilings and attempt counts; masking of secrets in logged message bodies.
#include <gtest/gtest.h>

#include <random>

#include "backoff.h"
#include "payload_mask.h"

namespace {

using rokan::backoff::Backoff;
using rokan::backoff::Result;

// Holds one ceiling per permitted attempt, so its length must equal the third parameter. With
// {1000, 6000, 5} the ceiling doubles from 1000 to 2000 and 4000, then stays at 6000 instead of
// reaching 8000.
struct BackoffCase {
  const char* name;
  rokan::backoff::Params params;
  std::vector<uint16_t> ceilings;
};
class BackoffCeilings : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(BackoffCeilings, JitterStaysUnderADoublingCappedCeilingForTheGivenAttempts) {
  const auto& c = GetParam();
  // Largest wait seen for each attempt over the 500 seeds; the upper bound is checked per draw,
  // the spread only at the end.
  std::vector<uint16_t> highest(c.ceilings.size(), 0);
  for (uint32_t seed = 1; seed <= 500; ++seed) {
    std::mt19937 gen(seed);
    Backoff b(c.params, [&] { return static_cast<uint32_t>(gen()); });
    for (size_t i = 0; i < c.ceilings.size(); ++i) {
      // Above every ceiling in the table, so a success that leaves the output unwritten fails the
      // bound check.
      uint16_t wait = 0xFFFF;
      ASSERT_EQ(b.next(&wait), Result::success);
      ASSERT_LE(wait, c.ceilings[i]) << "attempt " << i;
      highest[i] = std::max(highest[i], wait);
    }
    uint16_t wait = 0;
    EXPECT_EQ(b.next(&wait), Result::retries_exhausted);
  }
  for (size_t i = 0; i < c.ceilings.size(); ++i) {
    // Integer arithmetic: a ceiling of 300 requires a wait of at least 270. This catches jitter
    // drawn from too narrow a range, and the fixed seeds make the outcome repeatable.
    EXPECT_GE(highest[i], c.ceilings[i] * 9 / 10) << "jitter covers the range, attempt " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Params, BackoffCeilings,
                         ::testing::Values(BackoffCase{"SessionDefaults", {1000, 6000, 3}, {1000, 2000, 4000}},
                                           BackoffCase{"CappedAtMaximum", {1000, 6000, 5}, {1000, 2000, 4000, 6000, 6000}},
                                           BackoffCase{"BaseAboveMaximum", {500, 300, 2}, {300, 300}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Backoff, ResetStartsOver) {
  // The generator returns its largest value each time, which tests the upper edge of the jitter;
  // one attempt is permitted, so the second call is exhausted.
  Backoff b({100, 1000, 1}, [] { return 0xFFFFFFFFu; });
  uint16_t w = 0;
  ASSERT_EQ(b.next(&w), Result::success);
  ASSERT_EQ(b.next(&w), Result::retries_exhausted);
  b.reset();
  EXPECT_EQ(b.next(&w), Result::success);
  EXPECT_LE(w, 100);
}

struct MaskCase {
  const char* name;
  const char* payload;
  const char* must_contain;
  const char* must_not_contain;
};
class PayloadMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(PayloadMask, HidesSecretValuesAndKeepsTheRest) {
  const auto& c = GetParam();
  const std::string out = rokan::session::masked_payload(c.payload);
  EXPECT_NE(out.find(c.must_contain), std::string::npos) << out;
  // Searching for an empty string succeeds at position 0, so a row with nothing to hide must skip
  // this check.
  if (c.must_not_contain[0] != '\0') {
    EXPECT_EQ(out.find(c.must_not_contain), std::string::npos) << out;
  }
}

// Text that is not JSON has no keys to mask by, so only its length may appear:
// "user=admin&password=x" is 21 bytes.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadMask,
    ::testing::Values(
        MaskCase{"TopLevelPassword", R"({"command_type":"password","password":"hunter2"})", R"("password":"***")", "hunter2"},
        MaskCase{"NestedAndMixedCase", R"({"a":{"Wifi_PWD":"s3cret","n":1}})", R"("n":1)", "s3cret"},
        MaskCase{"InsideArrays", R"({"list":[{"token":"abc"}]})", R"("token":"***")", "abc"},
        MaskCase{"NumbersToo", R"({"pin_secret":1234})", "***", "1234"},
        MaskCase{"OrdinaryFieldsKept", R"({"command_type":"get_pic","msg_id":7})", R"("command_type":"get_pic")", ""},
        MaskCase{"NotJsonShowsOnlyTheLength", "user=admin&password=x", "<21 bytes, not JSON>", "admin"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PayloadMask, CutsLongBodies) {
  const std::string body = "{\"text\":\"" + std::string(5000, 'a') + "\"}";
  // The body is 5011 characters long; the result may exceed the limit of 100 by three characters
  // at the most.
  EXPECT_LE(rokan::session::masked_payload(body, 100).size(), 103u);
}

}  // namespace
