// The software H.264 codecs beside their libraries driven directly:
//  - Encode of 720p30 through H264EncoderImpl vs OpenH264 with the same
//    parameters (target: at most 1.05x);
//  - Decode of the same 720p stream through H264DecoderImpl vs libavcodec
//    with its own buffers plus an I420 copy out (target: at most 1x).
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include "libavcodec/avcodec.h"
}

#include "api/video/i420_buffer.h"
#include "benchmark/benchmark.h"
#include "libyuv/planar_functions.h"
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "modules/video_coding/codecs/h264/test/direct_openh264_encoder.h"
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"
#include "modules/video_coding/codecs/test/codec_test_helpers.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"

namespace vrtc {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kPictures = 30;

const std::vector<rtc::scoped_refptr<I420Buffer>>& Pictures() {
  static const auto* pictures = [] {
    auto* out = new std::vector<rtc::scoped_refptr<I420Buffer>>();
    for (int i = 0; i < kPictures; ++i) out->push_back(test::MakePicture(kWidth, kHeight, i));
    return out;
  }();
  return *pictures;
}

VideoCodec Codec720p() {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.maxFramerate = 30;
  codec.startBitrate = 1500;
  codec.maxBitrate = 3000;
  codec.minBitrate = 30;
  codec.simulcastStream[0].numberOfTemporalLayers = 1;
  return codec;
}

class NullSink : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*,
                        const RTPFragmentationHeader*) override {
    benchmark::DoNotOptimize(image.size());
    return Result(Result::OK);
  }
};

void BM_H264EncoderImplEncode720p(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  H264EncoderImpl encoder;
  NullSink sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec codec = Codec720p();
  encoder.InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200));
  const auto& pictures = Pictures();  // made before the timed loop
  uint32_t index = 0;
  for (auto _ : state) {
    encoder.Encode(test::FrameFromBuffer(pictures[index % kPictures], 3000 * index), nullptr);
    ++index;
  }
}
BENCHMARK(BM_H264EncoderImplEncode720p)->Unit(benchmark::kMillisecond);

void BM_DirectOpenH264Encode720p(benchmark::State& state) {
  test::DirectOpenH264Encoder direct(kWidth, kHeight, 30, 1500000);
  const auto& pictures = Pictures();
  uint32_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(direct.Encode(*pictures[index % kPictures]).size());
    ++index;
  }
}
BENCHMARK(BM_DirectOpenH264Encode720p)->Unit(benchmark::kMillisecond);

// One IDR then delta frames; decoding restarts cleanly at the IDR.
const std::vector<std::vector<uint8_t>>& Stream720p() {
  static const auto* stream = [] {
    auto* out = new std::vector<std::vector<uint8_t>>();
    test::DirectOpenH264Encoder direct(kWidth, kHeight, 30, 1500000);
    for (int i = 0; i < kPictures; ++i) out->push_back(direct.Encode(*Pictures()[i]));
    return out;
  }();
  return *stream;
}

class NullDecodedSink : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    benchmark::DoNotOptimize(frame.width());
    return 0;
  }
};

void BM_H264DecoderImplDecode720p(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const auto& stream = Stream720p();
  std::vector<EncodedImage> images;
  for (size_t i = 0; i < stream.size(); ++i) {
    images.push_back(test::MakeEncodedImage(stream[i], static_cast<uint32_t>(3000 * i)));
  }
  H264DecoderImpl decoder;
  NullDecodedSink sink;
  decoder.RegisterDecodeCompleteCallback(&sink);
  decoder.InitDecode(nullptr, 1);
  size_t index = 0;
  for (auto _ : state) {
    decoder.Decode(images[index % images.size()], false, 0);
    ++index;
  }
}
BENCHMARK(BM_H264DecoderImplDecode720p)->Unit(benchmark::kMillisecond);

void BM_DirectLibavcodecDecodePlusCopy720p(benchmark::State& state) {
  const auto& stream = Stream720p();
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  context->thread_count = 1;
  context->thread_type = FF_THREAD_SLICE;
  avcodec_open2(context, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  rtc::scoped_refptr<I420Buffer> out = I420Buffer::Create(kWidth, kHeight);
  size_t index = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& bytes = stream[index % stream.size()];
    packet->data = const_cast<uint8_t*>(bytes.data());
    packet->size = static_cast<int>(bytes.size());
    avcodec_send_packet(context, packet);
    if (avcodec_receive_frame(context, frame) == 0) {
      libyuv::I420Copy(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                       frame->data[2], frame->linesize[2], out->MutableDataY(), out->StrideY(),
                       out->MutableDataU(), out->StrideU(), out->MutableDataV(), out->StrideV(),
                       kWidth, kHeight);
      av_frame_unref(frame);
    }
    ++index;
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
}
BENCHMARK(BM_DirectLibavcodecDecodePlusCopy720p)->Unit(benchmark::kMillisecond);

// What a peer can make one Decode cost: a frame of N bytes made of short NAL
// units (slice headers over random bytes behind the stream's own parameter
// sets). The time per byte stays flat as N grows (linear cost).
template <typename Decoder>
void DecodeAdversarialFrame(benchmark::State& state, uint8_t slice_header0, uint8_t slice_header1,
                            bool two_byte_header) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::mt19937 rng(7);
  std::vector<uint8_t> frame;
  while (frame.size() < static_cast<size_t>(state.range(0))) {
    frame.insert(frame.end(), {0, 0, 0, 1, slice_header0});
    if (two_byte_header) frame.push_back(slice_header1);
    for (int i = 0; i < 60; ++i) frame.push_back(static_cast<uint8_t>(1 + rng() % 255));
  }
  const EncodedImage image = test::MakeEncodedImage(frame, 90);
  Decoder decoder;
  NullDecodedSink sink;
  decoder.RegisterDecodeCompleteCallback(&sink);
  decoder.InitDecode(nullptr, 1);
  // The decoder first sees a real key frame, so the slices are parsed
  // against valid parameter sets.
  if (!two_byte_header) decoder.Decode(test::MakeEncodedImage(Stream720p()[0], 0), false, 0);
  decoder.Decode(image, false, 0);  // first-time allocations out of the timing
  for (auto _ : state) benchmark::DoNotOptimize(decoder.Decode(image, false, 0));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The sizes RangeMultiplier(4)->Range(16 << 10, 1 << 20) gives; a smoke
// run keeps two, enough for the fit.
void AdversarialFrameSizes(benchmark::internal::Benchmark* b) {
  ::test::AddSweepArgs(b, {16 << 10, 64 << 10, 256 << 10, 1 << 20}, 64 << 10);
}

void BM_H264DecodeAdversarialFrame(benchmark::State& state) {
  DecodeAdversarialFrame<H264DecoderImpl>(state, 0x41, 0, false);  // non-IDR slices
}
BENCHMARK(BM_H264DecodeAdversarialFrame)
    ->Apply(AdversarialFrameSizes)
    ->Complexity(benchmark::oN);

void BM_H265DecodeAdversarialFrame(benchmark::State& state) {
  DecodeAdversarialFrame<H265DecoderImpl>(state, 0x02, 0x01, true);  // TRAIL_R slices
}
BENCHMARK(BM_H265DecodeAdversarialFrame)
    ->Apply(AdversarialFrameSizes)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace vrtc
