// Encoding and decoding 10 ms of 16 kHz audio with this system's G.722
// coders, beside libavcodec's g722 on the same audio in the same binary; and
// the cost of large stereo payloads a peer can send.
#include <math.h>
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "modules/audio_coding/codecs/g711/test/av_audio_codec.h"
#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"
#include "modules/audio_coding/codecs/g722/audio_encoder_g722.h"
#include "rtc_base/buffer.h"
#include "test/benchmark_sweep.h"

namespace vrtc {
namespace {

// Ten milliseconds at 16 kHz is 160 samples, and one codeword covers two samples, so each block
// encodes to 80 bytes.
constexpr size_t kG722SamplesPer10Ms = 160;

// The test block is two summed sines. They are fixed, so every run sees the same input, and their
// peaks add up to at most 12000, which stays inside int16 range.
std::vector<int16_t> G722TenMs() {
  std::vector<int16_t> block(kG722SamplesPer10Ms);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<int16_t>(9000 * sin(0.21 * static_cast<double>(i)) +
                                    3000 * sin(1.7 * static_cast<double>(i)));
  return block;
}

void BM_G722Encode10Ms(benchmark::State& state) {
  AudioEncoderG722Config config;
  config.frame_size_ms = 10;
  AudioEncoderG722Impl encoder(config, 9);
  const std::vector<int16_t> block = G722TenMs();
  rtc::Buffer packet;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    // The packet is emptied on each pass, so every Encode call starts from an empty packet.
    packet.Clear();
    benchmark::DoNotOptimize(encoder.Encode(timestamp, block, &packet));
    // The G.722 RTP clock ticks at 8 kHz, so a 10 ms block advances the timestamp by 80 rather
    // than 160.
    timestamp += 80;
  }
}
BENCHMARK(BM_G722Encode10Ms);

void BM_LibavcodecG722Encode10Ms(benchmark::State& state) {
  // The encoder is opened for 16 kHz mono with the same 160-sample frame as the block, so one
  // Encode call covers the same audio in both benchmarks.
  auto encoder = test::AvAudioCodec::OpenEncoder("g722", 16000, 1, kG722SamplesPer10Ms);
  // Without a libavcodec g722 encoder, the benchmark reports an error and times nothing, instead
  // of failing the whole run.
  if (!encoder) {
    state.SkipWithError("libavcodec has no g722 encoder");
    return;
  }
  const std::vector<int16_t> block = G722TenMs();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    encoder->Encode(block.data(), block.size(), &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibavcodecG722Encode10Ms);

// The payload is built once, outside the timed loops, by a fresh encoder from timestamp 0, so both
// decode benchmarks decode identical bytes.
std::vector<uint8_t> EncodedTenMs() {
  AudioEncoderG722Config config;
  config.frame_size_ms = 10;
  AudioEncoderG722Impl encoder(config, 9);
  rtc::Buffer packet;
  encoder.Encode(0, G722TenMs(), &packet);
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.size());
}

void BM_G722Decode10Ms(benchmark::State& state) {
  AudioDecoderG722Impl decoder;
  const std::vector<uint8_t> payload = EncodedTenMs();
  std::vector<int16_t> pcm(kG722SamplesPer10Ms);
  for (auto _ : state) {
    // Parsing sits inside the loop, so the timed cost includes turning the payload into frames as
    // well as decoding the first one.
    auto frames = decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), 0);
    benchmark::DoNotOptimize(frames[0].frame->Decode(absl::MakeSpan(pcm)));
  }
}
BENCHMARK(BM_G722Decode10Ms);

void BM_LibavcodecG722Decode10Ms(benchmark::State& state) {
  auto decoder = test::AvAudioCodec::OpenDecoder("g722", 16000, 1);
  if (!decoder) {
    state.SkipWithError("libavcodec has no g722 decoder");
    return;
  }
  const std::vector<uint8_t> payload = EncodedTenMs();
  std::vector<int16_t> pcm;
  // The vector is reserved once and cleared on each pass, so it keeps its capacity between
  // iterations.
  pcm.reserve(kG722SamplesPer10Ms);
  for (auto _ : state) {
    pcm.clear();
    decoder->Decode(payload.data(), payload.size(), &pcm);
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_LibavcodecG722Decode10Ms);

// A peer controls the payload size: stereo payloads are split into 40 ms
// frames and each decodes in time linear in its length.
void BM_G722StereoLargePayload(benchmark::State& state) {
  AudioDecoderG722StereoImpl decoder;
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
  // A 40 ms stereo frame at 16 kHz holds 640 samples per channel, so 1280 samples are room for one
  // frame.
  std::vector<int16_t> pcm(1280);
  for (auto _ : state) {
    for (auto& frame : decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), 0))
      benchmark::DoNotOptimize(frame.frame->Decode(absl::MakeSpan(pcm)));
  }
  // Throughput is reported in payload bytes per second, so linear decoding cost shows up as a flat
  // rate across the swept sizes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_G722StereoLargePayload)->Apply([](benchmark::internal::Benchmark* b) {
  test::AddSweepArgs(b, {1500, 65536, 1 << 20}, 1500);
});

}  // namespace
}  // namespace vrtc
