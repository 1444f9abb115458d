// The checked crop-and-scale against libyuv called directly: the checks must
// cost next to nothing (720p camera frame cropped and scaled to 360p).
#include <stdint.h>

#include <vector>

#include "benchmark/benchmark.h"
#include "jni/video/yuv_planes.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

namespace vrtc {
namespace jni {
namespace {

// The output is exactly half the frame in each direction, so the scale ratio is 2:1 when the crop
// is ignored.
constexpr int kWidth = 1280, kHeight = 720, kOutWidth = 640, kOutHeight = 360;
// The crop ends at column 16 + 1248 = 1264 and row 8 + 702 = 710, inside 1280 × 720. Its even
// origin puts chroma at (8, 4) with no rounding.
constexpr CropRect kCrop{16, 8, 1248, 702};

// One 1280 × 720 × 3 / 2 = 1,382,400-byte source serves as I420 (Y, then U, then V) and as NV12
// (Y, then interleaved UV with a slice height of 720), because both layouts have that size. The
// destinations are tight 640 × 360 and 320 × 180 planes.
struct Frames {
  Frames()
      : source(kWidth * kHeight * 3 / 2, 128),
        y(kOutWidth * kOutHeight), u(kOutWidth * kOutHeight / 4), v(u.size()) {
    // The varying pattern replaces the initial 128 everywhere, so the scaler works on non-uniform
    // samples.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 1280);
  }
  // Each destination capacity is the exact vector size, so the checked call sees planes with no
  // slack.
  MutablePlane Y() { return {y.data(), static_cast<int64_t>(y.size()), kOutWidth}; }
  MutablePlane U() { return {u.data(), static_cast<int64_t>(u.size()), kOutWidth / 2}; }
  MutablePlane V() { return {v.data(), static_cast<int64_t>(v.size()), kOutWidth / 2}; }
  std::vector<uint8_t> source, y, u, v;
};

void BM_CropAndScaleI420Checked(benchmark::State& state) {
  Frames f;
  const uint8_t* sy = f.source.data();
  const uint8_t* su = sy + kWidth * kHeight;
  // The U plane is 1280 × 720 / 4 = 230,400 bytes, so V starts that far after U.
  const uint8_t* sv = su + kWidth * kHeight / 4;
  for (auto _ : state) {
    // The source capacities are exact plane sizes, matching the pointers the direct version uses.
    benchmark::DoNotOptimize(CropAndScaleI420({sy, kWidth * kHeight, kWidth},
                                              {su, kWidth * kHeight / 4, kWidth / 2},
                                              {sv, kWidth * kHeight / 4, kWidth / 2}, kCrop, f.Y(),
                                              f.U(), f.V(), kOutWidth, kOutHeight));
  }
}
BENCHMARK(BM_CropAndScaleI420Checked);

void BM_CropAndScaleI420LibyuvDirect(benchmark::State& state) {
  Frames f;
  const uint8_t* sy = f.source.data();
  const uint8_t* su = sy + kWidth * kHeight;
  const uint8_t* sv = su + kWidth * kHeight / 4;
  // Chroma offset for the crop origin: 16 / 2 + (8 / 2) × 640 = 2568 bytes into each chroma plane.
  const int chroma = kCrop.x / 2 + (kCrop.y / 2) * (kWidth / 2);
  for (auto _ : state) {
    // Same pointers, strides and sizes as the checked call, with no argument checks.
    benchmark::DoNotOptimize(libyuv::I420Scale(
        sy + kCrop.x + kCrop.y * kWidth, kWidth, su + chroma, kWidth / 2, sv + chroma, kWidth / 2,
        kCrop.width, kCrop.height, f.y.data(), kOutWidth, f.u.data(), kOutWidth / 2, f.v.data(),
        kOutWidth / 2, kOutWidth, kOutHeight, libyuv::kFilterBox));
  }
}
BENCHMARK(BM_CropAndScaleI420LibyuvDirect);

void BM_CropAndScaleNV12Checked(benchmark::State& state) {
  Frames f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CropAndScaleNV12(
        {f.source.data(), static_cast<int64_t>(f.source.size()), kWidth}, kWidth, kHeight, kHeight,
        kCrop, f.Y(), f.U(), f.V(), kOutWidth, kOutHeight));
  }
}
BENCHMARK(BM_CropAndScaleNV12Checked);

// The same work by hand: split the cropped chroma, then scale.
void BM_CropAndScaleNV12LibyuvDirect(benchmark::State& state) {
  Frames f;
  // Rounded-up chroma size of the crop: (1248 + 1) / 2 = 624 and (702 + 1) / 2 = 351.
  const int chroma_width = (kCrop.width + 1) / 2, chroma_height = (kCrop.height + 1) / 2;
  const uint8_t* y = f.source.data() + kCrop.x + kCrop.y * kWidth;
  // UV rows start right after Y because the slice height equals the height. Each chroma column is
  // a two-byte pair, so x moves by 2 × (16 / 2) = 16 bytes and y by 4 rows of 1280.
  const uint8_t* uv =
      f.source.data() + kWidth * kHeight + 2 * (kCrop.x / 2) + (kCrop.y / 2) * kWidth;
  for (auto _ : state) {
    // The scratch planes are allocated inside the loop, so their allocation is timed along with
    // the split and the scale.
    std::vector<uint8_t> chroma(2 * chroma_width * chroma_height);
    uint8_t* u = chroma.data();
    uint8_t* v = u + chroma_width * chroma_height;
    // Deinterleaves the cropped UV pairs into the separate U and V planes that I420Scale takes.
    libyuv::SplitUVPlane(uv, kWidth, u, chroma_width, v, chroma_width, chroma_width,
                         chroma_height);
    benchmark::DoNotOptimize(libyuv::I420Scale(
        y, kWidth, u, chroma_width, v, chroma_width, kCrop.width, kCrop.height, f.y.data(),
        kOutWidth, f.u.data(), kOutWidth / 2, f.v.data(), kOutWidth / 2, kOutWidth, kOutHeight,
        libyuv::kFilterBox));
  }
}
BENCHMARK(BM_CropAndScaleNV12LibyuvDirect);

}  // namespace
}  // namespace jni
}  // namespace vrtc
