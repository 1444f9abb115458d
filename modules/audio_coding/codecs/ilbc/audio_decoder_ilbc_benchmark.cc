// Decoding one iLBC frame through AudioDecoderIlbcImpl (parse, then decode
// through the frame, as the jitter buffer does) beside libavcodec's iLBC
// decoder called directly, and the cost a peer can cause with large
// payloads at parsing.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "modules/audio_coding/codecs/ilbc/audio_decoder_ilbc.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

constexpr size_t kBenchFrames = 64;

std::vector<std::vector<uint8_t>> BenchFrames(size_t bytes) {
  std::mt19937 rng(1);
  std::vector<std::vector<uint8_t>> frames(kBenchFrames, std::vector<uint8_t>(bytes));
  for (auto& f : frames)
    for (uint8_t& b : f) b = static_cast<uint8_t>(rng());
  return frames;
}

void BM_IlbcAdapterDecodeFrame(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const auto frames = BenchFrames(bytes);
  AudioDecoderIlbcImpl decoder;
  std::vector<int16_t> pcm(240);
  size_t i = 0;
  for (auto _ : state) {
    const auto& f = frames[i++ % kBenchFrames];
    auto parsed = decoder.ParsePayload(rtc::Buffer(f.data(), f.size()), 0);
    auto result = parsed[0].frame->Decode(absl::MakeSpan(pcm));
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IlbcAdapterDecodeFrame)->Arg(38)->Arg(50);

void BM_IlbcLibavcodecDirect(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const auto frames = BenchFrames(bytes);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ILBC);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, 1);
  context->block_align = static_cast<int>(bytes);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    state.SkipWithError("libavcodec has no iLBC decoder");
    avcodec_free_context(&context);
    return;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int16_t> pcm(240);
  size_t i = 0;
  for (auto _ : state) {
    // A copy of the payload, as the adapter's frame holds one.
    rtc::Buffer payload(frames[i % kBenchFrames].data(), bytes);
    ++i;
    packet->data = payload.data();
    packet->size = static_cast<int>(bytes);
    avcodec_send_packet(context, packet);
    while (avcodec_receive_frame(context, frame) == 0) {
      memcpy(pcm.data(), frame->data[0], static_cast<size_t>(frame->nb_samples) * 2);
      av_frame_unref(frame);
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}
BENCHMARK(BM_IlbcLibavcodecDirect)->Arg(38)->Arg(50);

// The largest payload still split (24 frames), the largest refused as not
// whole frames, and a megabyte refused as too large.
void BM_IlbcParsePayloadLarge(benchmark::State& state) {
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0xA5);
  AudioDecoderIlbcImpl decoder;
  for (auto _ : state) {
    auto parsed = decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), 0);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IlbcParsePayloadLarge)->Arg(912)->Arg(949)->Arg(1 << 20);

}  // namespace
}  // namespace vrtc
