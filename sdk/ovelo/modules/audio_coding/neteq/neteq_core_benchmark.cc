// Costs of the engine's jitter-buffer core: one insertion of a 20 ms packet
// (the payload parse is the test decoder's copy), one 10 ms pull at 48 kHz
// mono playing normally and while stretching (the decode is the test
// decoder's copy), libopus's decode of a 20 ms packet in the same run for
// scale, and a 60 s trace replay.
#include <opus/opus.h>

#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "benchmark/benchmark.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "modules/audio_coding/neteq/test/l16_test_decoder.h"
#include "rtc_base/ref_counted_object.h"
#include "sdk/ovelo/system_wrappers/test/manual_clock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr uint8_t kType = 96;
constexpr int kNetEqCoreFs = 48000;
constexpr size_t kPacketSamples = 960;  // 20 ms at 48 kHz

std::unique_ptr<NetEq> MakeNetEq(Clock* clock, int fs = kNetEqCoreFs) {
  NetEq::Config config;
  config.sample_rate_hz = fs;
  std::unique_ptr<NetEq> neteq = DefaultNetEqFactory().CreateNetEq(
      config, rtc::ovelo::make_ref_counted<test::L16TestDecoderFactory>(), clock);
  neteq->RegisterPayloadType(kType, {"L16", fs, 1});
  return neteq;
}

std::vector<uint8_t> SpeechPayload(size_t samples, int period) {
  std::vector<int16_t> s(samples);
  for (size_t i = 0; i < samples; ++i) {
    s[i] = static_cast<int16_t>(((i % static_cast<size_t>(period)) * 200) - 4000);
  }
  return test::L16Payload(s);
}

RTPHeader Header(uint16_t seq, uint32_t ts) {
  RTPHeader h;
  h.payloadType = kType;
  h.sequenceNumber = seq;
  h.timestamp = ts;
  h.ssrc = 1;
  return h;
}

// One 20 ms packet inserted into a buffer that a pull every other packet
// keeps at a steady level.
void BM_InsertPacket20Ms(benchmark::State& state) {
  ManualClock clock;
  std::unique_ptr<NetEq> neteq = MakeNetEq(&clock);
  const std::vector<uint8_t> payload = SpeechPayload(kPacketSamples, 97);
  AudioFrame frame;
  bool muted = false;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(neteq->InsertPacket(Header(seq++, ts), payload));
    ts += kPacketSamples;
    state.PauseTiming();
    clock.AdvanceMs(20);
    neteq->GetAudio(&frame, &muted);
    neteq->GetAudio(&frame, &muted);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InsertPacket20Ms);

// What a peer can make one insertion cost: random timestamps and numbers
// keep the 2000-packet buffer full and unordered, with a pull every 20
// insertions; range(0) packets per run, so the time per packet shows the
// cost stays flat as the stream grows.
void BM_InsertAdversarial(benchmark::State& state) {
  const std::vector<uint8_t> payload = SpeechPayload(160, 97);
  for (auto _ : state) {
    ManualClock clock;
    std::unique_ptr<NetEq> neteq = MakeNetEq(&clock);
    uint32_t x = 12345;
    AudioFrame frame;
    bool muted = false;
    for (int64_t i = 0; i < state.range(0); ++i) {
      x = x * 1664525u + 1013904223u;
      neteq->InsertPacket(Header(static_cast<uint16_t>(x >> 8), x), payload);
      if (i % 20 == 19) {
        clock.AdvanceMs(10);
        neteq->GetAudio(&frame, &muted);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertAdversarial)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One 10 ms pull. range(0) = 0 plays at the target level; 1 keeps about
// 200 ms buffered (far above the target), so that accelerate runs whenever
// the decision allows it; 2 feeds two packets per packet played, so the
// buffer fills up to its packet limit and flushes (what a pull costs over a
// full buffer). Counters: the share of pulls that removed samples and the
// share of output removed.
void BM_GetAudio48kMono(benchmark::State& state) {
  ManualClock clock;
  std::unique_ptr<NetEq> neteq = MakeNetEq(&clock);
  const std::vector<uint8_t> payload = SpeechPayload(kPacketSamples, 97);
  AudioFrame frame;
  bool muted = false;
  uint16_t seq = 0;
  uint32_t ts = 0;
  int pulls = 0;
  int stretching_pulls = 0;
  uint64_t removed = 0;
  auto insert = [&] {
    neteq->InsertPacket(Header(seq++, ts), payload);
    ts += kPacketSamples;
  };
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t removed_now = neteq->GetLifetimeStatistics().removed_samples_for_acceleration;
    if (removed_now != removed) ++stretching_pulls;
    removed = removed_now;
    if (state.range(0) == 1) {
      while (neteq->CurrentNetworkStatistics().current_buffer_size_ms < 200) insert();
    } else if (pulls % 2 == 0) {
      insert();
      if (state.range(0) == 2) insert();
    }
    clock.AdvanceMs(10);
    ++pulls;
    state.ResumeTiming();
    benchmark::DoNotOptimize(neteq->GetAudio(&frame, &muted));
  }
  const NetEqLifetimeStatistics life = neteq->GetLifetimeStatistics();
  state.counters["removed_share"] =
      static_cast<double>(life.removed_samples_for_acceleration) / (pulls * 480.0);
  state.counters["stretching_pulls"] = static_cast<double>(stretching_pulls) / pulls;
}
BENCHMARK(BM_GetAudio48kMono)->Arg(0)->Arg(1)->Arg(2);

// libopus decoding one 20 ms 48 kHz mono packet, for scale.
void BM_LibopusDecode20Ms(benchmark::State& state) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kNetEqCoreFs, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* decoder = opus_decoder_create(kNetEqCoreFs, 1, &error);
  std::vector<int16_t> pcm(kPacketSamples);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 8000 - 4000);
  std::vector<unsigned char> packet(1500);
  const int bytes = opus_encode(encoder, pcm.data(), static_cast<int>(kPacketSamples),
                                packet.data(), static_cast<opus_int32>(packet.size()));
  std::vector<int16_t> out(kPacketSamples);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        opus_decode(decoder, packet.data(), bytes, out.data(), static_cast<int>(kPacketSamples), 0));
  }
  opus_decoder_destroy(decoder);
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_LibopusDecode20Ms);

// 60 s of 16 kHz 20 ms packets with steady jitter, pulled every 10 ms.
void BM_TraceReplay60s(benchmark::State& state) {
  const std::vector<uint8_t> payload = SpeechPayload(320, 61);
  for (auto _ : state) {
    ManualClock clock;
    std::unique_ptr<NetEq> neteq = MakeNetEq(&clock, 16000);
    AudioFrame frame;
    bool muted = false;
    uint32_t ts = 0;
    for (int t = 0; t < 60000; t += 10) {
      if (t % 20 == 0) {
        // Every fourth packet is 30 ms late, so the buffer works.
        const uint16_t seq = static_cast<uint16_t>(t / 20);
        if (seq % 4 != 3) neteq->InsertPacket(Header(seq, ts), payload);
        if (seq % 4 == 2 && seq > 0) {
          neteq->InsertPacket(Header(static_cast<uint16_t>(seq - 3), ts - 960), payload);
        }
        ts += 320;
      }
      clock.AdvanceMs(10);
      neteq->GetAudio(&frame, &muted);
    }
  }
}
BENCHMARK(BM_TraceReplay60s)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
