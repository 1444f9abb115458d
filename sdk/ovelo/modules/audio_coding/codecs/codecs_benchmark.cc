// Cost of 20 ms of Opus through the engine's wrappers next to libopus
// called directly with the same settings on the same input (the wrappers'
// overhead is the difference; a 20 ms packet's real-time budget is 20 ms),
// and what a peer can make payload parsing cost: payloads up to 256 KiB
// through the parsers of the sample codecs and of Opus.
#include <math.h>
#include <opus/opus.h>

#include <memory>
#include <vector>

#include "absl/types/span.h"
#include "benchmark/benchmark.h"
#include "modules/audio_coding/codecs/ilbc/audio_codecs_ilbc.h"
#include "modules/audio_coding/codecs/opus/audio_decoders_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/pcm/audio_codecs_pcm.h"

namespace vrtc {
namespace ovelo {
namespace {

// 50 packets of 960 samples are 20 ms each at 48 kHz, one second of signal, reused cyclically.
constexpr int kPackets = 50;
constexpr int kFrame = 960;

// Builds a synthetic voiced signal: a 150 Hz tone with ten harmonics at 1/h amplitude, gated by a
// half-wave rectified 2 Hz sine so it comes in quarter-second bursts. The same sample is written
// to every channel of the interleaved output.
std::vector<int16_t> Speech(size_t channels) {
  std::vector<int16_t> out(static_cast<size_t>(kFrame * kPackets) * channels);
  double phase = 0;
  for (size_t i = 0; i < out.size() / channels; ++i) {
    phase += 2 * M_PI * 150 / 48000.0;
    const double syllable = fmax(0.0, sin(2 * M_PI * 2.0 * static_cast<double>(i) / 48000.0));
    double v = 0;
    for (int h = 1; h <= 10; ++h) v += sin(h * phase) / h;
    for (size_t c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(6000 * syllable * v);
  }
  return out;
}

// Sets 32 kbps VBR at complexity 5, a fullband cap, FEC and DTX off and no expected loss, the
// settings the raw paths use for the comparison.
void ConfigureLikeTheEncoder(OpusEncoder* encoder) {
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
}

// Encodes the stereo signal once at 64 kbps into 50 packets before timing starts, so the decode
// benchmarks time only decoding. Offsets step by 2 * 960 because the stereo samples are
// interleaved, and 1500 bytes bounds each packet.
std::vector<std::vector<uint8_t>> StereoPackets() {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  ConfigureLikeTheEncoder(encoder);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(64000));
  const std::vector<int16_t> pcm = Speech(2);
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < kPackets; ++i) {
    std::vector<uint8_t> packet(1500);
    const int n = opus_encode(encoder, pcm.data() + i * kFrame * 2, kFrame, packet.data(), 1500);
    packet.resize(static_cast<size_t>(n));
    packets.push_back(packet);
  }
  opus_encoder_destroy(encoder);
  return packets;
}

void BM_OveloOpusEncodeMono20msWrapper(benchmark::State& state) {
  AudioEncoderOpusConfig config;
  auto encoder = AudioEncoderOpus::MakeAudioEncoder(config, 111);
  const std::vector<int16_t> pcm = Speech(1);
  rtc::ovelo::Buffer out;
  size_t block = 0;
  for (auto _ : state) {
    // The wrapper takes 10 ms blocks, so each iteration feeds two 480-sample blocks to cover one
    // 20 ms packet. block wraps after 100 blocks, the one second of signal.
    for (int half = 0; half < 2; ++half) {
      // Cleared before each block, so the output buffer does not grow across iterations.
      out.Clear();
      encoder->Encode(0, absl::MakeConstSpan(pcm.data() + block * 480, 480), &out);
      block = (block + 1) % (2 * kPackets);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OveloOpusEncodeMono20msWrapper);

void BM_OveloOpusEncodeMono20msRaw(benchmark::State& state) {
  int error = 0;
  // Mono raw encoder; each iteration encodes one 960-sample, 20 ms frame directly.
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ConfigureLikeTheEncoder(encoder);
  const std::vector<int16_t> pcm = Speech(1);
  std::vector<uint8_t> out(1500);
  int packet = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        opus_encode(encoder, pcm.data() + packet * kFrame, kFrame, out.data(), 1500));
    packet = (packet + 1) % kPackets;
  }
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_OveloOpusEncodeMono20msRaw);

void BM_OveloOpusDecodeStereo20msWrapper(benchmark::State& state) {
  const auto packets = StereoPackets();
  AudioDecoderOpusImpl decoder(2);
  // Room for 5760 samples per channel, 120 ms at 48 kHz. The wrapper's limit is given in bytes,
  // hence pcm.size() * 2.
  std::vector<int16_t> pcm(5760 * 2);
  AudioDecoder::SpeechType type;
  int packet = 0;
  for (auto _ : state) {
    const auto& p = packets[static_cast<size_t>(packet)];
    benchmark::DoNotOptimize(
        decoder.Decode(p.data(), p.size(), 48000, pcm.size() * 2, pcm.data(), &type));
    packet = (packet + 1) % kPackets;
  }
}
BENCHMARK(BM_OveloOpusDecodeStereo20msWrapper);

void BM_OveloOpusDecodeStereo20msRaw(benchmark::State& state) {
  const auto packets = StereoPackets();
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  std::vector<int16_t> pcm(5760 * 2);
  int packet = 0;
  for (auto _ : state) {
    const auto& p = packets[static_cast<size_t>(packet)];
    // The frame size is per channel, 5760, matching the wrapper's buffer; the last argument 0 asks
    // for no FEC decoding.
    benchmark::DoNotOptimize(opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()),
                                         pcm.data(), 5760, 0));
    packet = (packet + 1) % kPackets;
  }
  opus_decoder_destroy(decoder);
}
BENCHMARK(BM_OveloOpusDecodeStereo20msRaw);

// Parsing a payload of `range(0)` bytes: linear in its length for the
// sample codecs (20 to 40 ms chunks), constant for iLBC above its size
// limit and for Opus (at most two frames).
template <typename MakeDecoder>
void ParseLargePayload(benchmark::State& state, MakeDecoder make) {
  // The decoder is made once, and each iteration parses a Buffer built from the same payload of
  // 0x7F bytes.
  auto decoder = make();
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x7F);
  for (auto _ : state) {
    auto frames = decoder->ParsePayload(rtc::ovelo::Buffer(payload.data(), payload.size()), 0);
    benchmark::DoNotOptimize(frames.data());
  }
  // Reports throughput in payload bytes, so different sizes compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OveloParsePcmu(benchmark::State& state) {
  ParseLargePayload(state, [] { return std::make_unique<AudioDecoderPcmU>(2); });
}
// Two-channel PCMU at payload sizes from 1 KiB to 256 KiB, a factor of 8 between steps.
BENCHMARK(BM_OveloParsePcmu)->Range(1 << 10, 1 << 18);

void BM_OveloParseL16(benchmark::State& state) {
  // 48 kHz stereo 16-bit linear PCM.
  ParseLargePayload(state, [] { return std::make_unique<AudioDecoderPcm16B>(48000, 2); });
}
BENCHMARK(BM_OveloParseL16)->Range(1 << 10, 1 << 18);

void BM_OveloParseIlbc(benchmark::State& state) {
  ParseLargePayload(state, [] { return std::make_unique<AudioDecoderIlbcImpl>(); });
}
BENCHMARK(BM_OveloParseIlbc)->Range(1 << 10, 1 << 18);

void BM_OveloParseOpus(benchmark::State& state) {
  ParseLargePayload(state, [] { return std::make_unique<AudioDecoderOpusImpl>(2); });
}
BENCHMARK(BM_OveloParseOpus)->Range(1 << 10, 1 << 18);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
