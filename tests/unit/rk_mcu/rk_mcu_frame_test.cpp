// Frame codec and stream splitting of the MCU link. Expected frames are written out byte by
// byte (the watchdog frames are the ones a real MCU accepts), not recomputed with the code's
// own CRC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "rk_mcu_frame.h"
#include "rk_mcu_frame_splitter.h"

namespace rk::mcu {
namespace {

Frame bytes(std::initializer_list<int> v) {
  Frame f;
  for (int b : v) f.push_back(static_cast<uint8_t>(b));
  return f;
}

// ---- building frames ----

struct EncodeCase {
  std::string name;
  Frame built;
  Frame expected;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, BuildsExactBytes) { EXPECT_EQ(GetParam().built, GetParam().expected); }

std::vector<RegValue> watchdog(uint8_t t) { return {{28, t}, {84, 1}}; }

INSTANTIATE_TEST_SUITE_P(
    Frames, EncodeTest,
    ::testing::Values(
        EncodeCase{"ReadRegister4", encode_read(4), bytes({0x55, 0xAA, 0x01, 0x04, 0x53, 0x00, 0xFF, 0xEE})},
        EncodeCase{"ReadRegister0", encode_read(0), bytes({0x55, 0xAA, 0x01, 0x00, 0x90, 0x01, 0xFF, 0xEE})},
        EncodeCase{"WriteWatchdog99", encode_write(28, 99),
                   bytes({0x55, 0xAA, 0x03, 0x1C, 0x63, 0xE9, 0xB8, 0xFF, 0xEE})},
        EncodeCase{"WriteWhoseCrcIsTheTrailer", encode_write(43, 20),
                   bytes({0x55, 0xAA, 0x03, 0x2B, 0x14, 0xFF, 0xEE, 0xFF, 0xEE})},
        EncodeCase{"ReportAckEchoes", encode_report_ack(4, 5),
                   bytes({0x55, 0xAA, 0x05, 0x04, 0x05, 0xC2, 0xD2, 0xFF, 0xEE})},
        EncodeCase{"WatchdogNoApp", *encode_write_many(watchdog(99)),
                   bytes({0x55, 0xAA, 0x04, 0x02, 0x1C, 0x63, 0x54, 0x01, 0xCA, 0x70, 0xFF, 0xEE})},
        EncodeCase{"WatchdogStartUp", *encode_write_many(watchdog(5)),
                   bytes({0x55, 0xAA, 0x04, 0x02, 0x1C, 0x05, 0x54, 0x01, 0xD5, 0x90, 0xFF, 0xEE})}),
    rk::test::ByName{});

TEST(EncodeWriteMany, RefusesEmptyAndOversizedLists) {
  EXPECT_FALSE(encode_write_many({}).has_value());
  std::vector<RegValue> max(kMaxPairs, RegValue{1, 2});
  const auto f = encode_write_many(max);
  ASSERT_TRUE(f.has_value());
  EXPECT_LE(f->size(), kMaxFrame);
  max.push_back({1, 2});
  EXPECT_FALSE(encode_write_many(max).has_value());
}

// ---- checking frames ----

struct CheckCase {
  std::string name;
  Frame frame;
  bool well_formed;
  bool crc_ok;
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, Classifies) {
  const FrameCheck c = check_frame(GetParam().frame);
  EXPECT_EQ(c.well_formed, GetParam().well_formed);
  EXPECT_EQ(c.crc_ok, GetParam().crc_ok);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CheckTest,
    ::testing::Values(
        CheckCase{"ReadAck", bytes({0x55, 0xAA, 0x01, 0x04, 0x05, 0x03, 0x93, 0xFF, 0xEE}), true, true},
        CheckCase{"ReadAckWrongCrc", bytes({0x55, 0xAA, 0x01, 0x04, 0x05, 0x03, 0x94, 0xFF, 0xEE}), true, false},
        CheckCase{"ReadAckMissingTrailer", bytes({0x55, 0xAA, 0x01, 0x04, 0x05, 0x03, 0x93, 0xFF, 0xED}), false, false},
        CheckCase{"ReadAckTooShort", bytes({0x55, 0xAA, 0x01, 0x04, 0x53, 0x00, 0xFF, 0xEE}), false, false},
        CheckCase{"WriteManyCountDisagreesWithLength",
                  bytes({0x55, 0xAA, 0x04, 0x03, 0x1C, 0x63, 0x54, 0x01, 0xCA, 0x70, 0xFF, 0xEE}), false, false},
        CheckCase{"WriteManyAck", bytes({0x55, 0xAA, 0x04, 0x02, 0x1C, 0x05, 0x54, 0x01, 0xD5, 0x90, 0xFF, 0xEE}),
                  true, true},
        CheckCase{"BadHeader", bytes({0x55, 0xAB, 0x01, 0x04, 0x05, 0x03, 0x93, 0xFF, 0xEE}), false, false}),
    rk::test::ByName{});

TEST(FramePairs, ReturnsEveryPairOfAWriteManyFrame) {
  const auto pairs = frame_pairs(bytes({0x55, 0xAA, 0x04, 0x02, 0x1C, 0x05, 0x54, 0x01, 0xD5, 0x90, 0xFF, 0xEE}));
  ASSERT_TRUE(pairs.has_value());
  EXPECT_EQ(*pairs, (std::vector<RegValue>{{28, 5}, {84, 1}}));
  EXPECT_FALSE(frame_pairs(encode_write(1, 2)).has_value());
}

// ---- confirming a write-several ----

struct ManyAckCase {
  std::string name;
  std::vector<RegValue> sent;
  std::vector<RegValue> returned;
  bool confirmed;
  std::vector<size_t> differing;
};

class ManyAckTest : public ::testing::TestWithParam<ManyAckCase> {};

TEST_P(ManyAckTest, FirstMatchingPositionConfirms) {
  const auto v = compare_many_ack(GetParam().sent, GetParam().returned);
  EXPECT_EQ(v.confirmed, GetParam().confirmed);
  EXPECT_EQ(v.differing_before, GetParam().differing);
}

INSTANTIATE_TEST_SUITE_P(
    Acks, ManyAckTest,
    ::testing::Values(ManyAckCase{"AllEqual", {{28, 5}, {84, 1}}, {{28, 5}, {84, 1}}, true, {}},
                      ManyAckCase{"FirstChangedSecondKept", {{28, 5}, {84, 1}}, {{28, 6}, {84, 1}}, true, {0}},
                      ManyAckCase{"NoneMatches", {{28, 5}, {84, 1}}, {{28, 6}, {84, 0}}, false, {0, 1}},
                      ManyAckCase{"ShorterAnswerWithoutMatch", {{28, 5}, {84, 1}}, {{29, 5}}, false, {0}},
                      ManyAckCase{"EmptyAnswer", {{28, 5}}, {}, false, {}}),
    rk::test::ByName{});

// ---- splitting the byte stream ----

struct SplitCase {
  std::string name;
  std::vector<Frame> chunks;    // pushed one after the other
  std::vector<Frame> expected;  // frames that come out, in order
  unsigned drops;               // drop notices
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, FindsFramesByTheirLength) {
  unsigned drops = 0;
  FrameSplitter s(4 * kMaxFrame, [&](DropReason, size_t) { ++drops; });
  std::vector<Frame> out;
  for (const Frame& c : GetParam().chunks) {
    s.push(c);
    while (auto f = s.next()) out.push_back(*f);
  }
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_EQ(drops, GetParam().drops);
}

const Frame kReadAck = bytes({0x55, 0xAA, 0x01, 0x04, 0x05, 0x03, 0x93, 0xFF, 0xEE});
const Frame kAckCrcIsTrailer = bytes({0x55, 0xAA, 0x03, 0x2B, 0x14, 0xFF, 0xEE, 0xFF, 0xEE});
const Frame kReadAckCrcIsTrailer = bytes({0x55, 0xAA, 0x01, 0xAA, 0xD5, 0xFF, 0xEE, 0xFF, 0xEE});
const Frame kManyAck = bytes({0x55, 0xAA, 0x04, 0x02, 0x1C, 0x05, 0x54, 0x01, 0xD5, 0x90, 0xFF, 0xEE});
const Frame kRefusal = bytes({0xFF, 0x04, 0x05});  // body only; framed below
// Register 4 reported as 0 (switched off); CRC-16/ARC of 05 04 00 is 0xC112.
const Frame kReportOff = bytes({0x55, 0xAA, 0x05, 0x04, 0x00, 0xC1, 0x12, 0xFF, 0xEE});
const Frame kReportOffBadCrc = bytes({0x55, 0xAA, 0x05, 0x04, 0x00, 0xC1, 0x13, 0xFF, 0xEE});
const Frame kFwReply = bytes({0x55, 0xAA, 0xEC, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0xEE});

Frame concat(std::initializer_list<Frame> parts) {
  Frame f;
  for (const Frame& p : parts) f.insert(f.end(), p.begin(), p.end());
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SplitTest,
    ::testing::Values(
        SplitCase{"WholeFrame", {kReadAck}, {kReadAck}, 0},
        SplitCase{"NoiseBeforeStart", {concat({bytes({0x00, 0x13, 0x55, 0x42, 0xAA}), kReadAck})}, {kReadAck}, 0},
        SplitCase{"HeaderSplitAcrossReads", {bytes({0x7E, 0x55}), bytes({0xAA, 0x01, 0x04}), bytes({0x05, 0x03, 0x93, 0xFF, 0xEE})},
                  {kReadAck}, 0},
        SplitCase{"CrcEqualToTrailerWrite", {kAckCrcIsTrailer}, {kAckCrcIsTrailer}, 0},
        SplitCase{"CrcEqualToTrailerRead", {kReadAckCrcIsTrailer, kReadAck}, {kReadAckCrcIsTrailer, kReadAck}, 0},
        SplitCase{"TwoFramesInOneRead", {concat({kManyAck, kReadAck})}, {kManyAck, kReadAck}, 0},
        SplitCase{"ByteByByte",
                  {bytes({0x55}), bytes({0xAA}), bytes({0x04}), bytes({0x02}), bytes({0x1C}), bytes({0x05}), bytes({0x54}),
                   bytes({0x01}), bytes({0xD5}), bytes({0x90}), bytes({0xFF}), bytes({0xEE})},
                  {kManyAck}, 0},
        // A frame that lost bytes is dropped; the next one is still found.
        SplitCase{"TruncatedFrameThenGoodOne", {concat({bytes({0x55, 0xAA, 0x01, 0x04}), kReadAck})}, {kReadAck}, 1},
        // A count that would need more than the largest frame is not waited for.
        SplitCase{"ImpossibleCount", {concat({bytes({0x55, 0xAA, 0x04, 0xC8}), kReadAck})}, {kReadAck}, 1},
        SplitCase{"RefusalEndsAtTrailer", {concat({bytes({0x55, 0xAA}), kRefusal, bytes({0x12, 0x34, 0xFF, 0xEE}), kReadAck})},
                  {concat({bytes({0x55, 0xAA}), kRefusal, bytes({0x12, 0x34, 0xFF, 0xEE})}), kReadAck}, 0},
        SplitCase{"FirmwareReplyEndsAtTrailer", {bytes({0x55, 0xAA, 0xEC, 0x01, 0x02}), bytes({0x03, 0x04, 0x05, 0xFF, 0xEE})},
                  {kFwReply}, 0},
        // FF EE before the earliest place a trailer can stand (after command and CRC) is
        // content, never the end: no frame shorter than header, command, CRC and trailer.
        SplitCase{"ScannedReplyWithFfEeInItsFirstBytes", {bytes({0x55, 0xAA, 0xEC, 0xFF, 0xEE, 0x01, 0x02, 0xFF, 0xEE})},
                  {bytes({0x55, 0xAA, 0xEC, 0xFF, 0xEE, 0x01, 0x02, 0xFF, 0xEE})}, 0},
        // A corrupt frame on its own still comes out: its reader reports the CRC error.
        SplitCase{"CorruptReportAlone", {kReportOffBadCrc}, {kReportOffBadCrc}, 0}),
    rk::test::ByName{});

// Noise on the line that happens to hold 55 AA. The answer that follows must come out at
// once, not after the length the noise promised, and must not be swallowed by it.
INSTANTIATE_TEST_SUITE_P(
    NoisyStreams, SplitTest,
    ::testing::Values(
        // A write-several header promising 0x60 pairs (200 bytes).
        SplitCase{"PromisedLengthBeforeAnswer", {concat({bytes({0x55, 0xAA, 0x04, 0x60}), kReadAck})}, {kReadAck}, 1},
        SplitCase{"PromisedLengthAnswerInPieces",
                  {bytes({0x55, 0xAA, 0x04, 0x60, 0x55, 0xAA, 0x01}), bytes({0x04, 0x05, 0x03}), bytes({0x93, 0xFF, 0xEE})},
                  {kReadAck}, 1},
        SplitCase{"PromisedLengthBeforeTwoAnswers", {concat({bytes({0x11, 0x55, 0xAA, 0x04, 0x60, 0x00}), kManyAck, kReadAck})},
                  {kManyAck, kReadAck}, 1},
        // A firmware-reply kind ends at the next FF EE: the answer's own trailer.
        SplitCase{"ScanKindBeforeAnswer", {concat({bytes({0x42, 0x55, 0xAA, 0xEC}), kReadAck})}, {kReadAck}, 1},
        SplitCase{"ScanKindBeforeReport", {bytes({0x55, 0xAA, 0xEC}), kReportOff}, {kReportOff}, 1},
        // Two starts in a row: the last one is the frame's.
        SplitCase{"DoubledHeader", {concat({bytes({0x55, 0xAA}), kReadAck})}, {kReadAck}, 1},
        // A report-kind header in noise: its fixed length ends inside the answer.
        SplitCase{"FixedKindBeforeAnswer", {concat({bytes({0x55, 0xAA, 0x05}), kReadAck})}, {kReadAck}, 1},
        // Noise after a good frame does not hold back the next one.
        SplitCase{"NoiseBetweenAnswers", {kReadAck, bytes({0x55, 0xAA, 0x04, 0x60, 0x13}), kReportOff},
                  {kReadAck, kReportOff}, 1}),
    rk::test::ByName{});

TEST(FrameSplitter, StaysBoundedOnEndlessNoise) {
  FrameSplitter s(4 * kMaxFrame);
  const Frame noise(1000, 0x11);
  for (int i = 0; i < 50; ++i) {
    s.push(noise);
    EXPECT_FALSE(s.next().has_value());
    EXPECT_LE(s.buffered(), 4 * kMaxFrame);
  }
  s.push(kReadAck);
  EXPECT_EQ(s.next(), kReadAck);
}

TEST(FrameSplitter, UnterminatedReplyIsDroppedOnceItCannotFit) {
  unsigned drops = 0;
  FrameSplitter s(4 * kMaxFrame, [&](DropReason r, size_t) { drops += r == DropReason::too_long; });
  Frame endless = bytes({0x55, 0xAA, 0xEF});
  endless.resize(kMaxFrame + 10, 0x01);
  s.push(endless);
  EXPECT_FALSE(s.next().has_value());
  EXPECT_EQ(drops, 1u);
  s.push(kReadAck);
  EXPECT_EQ(s.next(), kReadAck);
}

}  // namespace
}  // namespace rk::mcu
