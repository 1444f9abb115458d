// Encoding and decoding 10 ms of 8 kHz audio with this system's G.711
// coders, beside libavcodec's pcm_mulaw and pcm_alaw on the same audio in
// the same binary; and the cost of parsing large payloads a peer can send.
#include <math.h>
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/audio_coding/codecs/g711/test/av_audio_codec.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

constexpr size_t kSamplesPer10Ms = 80;

std::vector<int16_t> TenMs() {
  std::vector<int16_t> block(kSamplesPer10Ms);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<int16_t>(12000 * sin(0.3 * static_cast<double>(i)));
  return block;
}

template <typename Encoder>
void BM_Encode10Ms(benchmark::State& state) {
  typename Encoder::Config config;
  config.frame_size_ms = 10;
  Encoder encoder(config);
  const std::vector<int16_t> block = TenMs();
  rtc::Buffer packet;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    packet.Clear();
    benchmark::DoNotOptimize(encoder.Encode(timestamp, block, &packet));
    timestamp += kSamplesPer10Ms;
  }
}
BENCHMARK_TEMPLATE(BM_Encode10Ms, AudioEncoderPcmU);
BENCHMARK_TEMPLATE(BM_Encode10Ms, AudioEncoderPcmA);

void BM_LibavcodecEncode10Ms(benchmark::State& state, const char* name) {
  auto encoder = test::AvAudioCodec::OpenEncoder(name, 8000, 1, kSamplesPer10Ms);
  if (!encoder) {
    state.SkipWithError("libavcodec has no such encoder");
    return;
  }
  const std::vector<int16_t> block = TenMs();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    encoder->Encode(block.data(), block.size(), &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK_CAPTURE(BM_LibavcodecEncode10Ms, pcm_mulaw, "pcm_mulaw");
BENCHMARK_CAPTURE(BM_LibavcodecEncode10Ms, pcm_alaw, "pcm_alaw");

template <typename Decoder>
void BM_Decode10Ms(benchmark::State& state) {
  Decoder decoder(1);
  const std::vector<uint8_t> payload(kSamplesPer10Ms, 0x5A);
  std::vector<int16_t> pcm(kSamplesPer10Ms);
  for (auto _ : state) {
    // As the jitter buffer does: parse the payload, decode the frame.
    auto frames = decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), 0);
    benchmark::DoNotOptimize(frames[0].frame->Decode(absl::MakeSpan(pcm)));
  }
}
BENCHMARK_TEMPLATE(BM_Decode10Ms, AudioDecoderPcmU);
BENCHMARK_TEMPLATE(BM_Decode10Ms, AudioDecoderPcmA);

void BM_LibavcodecDecode10Ms(benchmark::State& state, const char* name) {
  auto decoder = test::AvAudioCodec::OpenDecoder(name, 8000, 1);
  if (!decoder) {
    state.SkipWithError("libavcodec has no such decoder");
    return;
  }
  const std::vector<uint8_t> payload(kSamplesPer10Ms, 0x5A);
  std::vector<int16_t> pcm;
  pcm.reserve(kSamplesPer10Ms);
  for (auto _ : state) {
    pcm.clear();
    decoder->Decode(payload.data(), payload.size(), &pcm);
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK_CAPTURE(BM_LibavcodecDecode10Ms, pcm_mulaw, "pcm_mulaw");
BENCHMARK_CAPTURE(BM_LibavcodecDecode10Ms, pcm_alaw, "pcm_alaw");

// A peer controls the payload size: parsing and decoding all frames of a
// large payload stays linear in its length.
void BM_ParseAndDecodeLargePayload(benchmark::State& state) {
  AudioDecoderPcmU decoder(2);
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0xA5);
  std::vector<int16_t> pcm(1920);
  for (auto _ : state) {
    for (auto& frame : decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), 0))
      benchmark::DoNotOptimize(frame.frame->Decode(absl::MakeSpan(pcm)));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndDecodeLargePayload)->Arg(1500)->Arg(65536)->Arg(1 << 20);

}  // namespace
}  // namespace vrtc
