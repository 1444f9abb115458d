/*
 * Tests the VP8 and VP9 quantiser readers on frames built bit by bit, so that every header field
 * before the quantiser has a known value. VP8 frames come from a 3-byte tag, the key-frame bytes
 * and a first partition coded by BoolWriter; VP9 frames come from the uncompressed header written
 * with test::RbspWriter. Each failure case also checks that qp keeps its -1 and that the expected
 * warning, or no warning, was logged.
 */
#include <vector>

#include "absl/types/optional.h"

#include "common_video/test/rbsp_writer.h"
#include "common_video/vp8/vp8_header_parser.h"
#include "common_video/vp9/vp9_header_parser.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// The boolean entropy encoder of VP8's first partition, writing literals at
// probability one half, as the frame header codes its fields.
class BoolWriter {
 public:
  // Writes most significant bit first, each at probability one half.
  BoolWriter& Literal(uint32_t value, int bits) {
    while (bits-- > 0) Write((value >> bits) & 1);
    return *this;
  }
  std::vector<uint8_t> Finish() {
    // The zero bits push the bits still pending in bottom_ out into out_.
    for (int i = 0; i < 32; ++i) Write(0);
    return out_;
  }

 private:
  void Write(bool bit) {
    // Example: with range_ 255, split = 1 + (254 * 128 >> 8) = 128; a 0 leaves range_ at 128 and
    // no shift, a 1 leaves 127 and one shift.
    const uint32_t split = 1 + (((range_ - 1) * 128) >> 8);
    if (bit) {
      bottom_ += split;
      range_ -= split;
    } else {
      range_ = split;
    }
    // Renormalising keeps range_ within 128..255.
    while (range_ < 128) {
      range_ <<= 1;
      // The shift would drop bottom_'s top bit, so it is first carried into the bytes already
      // written.
      if (bottom_ & (1u << 31)) CarryIntoOutput();
      bottom_ <<= 1;
      // The first byte is complete after 24 shifts, each later one after 8.
      if (!--bit_count_) {
        out_.push_back(static_cast<uint8_t>(bottom_ >> 24));
        bottom_ &= (1 << 24) - 1;
        bit_count_ = 8;
      }
    }
  }
  void CarryIntoOutput() {
    size_t i = out_.size();
    while (i > 0 && out_[i - 1] == 255) out_[--i] = 0;
    if (i > 0) ++out_[i - 1];
  }
  std::vector<uint8_t> out_;
  uint32_t range_ = 255;
  uint32_t bottom_ = 0;
  int bit_count_ = 24;
};

std::vector<uint8_t> Vp8Frame(bool key_frame, const std::vector<uint8_t>& partition) {
  // Bit 0 is the frame type (0 means key frame), bits 1-3 are version 0, bit 4 is show_frame, and
  // bits 5 and up hold the first partition's size.
  const uint32_t tag = (key_frame ? 0 : 1) | (1 << 4) | (static_cast<uint32_t>(partition.size()) << 5);
  std::vector<uint8_t> frame = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                                static_cast<uint8_t>(tag >> 16)};
  // With the tag these make the 10 bytes a key frame needs.
  if (key_frame) frame.insert(frame.end(), {0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00});
  frame.insert(frame.end(), partition.begin(), partition.end());
  return frame;
}

TEST(Vp8HeaderParserTest, ReadsTheQuantiserBehindTheOptionalHeaderFields) {
  BoolWriter key;
  key.Literal(0, 2);                       // colour space, clamping
  key.Literal(1, 1).Literal(1, 1).Literal(1, 1).Literal(0, 1);  // segmentation, map, data, mode
  // For each segment: update flag, 7-bit quantiser value, sign.
  for (int i = 0; i < 4; ++i) key.Literal(1, 1).Literal(i * 5, 7).Literal(i & 1, 1);
  // Only odd segments update the filter level, as one 7-bit literal holding magnitude and sign.
  for (int i = 0; i < 4; ++i) key.Literal(i & 1, 1).Literal(i & 1 ? 9 : 0, i & 1 ? 7 : 0);
  for (int i = 0; i < 3; ++i) key.Literal(1, 1).Literal(200, 8);
  key.Literal(0, 1).Literal(33, 6).Literal(2, 3);  // filter
  key.Literal(1, 1).Literal(1, 1);                 // loop filter deltas updated
  for (int i = 0; i < 8; ++i) key.Literal(1, 1).Literal(i, 6).Literal(1, 1);
  // Two bits for the partition count, then the 7-bit quantiser 77, reached only if every field
  // above was skipped.
  key.Literal(2, 2).Literal(77, 7);
  int qp = -1;
  const std::vector<uint8_t> key_frame = Vp8Frame(true, key.Finish());
  EXPECT_TRUE(vp8::GetQp(key_frame.data(), key_frame.size(), &qp));
  EXPECT_EQ(qp, 77);

  BoolWriter delta;
  // A delta frame has no colour-space or clamping bits; 127, the largest 7-bit value, differs from
  // the 77 still in qp.
  delta.Literal(0, 1).Literal(0, 1 + 6 + 3).Literal(0, 1).Literal(0, 2).Literal(127, 7);
  const std::vector<uint8_t> delta_frame = Vp8Frame(false, delta.Finish());
  EXPECT_TRUE(vp8::GetQp(delta_frame.data(), delta_frame.size(), &qp));
  EXPECT_EQ(qp, 127);
}

TEST(Vp8HeaderParserTest, RefusesFramesTooShortForTheQuantiser) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    const char* warning;
  };
  // In the last case the tag 0x000121 gives a partition size of 0x121 >> 5 = 9, which the 4-byte
  // frame cannot hold.
  const Case cases[] = {
      {"two bytes", {0x01, 0x00}, "Failed to get QP, invalid length."},
      {"3-byte delta frame", {0x01, 0x00, 0x00}, "Failed to get QP, end of file reached."},
      {"key frame without its 10 header bytes", {0x00, 0x00, 0x00, 0x9D, 0x01},
       "Failed to get QP, invalid length: 5"},
      {"partition longer than the frame", {0x21, 0x01, 0x00, 0x00}, "Failed to get QP, invalid length: 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    int qp = -1;
    EXPECT_FALSE(vp8::GetQp(c.frame.data(), c.frame.size(), &qp));
    // On failure qp keeps its -1.
    EXPECT_EQ(qp, -1);
    EXPECT_TRUE(log.Contains(c.warning));
  }
}

// A VP9 key frame's uncompressed header up to base_q_idx.
std::vector<uint8_t> Vp9KeyFrame(uint32_t profile, uint32_t color_space, uint32_t reserved,
                                 uint32_t base_q_idx) {
  test::RbspWriter w;
  // Frame marker 2, then the profile's low bit before its high bit.
  w.Bits(2, 2).Bits(profile & 1, 1).Bits(profile >> 1, 1);
  if (profile == 3) w.Bits(0, 1);
  w.Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(0, 1);  // shown key frame
  // The sync code; the "ends early" case stops after its first 16 bits.
  w.Bits(0x498342, 24);
  if (profile >= 2) w.Bits(0, 1);
  w.Bits(color_space, 3);
  if (color_space == 7) {
    w.Bits(reserved, 1);
  } else {
    w.Bits(0, 1);
    if (profile == 1 || profile == 3) w.Bits(0, 2).Bits(reserved, 1);
  }
  // Width and height minus one, then a set render-size flag followed by the render size.
  w.Bits(319, 16).Bits(179, 16).Bits(1, 1).Bits(639, 16).Bits(359, 16);
  // Context refresh and parallel flags, context index, filter level 20, sharpness 0.
  w.Bits(3, 2).Bits(0, 2).Bits(20, 6).Bits(0, 3);
  w.Bits(1, 1).Bits(1, 1);  // loop filter deltas updated
  for (int i = 0; i < 6; ++i) w.Bits(i & 1, 1).Bits(i & 1 ? 0x45 : 0, i & 1 ? 7 : 0);
  w.Bits(base_q_idx, 8);
  return w.Finish();
}

TEST(Vp9HeaderParserTest, ReadsBaseQIndexOrRefusesWithTheReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    absl::optional<int> qp;
    const char* warning;  // null: no warning
  };
  test::RbspWriter show_existing;
  // With show_existing_frame set, only frame_to_show follows, so there is no quantiser.
  show_existing.Bits(2, 2).Bits(0, 2).Bits(1, 1).Bits(3, 3);
  test::RbspWriter inter;
  inter.Bits(2, 2).Bits(0, 2).Bits(0, 1).Bits(1, 1).Bits(1, 1).Bits(0, 1);  // shown inter frame
  inter.Bits(0, 2).Bits(0x01, 8).Bits(0, 12);  // reset context, refresh, refs
  // found_ref stays 0 for the first reference and becomes 1 for the second; then the render-size
  // flag is 0.
  inter.Bits(0, 1).Bits(1, 1).Bits(0, 1);      // size from the second reference
  inter.Bits(0, 1).Bits(0, 1).Bits(2, 2);      // hp mv, fixed filter
  inter.Bits(0, 2).Bits(1, 2).Bits(10, 6).Bits(0, 3).Bits(0, 1).Bits(42, 8);
  // For 0xB8, the bits 10 11 1 are marker 2, profile 3 and a set reserved bit.
  const Case cases[] = {
      {"profile 0 key frame", Vp9KeyFrame(0, 1, 0, 200), 200, nullptr},
      {"profile 1 RGB", Vp9KeyFrame(1, 7, 0, 90), 90, nullptr},
      {"profile 2", Vp9KeyFrame(2, 2, 0, 255), 255, nullptr},
      {"inter frame", inter.Finish(), 42, nullptr},
      {"show existing frame", show_existing.Finish(), absl::nullopt, nullptr},
      {"profile 0 RGB", Vp9KeyFrame(0, 7, 0, 90), absl::nullopt,
       "Failed to get QP. 4:4:4 color not supported in profile 0 or 2."},
      {"profile 1 reserved bit", Vp9KeyFrame(1, 2, 1, 90), absl::nullopt,
       "Failed to get QP. Reserved bit set."},
      {"frame marker", {0x40, 0x00}, absl::nullopt, "Failed to get QP. Frame marker should be 2."},
      {"profile 3 reserved", {0xB8, 0x00}, absl::nullopt,
       "Failed to get QP. Unsupported bitstream profile."},
      {"sync code", {0x80, 0x12, 0x34, 0x56, 0x78}, absl::nullopt,
       "Failed to get QP. Invalid sync code."},
      {"ends early", {0x80, 0x49, 0x83}, absl::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    int qp = -1;
    // GetQp succeeds exactly when a quantiser is expected.
    EXPECT_EQ(vp9::GetQp(c.frame.data(), c.frame.size(), &qp), c.qp.has_value());
    EXPECT_EQ(qp, c.qp.value_or(-1));
    if (c.warning) {
      EXPECT_TRUE(log.Contains(c.warning));
    } else {
      // Show-existing and truncated frames fail without logging.
      EXPECT_TRUE(log.texts().empty());
    }
  }
}

}  // namespace
}  // namespace vrtc
