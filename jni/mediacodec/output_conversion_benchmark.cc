// A 720p NV12 and planar decoder output to I420 through the layout check and
// conversion, beside libyuv's direct conversion of the same picture: the
// checks must cost next to nothing. And the worst a device layout can cost:
// a refused one is never read.
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include "jni/mediacodec/output_conversion.h"

namespace vrtc {
namespace jni {
namespace {

constexpr int kDecodedWidth = 1280;
constexpr int kDecodedHeight = 720;
constexpr int kStride = 1280;
constexpr int kSliceHeight = 736;

struct Planes {
  std::vector<uint8_t> y = std::vector<uint8_t>(kDecodedWidth * kDecodedHeight);
  std::vector<uint8_t> u = std::vector<uint8_t>(kDecodedWidth * kDecodedHeight / 4);
  std::vector<uint8_t> v = std::vector<uint8_t>(kDecodedWidth * kDecodedHeight / 4);
};

MediaCodecOutputLayout Layout(int color_format) {
  const int size = kStride * kSliceHeight * 3 / 2;
  return MediaCodecOutputLayout{color_format, kDecodedWidth, kDecodedHeight, kStride, kSliceHeight, 0, size,
                                size};
}

void BM_OutputConversion(benchmark::State& state) {
  const MediaCodecOutputLayout layout = Layout(static_cast<int>(state.range(0)));
  std::vector<uint8_t> buffer(static_cast<size_t>(layout.capacity), 77);
  Planes out;
  for (auto _ : state) {
    const MediaCodecOutputCheck check = CheckMediaCodecOutput(layout);
    ConvertMediaCodecOutputToI420(buffer.data(), layout, check, out.y.data(), kDecodedWidth,
                                  out.u.data(), kDecodedWidth / 2, out.v.data(), kDecodedWidth / 2);
    benchmark::DoNotOptimize(out.y.data());
  }
}
BENCHMARK(BM_OutputConversion)->Arg(21)->Arg(19);

void BM_LibyuvDirect(benchmark::State& state) {
  const bool planar = state.range(0) == 19;
  const MediaCodecOutputLayout layout = Layout(static_cast<int>(state.range(0)));
  std::vector<uint8_t> buffer(static_cast<size_t>(layout.capacity), 77);
  Planes out;
  const uint8_t* chroma = buffer.data() + kStride * kSliceHeight;
  for (auto _ : state) {
    if (planar) {
      libyuv::I420Copy(buffer.data(), kStride, chroma, kStride / 2,
                       chroma + kStride / 2 * kSliceHeight / 2, kStride / 2, out.y.data(), kDecodedWidth,
                       out.u.data(), kDecodedWidth / 2, out.v.data(), kDecodedWidth / 2, kDecodedWidth, kDecodedHeight);
    } else {
      libyuv::NV12ToI420(buffer.data(), kStride, chroma, kStride, out.y.data(), kDecodedWidth,
                         out.u.data(), kDecodedWidth / 2, out.v.data(), kDecodedWidth / 2, kDecodedWidth, kDecodedHeight);
    }
    benchmark::DoNotOptimize(out.y.data());
  }
}
BENCHMARK(BM_LibyuvDirect)->Arg(21)->Arg(19);

// A hostile layout claiming a huge picture in a small buffer is refused by
// arithmetic alone.
void BM_RefusedHugeLayout(benchmark::State& state) {
  const MediaCodecOutputLayout layout{21, 30000, 30000, 0x40000000, 30000, 0, 0x7FFFFFFF, 4096};
  for (auto _ : state) benchmark::DoNotOptimize(CheckMediaCodecOutput(layout).error);
}
BENCHMARK(BM_RefusedHugeLayout);

}  // namespace
}  // namespace jni
}  // namespace vrtc
