/*
 * These tests check the checked plane operations in three ways. Hand-built NV12 and NV21 buffers
 * with padding show which luma and chroma samples a crop takes. A table of refused calls must each
 * return a reason and leave a filled destination byte for byte unchanged. Crop and scale is
 * compared with libyuv::I420Scale called directly, and crops, NV12 interleaving, rotations and
 * downscaling are compared with frames rendered by ffmpeg. The ffmpeg tests skip themselves when
 * ffmpeg is not found.
 */
#include "jni/video/yuv_planes.h"

#include <stdint.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libyuv/scale.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace jni {
namespace {

// An I420 picture in three tight planes.
struct I420Picture {
  // Chroma planes round up, e.g. 9 × 7 gives 5 × 4 = 20 samples each.
  I420Picture(int w, int h)
      : width(w), height(h), y(w * h), u(((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
  int chroma_width() const { return (width + 1) / 2; }
  // Strides equal the row widths and capacities equal the vector sizes, so any access past the
  // exact plane would be refused or would overrun the vector.
  ConstPlane Y() const { return {y.data(), static_cast<int64_t>(y.size()), width}; }
  ConstPlane U() const { return {u.data(), static_cast<int64_t>(u.size()), chroma_width()}; }
  ConstPlane V() const { return {v.data(), static_cast<int64_t>(v.size()), chroma_width()}; }
  MutablePlane MY() { return {y.data(), static_cast<int64_t>(y.size()), width}; }
  MutablePlane MU() { return {u.data(), static_cast<int64_t>(u.size()), chroma_width()}; }
  MutablePlane MV() { return {v.data(), static_cast<int64_t>(v.size()), chroma_width()}; }
  // Concatenating Y, U and V lets a single comparison cover the whole picture.
  std::string Bytes() const {
    return std::string(y.begin(), y.end()) + std::string(u.begin(), u.end()) +
           std::string(v.begin(), v.end());
  }
  int width, height;
  std::vector<uint8_t> y, u, v;
};

// An NV12 picture of w × h in one buffer: Y rows then UV rows, `stride` apart,
// the UV rows starting at row `slice_height`; each sample is a function of
// its position so crops show which samples they took.
std::vector<uint8_t> MakeNV12(int w, int h, int stride, int slice_height) {
  // Size is stride × (slice_height + rounded-up chroma rows), e.g. 12 × (8 + 4) = 144. Bytes never
  // written below keep 0xEE: columns past w, and rows from h up to slice_height.
  std::vector<uint8_t> buffer(static_cast<size_t>(stride) * (slice_height + (h + 1) / 2), 0xEE);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) buffer[row * stride + col] = static_cast<uint8_t>(row * 7 + col);
  for (int row = 0; row < (h + 1) / 2; ++row)
    for (int col = 0; col < (w + 1) / 2; ++col) {
      // U and V follow opposite patterns, so swapped or shifted chroma shows up as a wrong value.
      buffer[(slice_height + row) * stride + 2 * col] = static_cast<uint8_t>(100 + row * 16 + col);
      buffer[(slice_height + row) * stride + 2 * col + 1] = static_cast<uint8_t>(200 - row * 16 - col);
    }
  return buffer;
}

struct OddCropCase {
  CropRect crop;
};

class NV12OddCropTest : public ::testing::TestWithParam<OddCropCase> {};

// At unchanged size, the box filter copies: the chroma sample taken is the
// one at (crop x / 2, crop y / 2), and a crop one sample wide still has one
// chroma column.
TEST_P(NV12OddCropTest, TakesChromaAtHalfTheCropOrigin) {
  // The odd 9 × 7 size, a stride of 12 and a slice of 8 leave 0xEE padding at columns 9 to 11 and
  // row 7, which would appear in the output if a crop read past the picture.
  const CropRect crop = GetParam().crop;
  const int w = 9, h = 7, stride = 12, slice = 8;
  const std::vector<uint8_t> nv12 = MakeNV12(w, h, stride, slice);
  // Output size equals the crop size, so the box filter copies samples without averaging.
  I420Picture out(crop.width, crop.height);
  ASSERT_EQ(CropAndScaleNV12({nv12.data(), static_cast<int64_t>(nv12.size()), stride}, w, h,
                             slice, crop, out.MY(), out.MU(), out.MV(), crop.width, crop.height),
            "");
  for (int row = 0; row < crop.height; ++row)
    for (int col = 0; col < crop.width; ++col)
      ASSERT_EQ(out.y[row * crop.width + col], nv12[(crop.y + row) * stride + crop.x + col]);
  // Rounded up, a crop 5 wide has 3 chroma columns and a crop 1 wide has 1.
  const int chroma_w = (crop.width + 1) / 2, chroma_h = (crop.height + 1) / 2;
  for (int row = 0; row < chroma_h; ++row)
    for (int col = 0; col < chroma_w; ++col) {
      // Example with crop {3, 2, 5, 3}: chroma row 0 comes from buffer row 8 + 1 and column pair
      // 1, i.e. byte 9 × 12 + 2 = 110.
      const int src = (slice + crop.y / 2 + row) * stride + 2 * (crop.x / 2 + col);
      EXPECT_EQ(out.u[row * chroma_w + col], nv12[src]) << row << "," << col;
      EXPECT_EQ(out.v[row * chroma_w + col], nv12[src + 1]) << row << "," << col;
    }
}

// The cases cover odd origins, a 1 × 1 crop inside the picture, the full picture, and the last
// sample (8, 6), whose chroma (4, 3) is the last entry of the 5 × 4 chroma grid.
INSTANTIATE_TEST_SUITE_P(Crops, NV12OddCropTest,
                         ::testing::Values(OddCropCase{{1, 1, 4, 4}}, OddCropCase{{3, 2, 5, 3}},
                                           OddCropCase{{5, 5, 1, 1}}, OddCropCase{{0, 0, 9, 7}},
                                           OddCropCase{{8, 6, 1, 1}}));

// NV21 keeps V first: the second byte of each chroma pair is U.
TEST(YuvPlanesTest, NV21SwapsChroma) {
  const int w = 6, h = 4;
  // A stride of w and a slice of h make the buffer tight: 6 × (4 + 2) = 36 bytes. Read as NV21,
  // the first byte of each pair becomes V.
  std::vector<uint8_t> nv21 = MakeNV12(w, h, w, h);
  I420Picture out(w, h);
  ASSERT_EQ(CropAndScaleNV21(nv21.data(), nv21.size(), w, h, {0, 0, w, h}, out.MY(), out.MU(),
                             out.MV(), w, h),
            "");
  for (int row = 0; row < h / 2; ++row)
    for (int col = 0; col < w / 2; ++col) {
      // Each output chroma row is 3 samples wide, hence the row × 3 index.
      EXPECT_EQ(out.v[row * 3 + col], nv21[(h + row) * w + 2 * col]);
      EXPECT_EQ(out.u[row * 3 + col], nv21[(h + row) * w + 2 * col + 1]);
    }
}

// Every refused call names why and leaves the destination untouched.
TEST(YuvPlanesTest, BadArgumentsWriteNothing) {
  I420Picture src(16, 8);
  I420Picture dst(16, 8);
  // The 0x55 fill makes any write by a refused call visible in the comparison below.
  std::fill(dst.y.begin(), dst.y.end(), 0x55);
  std::fill(dst.u.begin(), dst.u.end(), 0x55);
  std::fill(dst.v.begin(), dst.v.end(), 0x55);
  const std::string untouched = dst.Bytes();
  ConstPlane short_y = src.Y();
  // One byte short of the 16 × 8 the full Y plane needs.
  short_y.capacity -= 1;
  MutablePlane narrow_dst = dst.MY();
  // A stride of 15 is narrower than a 16-sample row.
  narrow_dst.stride = 15;
  // This buffer is 16 × (8 + 4) = 192 bytes. A slice height of 9 needs 16 × (9 + 4) = 208, and
  // height 9 with slice 9 needs 16 × (9 + 5) = 224, so those NV12 cases do not fit.
  std::vector<uint8_t> nv12 = MakeNV12(16, 8, 16, 8);
  const ConstPlane nv12_plane{nv12.data(), static_cast<int64_t>(nv12.size()), 16};
  // The cases refuse, in order: short Y; crop past the right edge; negative x; zero crop width;
  // narrow destination stride; zero scaled width; null U; NV12 crop 17 wide; slice below the
  // height; two slices too big for the buffer; NV21 one byte short; NV21 crop ending at 18;
  // negative width; copy from short Y; copy into narrow stride; negative height; width above the
  // stride; a UV plane of 63 bytes where 4 rows of 16 need 64; 45 degrees; and 90 degrees into
  // planes sized for 16 × 8 instead of 8 × 16.
  const std::vector<std::string> errors = {
      CropAndScaleI420(short_y, src.U(), src.V(), {0, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleI420(src.Y(), src.U(), src.V(), {1, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleI420(src.Y(), src.U(), src.V(), {-2, 0, 4, 4}, dst.MY(), dst.MU(), dst.MV(), 4, 4),
      CropAndScaleI420(src.Y(), src.U(), src.V(), {0, 0, 0, 4}, dst.MY(), dst.MU(), dst.MV(), 4, 4),
      CropAndScaleI420(src.Y(), src.U(), src.V(), {0, 0, 16, 8}, narrow_dst, dst.MU(), dst.MV(), 16, 8),
      CropAndScaleI420(src.Y(), src.U(), src.V(), {0, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 0, 8),
      CropAndScaleI420(src.Y(), {nullptr, 0, 8}, src.V(), {0, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleNV12(nv12_plane, 16, 8, 8, {0, 0, 17, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleNV12(nv12_plane, 16, 8, 7, {0, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleNV12(nv12_plane, 16, 8, 9, {0, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleNV12(nv12_plane, 16, 9, 9, {0, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleNV21(nv12.data(), nv12.size() - 1, 16, 8, {0, 0, 16, 8}, dst.MY(), dst.MU(), dst.MV(), 16, 8),
      CropAndScaleNV21(nv12.data(), nv12.size(), 16, 8, {10, 0, 8, 8}, dst.MY(), dst.MU(), dst.MV(), 8, 8),
      CropAndScaleNV21(nv12.data(), nv12.size(), -16, 8, {0, 0, 1, 1}, dst.MY(), dst.MU(), dst.MV(), 1, 1),
      CopyPlane(short_y, dst.MY(), 16, 8),
      CopyPlane(src.Y(), narrow_dst, 16, 8),
      CopyI420(src.Y(), src.U(), src.V(), dst.MY(), dst.MU(), dst.MV(), 16, -8),
      CopyI420(src.Y(), src.U(), src.V(), dst.MY(), dst.MU(), dst.MV(), 18, 8),
      ConvertI420ToNV12(src.Y(), src.U(), src.V(), dst.MY(), {dst.u.data(), 63, 16}, 16, 8),
      RotateI420(src.Y(), src.U(), src.V(), dst.MY(), dst.MU(), dst.MV(), 16, 8, 45),
      RotateI420(src.Y(), src.U(), src.V(), dst.MY(), dst.MU(), dst.MV(), 16, 8, 90),
  };
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i], "") << "case " << i;
  // The destination is compared once after all the calls, so a write by any of them fails this
  // check.
  EXPECT_EQ(dst.Bytes(), untouched);
}

// Crop and scale is libyuv's box scaling of the cropped planes, bit for bit.
TEST(YuvPlanesTest, ScalingMatchesLibyuvDirect) {
  // 64 × 48 gives tight 32 × 24 chroma planes.
  I420Picture src(64, 48);
  for (size_t i = 0; i < src.y.size(); ++i) src.y[i] = static_cast<uint8_t>(i * 13 + i / 64);
  for (size_t i = 0; i < src.u.size(); ++i) src.u[i] = static_cast<uint8_t>(i * 5);
  for (size_t i = 0; i < src.v.size(); ++i) src.v[i] = static_cast<uint8_t>(255 - i * 3);
  // Crop origin (6, 4) gives chroma at (3, 2). The 50 × 40 crop halves to 25 × 20, whose chroma
  // rows are (25 + 1) / 2 = 13 wide.
  const CropRect crop{6, 4, 50, 40};
  I420Picture ours(25, 20), direct(25, 20);
  ASSERT_EQ(CropAndScaleI420(src.Y(), src.U(), src.V(), crop, ours.MY(), ours.MU(), ours.MV(), 25, 20), "");
  // The same crop as pointer offsets into the tight source planes, with destination chroma strides
  // of 13.
  ASSERT_EQ(libyuv::I420Scale(src.y.data() + 6 + 4 * 64, 64, src.u.data() + 3 + 2 * 32, 32,
                              src.v.data() + 3 + 2 * 32, 32, 50, 40, direct.y.data(), 25,
                              direct.u.data(), 13, direct.v.data(), 13, 25, 20,
                              libyuv::kFilterBox),
            0);
  EXPECT_EQ(ours.Bytes(), direct.Bytes());
}

// ffmpeg, an independent implementation, makes the same picture in each
// layout; crops, NV12 interleaving and rotations must match it exactly, and
// downscaling must stay close to its area filter.
class YuvPlanesFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no ffmpeg found, every test in this fixture is skipped instead of failing.
    if (test::FindTool("ffmpeg").empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
    }
  }
  // One testsrc2 frame of kWidth × kHeight through `filters`, raw.
  static std::string Frame(const std::string& filters) {
    // testsrc2 renders one 320 × 240 frame, matching kWidth × kHeight. The filter chain is
    // shell-quoted, and the raw frame comes back on stdout.
    const test::CommandResult result = test::RunCommand(
        "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1 -vf " +
        test::ShellQuoted(filters) + " -f rawvideo -");
    EXPECT_EQ(result.exit_status, 0) << filters;
    return result.output;
  }
  // The output is split as tight I420: Y is 76,800 bytes, then U and V are 19,200 each.
  static I420Picture FromBytes(const std::string& bytes, int w, int h) {
    I420Picture picture(w, h);
    EXPECT_EQ(bytes.size(), picture.y.size() + 2 * picture.u.size());
    // On a size mismatch the zeroed picture is returned, which keeps the copies from reading past
    // the bytes.
    if (bytes.size() != picture.y.size() + 2 * picture.u.size()) return picture;
    std::copy(bytes.begin(), bytes.begin() + picture.y.size(), picture.y.begin());
    std::copy(bytes.begin() + picture.y.size(), bytes.begin() + picture.y.size() + picture.u.size(),
              picture.u.begin());
    std::copy(bytes.begin() + picture.y.size() + picture.u.size(), bytes.end(), picture.v.begin());
    return picture;
  }
  static constexpr int kWidth = 320, kHeight = 240;
};

TEST_F(YuvPlanesFfmpegTest, EvenCropsMatchFromEveryLayout) {
  const I420Picture i420 = FromBytes(Frame("format=yuv420p"), kWidth, kHeight);
  const std::string nv12 = Frame("format=nv12");
  const std::string nv21 = Frame("format=nv21");
  // ffmpeg's crop takes width:height:x:y, so this is the same rectangle as CropRect{36, 58, 200,
  // 120}. The even origin leaves no chroma rounding, so exact equality is expected.
  const I420Picture expected =
      FromBytes(Frame("format=yuv420p,crop=200:120:36:58,format=yuv420p"), 200, 120);
  const CropRect crop{36, 58, 200, 120};
  I420Picture from_i420(200, 120), from_nv12(200, 120), from_nv21(200, 120);
  ASSERT_EQ(CropAndScaleI420(i420.Y(), i420.U(), i420.V(), crop, from_i420.MY(), from_i420.MU(),
                             from_i420.MV(), 200, 120), "");
  // ffmpeg's raw NV12 and NV21 are tight: the stride is 320 and UV starts at row 240.
  ASSERT_EQ(CropAndScaleNV12({reinterpret_cast<const uint8_t*>(nv12.data()),
                              static_cast<int64_t>(nv12.size()), kWidth},
                             kWidth, kHeight, kHeight, crop, from_nv12.MY(), from_nv12.MU(),
                             from_nv12.MV(), 200, 120), "");
  ASSERT_EQ(CropAndScaleNV21(reinterpret_cast<const uint8_t*>(nv21.data()), nv21.size(), kWidth,
                             kHeight, crop, from_nv21.MY(), from_nv21.MU(), from_nv21.MV(), 200, 120),
            "");
  EXPECT_TRUE(from_i420.Bytes() == expected.Bytes());
  EXPECT_TRUE(from_nv12.Bytes() == expected.Bytes());
  EXPECT_TRUE(from_nv21.Bytes() == expected.Bytes());
}

TEST_F(YuvPlanesFfmpegTest, I420ToNV12MatchesFfmpeg) {
  const I420Picture i420 = FromBytes(Frame("format=yuv420p"), kWidth, kHeight);
  const std::string expected = Frame("format=nv12");
  std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
  // A single buffer receives Y (76,800 bytes) followed by interleaved UV (120 rows of 320 bytes =
  // 38,400), which is the layout ffmpeg writes for nv12.
  ASSERT_EQ(ConvertI420ToNV12(i420.Y(), i420.U(), i420.V(), {out.data(), kWidth * kHeight, kWidth},
                              {out.data() + kWidth * kHeight, kWidth * kHeight / 2, kWidth},
                              kWidth, kHeight), "");
  EXPECT_TRUE(std::string(out.begin(), out.end()) == expected);
}

TEST_F(YuvPlanesFfmpegTest, RotationsMatchTranspose) {
  const I420Picture i420 = FromBytes(Frame("format=yuv420p"), kWidth, kHeight);
  const struct {
    int degrees;
    const char* filters;
  } cases[] = {{90, "format=yuv420p,transpose=clock"},
               {180, "format=yuv420p,hflip,vflip"},
               {270, "format=yuv420p,transpose=cclock"},
               {0, "format=yuv420p"}};
  for (const auto& c : cases) {
    // At 90 and 270 degrees the destination is 240 wide and 320 high.
    const bool swapped = c.degrees % 180 != 0;
    const int w = swapped ? kHeight : kWidth, h = swapped ? kWidth : kHeight;
    I420Picture out(w, h);
    ASSERT_EQ(RotateI420(i420.Y(), i420.U(), i420.V(), out.MY(), out.MU(), out.MV(), kWidth,
                         kHeight, c.degrees), "");
    EXPECT_TRUE(out.Bytes() == FromBytes(Frame(c.filters), w, h).Bytes()) << c.degrees;
  }
}

// PSNR over all samples of two equal-length planes. Identical planes give mse 0, for which 99 is
// returned in place of an infinite result.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  // The difference is taken in int, so a negative difference squares correctly rather than
  // wrapping as an unsigned byte.
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  const double mse = sum / a.size();
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The 240 × 180 crop at (40, 30) is halved to 120 × 90. libyuv's box filter and ffmpeg's area
// filter need not agree bit for bit, so each plane only has to reach 35 dB.
TEST_F(YuvPlanesFfmpegTest, DownscaleIsCloseToAreaFilter) {
  const std::string nv12 = Frame("format=nv12");
  const I420Picture expected =
      FromBytes(Frame("format=yuv420p,crop=240:180:40:30,scale=120:90:flags=area,format=yuv420p"),
                120, 90);
  I420Picture ours(120, 90);
  ASSERT_EQ(CropAndScaleNV12({reinterpret_cast<const uint8_t*>(nv12.data()),
                              static_cast<int64_t>(nv12.size()), kWidth},
                             kWidth, kHeight, kHeight, {40, 30, 240, 180}, ours.MY(), ours.MU(),
                             ours.MV(), 120, 90), "");
  EXPECT_GE(Psnr(ours.y, expected.y), 35.0);
  EXPECT_GE(Psnr(ours.u, expected.u), 35.0);
  EXPECT_GE(Psnr(ours.v, expected.v), 35.0);
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
