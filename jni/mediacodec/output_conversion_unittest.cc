/*
 * Tests the checking and I420 conversion of decoder output buffers by building device-style
 * buffers from random pictures and comparing what comes back. RandomPicture makes the source
 * planes, and DeviceBuffer lays them out at a given stride, slice height and offset, with 0xEE
 * padding. Each test runs CheckMediaCodecOutput on a layout, then passes its result together with
 * that layout to ConvertMediaCodecOutputToI420. The check must run first, since the conversion
 * takes its outcome as an argument and, as one test shows, reads with the stride the check
 * derived. Output planes start out as a differently seeded random picture, so any pixel the
 * conversion leaves unwritten shows as a mismatch.
 */
#include "jni/mediacodec/output_conversion.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace jni {
namespace {

// Tightly packed I420 planes: y is width by height, and u and v are each half size in both
// directions, rounded up.
struct Picture {
  int width;
  int height;
  std::vector<uint8_t> y, u, v;
};

Picture RandomPicture(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  Picture picture{width, height, {}, {}, {}};
  // Chroma dimensions round up, so odd sizes keep a last, half-covered column and row: 65 by 47
  // gives 33 by 24 = 792 samples per plane.
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  picture.y.resize(static_cast<size_t>(width) * height);
  picture.u.resize(chroma);
  picture.v.resize(chroma);
  for (auto* plane : {&picture.y, &picture.u, &picture.v}) {
    // The same seed always gives the same bytes, and the tests use different seeds for source and
    // output so the output starts from unrelated bytes.
    for (uint8_t& b : *plane) b = static_cast<uint8_t>(rng());
  }
  return picture;
}

// Lays `picture` out the way a device's decoder writes it; the padding is
// filled with a value the conversion must never copy.
std::vector<uint8_t> DeviceBuffer(const Picture& picture, const MediaCodecOutputLayout& layout,
                                  int chroma_rows_written) {
  // The whole capacity, offset included, starts as 0xEE and only the picture's samples are
  // overwritten, so a copied padding byte shows up as 0xEE in the output.
  std::vector<uint8_t> buffer(static_cast<size_t>(layout.capacity), 0xEE);
  uint8_t* payload = buffer.data() + layout.offset;
  const int cw = (picture.width + 1) / 2;
  for (int row = 0; row < picture.height; ++row) {
    for (int x = 0; x < picture.width; ++x) {
      payload[row * layout.stride + x] = picture.y[row * picture.width + x];
    }
  }
  // Chroma begins a full slice height of luma rows past the payload start, not height rows: with
  // stride 80 and slice height 50 it is 4000 bytes in.
  uint8_t* chroma = payload + layout.stride * layout.slice_height;
  for (int row = 0; row < chroma_rows_written; ++row) {
    for (int x = 0; x < cw; ++x) {
      // Format 19 is written as two planes at half the luma stride, with V starting half a slice
      // height of those rows after U. Every other format here is written as one interleaved U,V
      // plane at the full stride.
      if (layout.color_format == 19) {
        const int cs = layout.stride / 2;
        chroma[row * cs + x] = picture.u[row * cw + x];
        // For stride 96 and slice height 64, cs is 48 and V starts 48 * 64 / 2 = 1536 bytes after
        // U.
        chroma[cs * layout.slice_height / 2 + row * cs + x] = picture.v[row * cw + x];
      } else {
        chroma[row * layout.stride + 2 * x] = picture.u[row * cw + x];
        chroma[row * layout.stride + 2 * x + 1] = picture.v[row * cw + x];
      }
    }
  }
  return buffer;
}

TEST(MediaCodecOutputConversionTest, EveryLayoutGivesThePicture) {
  struct Case {
    std::string name;
    int color_format, width, height, stride, slice_height, offset;
  };
  const Case cases[] = {
      {"planar", 19, 64, 48, 64, 48, 0},
      {"planar padded", 19, 64, 48, 96, 64, 0},
      {"planar odd size", 19, 65, 47, 66, 48, 0},
      {"NV12", 21, 64, 48, 64, 48, 0},
      {"NV12 padded at an offset", 21, 64, 48, 80, 50, 16},
      {"vendor NV12", 0x7FA30C04, 62, 30, 64, 32, 0},
      {"NV12 odd size", 21, 63, 45, 64, 45, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = RandomPicture(c.width, c.height, 7);
    MediaCodecOutputLayout layout{c.color_format, c.width, c.height, c.stride, c.slice_height,
                                  c.offset, 0, 0};
    // Adds one stride of slack beyond a full 4:2:0 frame at the padded size: a planar 96 by 64
    // frame gives 9216 + 96 = 9312 bytes.
    layout.size = c.stride * c.slice_height * 3 / 2 + c.stride;
    layout.capacity = c.offset + layout.size;
    // Writes the rounded-up number of chroma rows (24 for height 47), so the whole picture is
    // present in these cases.
    const std::vector<uint8_t> buffer = DeviceBuffer(picture, layout, (c.height + 1) / 2);
    const MediaCodecOutputCheck check = CheckMediaCodecOutput(layout);
    ASSERT_EQ(check.error, MediaCodecOutputError::kNone);
    Picture out = RandomPicture(c.width, c.height, 9);
    const int cw = (c.width + 1) / 2;
    // Destination strides are the tight ones, width for luma and half the width rounded up for
    // chroma, matching RandomPicture's plane sizes.
    ConvertMediaCodecOutputToI420(buffer.data(), layout, check, out.y.data(), c.width,
                                  out.u.data(), cw, out.v.data(), cw);
    EXPECT_EQ(out.y, picture.y);
    EXPECT_EQ(out.u, picture.u);
    EXPECT_EQ(out.v, picture.v);
  }
}

TEST(MediaCodecOutputConversionTest, OddSliceHeightDuplicatesTheLastChromaRow) {
  const Picture picture = RandomPicture(32, 25, 3);
  MediaCodecOutputLayout layout{19, 32, 25, 32, 25, 0, 0, 0};
  // Size 1200 has no slack. The planar V plane starts 16 * 25 / 2 = 200 bytes after U, and 12 rows
  // of 16 end at byte 392 of the 400 left after luma.
  layout.size = 32 * 25 * 3 / 2;
  layout.capacity = layout.size;
  // The device holds 12 chroma rows of the 13 the picture needs.
  const std::vector<uint8_t> buffer = DeviceBuffer(picture, layout, 12);
  const MediaCodecOutputCheck check = CheckMediaCodecOutput(layout);
  ASSERT_EQ(check.error, MediaCodecOutputError::kNone);
  Picture out = RandomPicture(32, 25, 4);
  ConvertMediaCodecOutputToI420(buffer.data(), layout, check, out.y.data(), 32, out.u.data(), 16,
                                out.v.data(), 16);
  EXPECT_EQ(out.y, picture.y);
  // Row 12, which the buffer never held, must repeat row 11 in both chroma planes.
  for (int row = 0; row < 13; ++row) {
    const int source_row = row < 12 ? row : 11;
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(out.u[row * 16 + x], picture.u[source_row * 16 + x]) << row;
      ASSERT_EQ(out.v[row * 16 + x], picture.v[source_row * 16 + x]) << row;
    }
  }
}

TEST(MediaCodecOutputConversionTest, StrideTooLargeForTheBufferIsRecomputed) {
  const Picture picture = RandomPicture(64, 48, 5);
  // Written at stride 64, reported as 128; the size fits only 64.
  MediaCodecOutputLayout written{19, 64, 48, 64, 48, 0, 64 * 48 * 3 / 2, 64 * 48 * 3 / 2};
  const std::vector<uint8_t> buffer = DeviceBuffer(picture, written, 24);
  MediaCodecOutputLayout reported = written;
  reported.stride = 128;
  const MediaCodecOutputCheck check = CheckMediaCodecOutput(reported);
  ASSERT_EQ(check.error, MediaCodecOutputError::kNone);
  // The check derives the stride the size can hold, 64, in place of the reported 128.
  EXPECT_EQ(check.stride, 64);
  Picture out = RandomPicture(64, 48, 6);
  // The reported layout is passed unchanged, so the conversion must take its stride from check to
  // reproduce the picture.
  ConvertMediaCodecOutputToI420(buffer.data(), reported, check, out.y.data(), 64, out.u.data(),
                                32, out.v.data(), 32);
  EXPECT_EQ(out.y, picture.y);
  EXPECT_EQ(out.u, picture.u);
  EXPECT_EQ(out.v, picture.v);
}

TEST(MediaCodecOutputConversionTest, DeviceValuesThatCannotBeReadAreRefused) {
  using E = MediaCodecOutputError;
  // This is the byte count of a tight 64 by 48 I420 frame, 4608, used as size and capacity
  // wherever those are not under test.
  const int picture = 64 * 48 * 3 / 2;
  struct Case {
    std::string name;
    MediaCodecOutputLayout layout;
    E error;
  };
  const Case cases[] = {
      {"zero width", {19, 0, 48, 64, 48, 0, picture, picture}, E::kBadSize},
      {"negative height", {21, 64, -2, 64, 48, 0, picture, picture}, E::kBadSize},
      {"zero stride", {21, 64, 48, 0, 48, 0, picture, picture}, E::kBadLayout},
      {"negative offset", {21, 64, 48, 64, 48, -1, picture, picture}, E::kBadLayout},
      {"short slice", {21, 64, 48, 64, 40, 0, picture, picture}, E::kSliceHeightBelowHeight},
      {"small size", {19, 64, 48, 64, 48, 0, picture - 1, picture}, E::kInsufficientSize},
      {"odd planar stride", {19, 64, 48, 65, 48, 0, 65 * 48 * 2, 65 * 48 * 2},
       E::kOddPlanarStride},
      {"odd slice above height", {19, 64, 48, 64, 49, 0, 64 * 49 * 2, 64 * 49 * 2},
       E::kOddSliceHeightNotHeight},
      {"one row, odd slice", {19, 2, 1, 2, 1, 0, 3, 3}, E::kOddSliceHeightNotHeight},
      {"size beyond capacity", {21, 64, 48, 64, 48, 0, picture, picture - 1},
       E::kOutsideBuffer},
      {"offset beyond capacity", {21, 64, 48, 64, 48, picture + 1, picture, picture},
       E::kOutsideBuffer},
      {"padded slice beyond size", {21, 64, 48, 64, 1000, 0, picture, picture},
       E::kOutsideBuffer},
      {"huge stride", {21, 64, 48, 0x7FFFFFFF, 50, 0, picture, picture}, E::kOutsideBuffer},
      {"huge slice", {19, 64, 48, 64, 0x7FFFFFFE, 0, 0x7FFFFFFF, 0x7FFFFFFF},
       E::kOutsideBuffer},
  };
  // The two huge cases multiply past the 32-bit int range (0x7FFFFFFF * 50 for stride times slice
  // height) and are still expected to report kOutsideBuffer.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckMediaCodecOutput(c.layout).error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
