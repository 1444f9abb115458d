// Speed of the VP8 codec beside libvpx alone: encoding 720p30 through the
// encoder against a direct libvpx encode with the same settings (what the
// wrapper costs), three simulcast streams against one, decoding against
// libvpx plus the picture copy, and the decoder's cost over adversarial
// frames (per byte for random payloads, per frame for the largest declared
// picture the decoder accepts).
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "libyuv/planar_functions.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"
#include "modules/video_coding/codecs/vp8/test/direct_libvpx_encoder.h"
#include "modules/video_coding/codecs/vp8/test/vp8_test_helpers.h"

namespace vrtc {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kClipFrames = 30;

const std::vector<rtc::scoped_refptr<I420Buffer>>& Pictures() {
  static const auto* const pictures = [] {
    auto* list = new std::vector<rtc::scoped_refptr<I420Buffer>>();
    for (int i = 0; i < kClipFrames; ++i)
      list->push_back(test::SyntheticPicture(kWidth, kHeight, i));
    return list;
  }();
  return *pictures;
}

class NullSink : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*,
                        const RTPFragmentationHeader*) override {
    bytes += image.size();
    return Result(Result::OK);
  }
  size_t bytes = 0;
};

void EncodeWithEncoder(benchmark::State& state, std::vector<test::StreamSize> streams) {
  const auto& pictures = Pictures();  // built before the timed loop
  auto encoder = CreateLibvpxVp8Encoder();
  VideoCodec codec = test::Vp8Codec(kWidth, kHeight, streams, 1, 1500);
  if (encoder->InitEncode(&codec, test::EncoderSettings(4)) != VRTC_VIDEO_CODEC_OK) {
    state.SkipWithError("InitEncode failed");
    return;
  }
  NullSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  if (streams.size() > 1) {
    VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, 150000);
    allocation.SetBitrate(1, 0, 450000);
    allocation.SetBitrate(2, 0, 1500000);
    encoder->SetRates(VideoEncoder::RateControlParameters(allocation, 30.0));
  }
  uint32_t frame = 0;
  for (auto _ : state) {
    encoder->Encode(test::FrameOf(pictures[frame % kClipFrames], frame * 3000), nullptr);
    ++frame;
  }
  state.counters["kbps"] = sink.bytes * 8.0 * 30 / 1000 / std::max<uint32_t>(frame, 1);
}

void BM_Vp8Encode720pOneStream(benchmark::State& state) { EncodeWithEncoder(state, {}); }
BENCHMARK(BM_Vp8Encode720pOneStream)->Unit(benchmark::kMillisecond);

void BM_Vp8Encode720pThreeStreams(benchmark::State& state) {
  EncodeWithEncoder(state, {{320, 180}, {640, 360}, {1280, 720}});
}
BENCHMARK(BM_Vp8Encode720pThreeStreams)->Unit(benchmark::kMillisecond);

void BM_DirectLibvpxEncode720p(benchmark::State& state) {
  const auto& pictures = Pictures();  // built before the timed loop
  test::DirectLibvpxEncoder direct(kWidth, kHeight, 1500, 3);
  size_t bytes = 0;
  uint32_t frame = 0;
  for (auto _ : state) {
    bytes += direct.Encode(*pictures[frame % kClipFrames], frame * 3000).size();
    ++frame;
  }
  state.counters["kbps"] = bytes * 8.0 * 30 / 1000 / std::max<uint32_t>(frame, 1);
}
BENCHMARK(BM_DirectLibvpxEncode720p)->Unit(benchmark::kMillisecond);

struct Clip {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> keys;
};

const Clip& EncodedClip() {
  static const Clip* const clip = [] {
    auto* out = new Clip();
    test::DirectLibvpxEncoder direct(kWidth, kHeight, 1500, 3);
    for (int i = 0; i < kClipFrames; ++i) {
      bool key = false;
      std::vector<uint8_t> bytes = direct.Encode(*Pictures()[i], i * 3000, &key);
      if (bytes.empty()) continue;
      out->frames.push_back(std::move(bytes));
      out->keys.push_back(key);
    }
    return out;
  }();
  return *clip;
}

class CountingSink : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame&) override { return ++count; }
  int count = 0;
};

EncodedImage ImageOf(const std::vector<uint8_t>& data, bool key) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(data.data(), data.size()));
  image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  image._completeFrame = true;
  return image;
}

void BM_Vp8Decode720p(benchmark::State& state) {
  const Clip& clip = EncodedClip();
  std::vector<EncodedImage> images;
  for (size_t i = 0; i < clip.frames.size(); ++i)
    images.push_back(ImageOf(clip.frames[i], clip.keys[i]));
  auto decoder = CreateLibvpxVp8Decoder();
  decoder->InitDecode(nullptr, 1);
  CountingSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  size_t i = 0;
  for (auto _ : state) {
    // The clip starts with its key frame, so looping is a valid stream.
    decoder->Decode(images[i++ % images.size()], false, 0);
  }
}
BENCHMARK(BM_Vp8Decode720p)->Unit(benchmark::kMicrosecond);

void BM_DirectLibvpxDecodePlusCopy720p(benchmark::State& state) {
  const Clip& clip = EncodedClip();
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_cfg_t cfg = {1, 0, 0};
  vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), &cfg, 0);
  rtc::scoped_refptr<I420Buffer> out = I420Buffer::Create(kWidth, kHeight);
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = clip.frames[i++ % clip.frames.size()];
    vpx_codec_decode(&ctx, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 1);
    vpx_codec_iter_t iter = nullptr;
    if (vpx_image_t* img = vpx_codec_get_frame(&ctx, &iter)) {
      libyuv::I420Copy(img->planes[0], img->stride[0], img->planes[1], img->stride[1],
                       img->planes[2], img->stride[2], out->MutableDataY(), out->StrideY(),
                       out->MutableDataU(), out->StrideU(), out->MutableDataV(), out->StrideV(),
                       static_cast<int>(img->d_w), static_cast<int>(img->d_h));
    }
  }
  vpx_codec_destroy(&ctx);
}
BENCHMARK(BM_DirectLibvpxDecodePlusCopy720p)->Unit(benchmark::kMicrosecond);

// A real 320x240 key frame's header and mode partition followed by `size`
// random bytes as its token partition: libvpx decodes every macroblock's
// coefficients from them, so the work grows with the bytes until every
// coefficient is read, and the cost per byte stays flat or falls.
std::vector<uint8_t> RandomTokensKeyFrame(size_t size) {
  test::DirectLibvpxEncoder direct(320, 240, 20000, 1);
  rtc::scoped_refptr<I420Buffer> noise = I420Buffer::Create(320, 240);
  std::mt19937 rng(7);
  for (int i = 0; i < noise->StrideY() * 240; ++i)
    noise->MutableDataY()[i] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> frame = direct.Encode(*noise, 0);
  const size_t first_partition = (frame[0] | (frame[1] << 8) | (frame[2] << 16)) >> 5;
  frame.resize(10 + first_partition);
  for (size_t i = 0; i < size; ++i) frame.push_back(static_cast<uint8_t>(rng()));
  return frame;
}

// `size` random bytes after a key frame header of `width` x `height`.
std::vector<uint8_t> RandomKeyFrame(size_t size, int width, int height) {
  std::mt19937 rng(7);
  std::vector<uint8_t> frame(size);
  for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
  const uint32_t partition = static_cast<uint32_t>(std::min<size_t>(size - 10, 0x7FFFF));
  const uint32_t tag = 0x10 | (partition << 5);  // key frame, version 0, shown
  const uint8_t header[] = {static_cast<uint8_t>(tag),
                            static_cast<uint8_t>(tag >> 8),
                            static_cast<uint8_t>(tag >> 16),
                            0x9d,
                            0x01,
                            0x2a,
                            static_cast<uint8_t>(width),
                            static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(height),
                            static_cast<uint8_t>(height >> 8)};
  std::copy(std::begin(header), std::end(header), frame.begin());
  return frame;
}

void BM_Vp8DecodeRandomTokens(benchmark::State& state) {
  const EncodedImage image =
      ImageOf(RandomTokensKeyFrame(static_cast<size_t>(state.range(0))), true);
  auto decoder = CreateLibvpxVp8Decoder();
  decoder->InitDecode(nullptr, 1);
  CountingSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  int failures = 0;
  for (auto _ : state) failures += decoder->Decode(image, false, 0) != VRTC_VIDEO_CODEC_OK;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["pictures"] = sink.count;
  state.counters["failures"] = failures;
}
BENCHMARK(BM_Vp8DecodeRandomTokens)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 19)
    ->Unit(benchmark::kMicrosecond);

// A kilobyte of random bytes behind a key frame header of the largest
// accepted picture (3840x2160; libvpx stops at the first broken partition)
// and of one pixel wider (refused before libvpx).
void BM_Vp8DecodeDeclaredSize(benchmark::State& state) {
  const EncodedImage image =
      ImageOf(RandomKeyFrame(1024, 3840 + static_cast<int>(state.range(0)), 2160), true);
  auto decoder = CreateLibvpxVp8Decoder();
  decoder->InitDecode(nullptr, 1);
  CountingSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  for (auto _ : state) decoder->Decode(image, false, 0);
}
BENCHMARK(BM_Vp8DecodeDeclaredSize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vrtc
