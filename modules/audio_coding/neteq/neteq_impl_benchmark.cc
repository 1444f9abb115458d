// Cost of the built-in jitter buffer on its two paths: packet insertion and
// the 10 ms output cycle at 48 kHz stereo, in plain playout and in the
// heaviest forced operations; what a peer can make insertion cost with
// maximal RED and oversized frames; speexdsp's jitter buffer (put + get on
// the same stream) as the yardstick.
#include <cstdint>
#include <memory>
#include <vector>

#include <speex/speex_jitter.h>

#include "benchmark/benchmark.h"
#include "modules/audio_coding/neteq/neteq.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "test/benchmark_sweep.h"
#include "test/simulated_clock.h"

namespace {

constexpr uint8_t kPcmuType = 0;
constexpr uint8_t kL16Type = 97;
constexpr uint8_t kRedType = 100;

struct Fixture {
  Fixture() : clock(1000) {
    vrtc::NetEq::Config config;
    config.sample_rate_hz = 48000;
    neteq.reset(vrtc::NetEq::Create(config, &clock, test::TestDecoderFactory::Create()));
    neteq->RegisterPayloadType(kPcmuType, vrtc::SdpAudioFormat("pcmu", 8000, 1));
    neteq->RegisterPayloadType(kL16Type, vrtc::SdpAudioFormat("L16", 48000, 2));
    neteq->RegisterPayloadType(kRedType, vrtc::SdpAudioFormat("red", 8000, 1));
  }
  int Insert(uint8_t type, uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload) {
    vrtc::ParsedRtpHeader header;
    header.payload_type = type;
    header.sequence_number = seq;
    header.timestamp = ts;
    header.ssrc = 1;
    return neteq->InsertPacket(header, absl::nullopt, payload.data(), payload.size());
  }
  void Pull(absl::optional<vrtc::NetEqOperation> op = absl::nullopt) {
    clock.AdvanceMs(10);
    bool muted = false;
    neteq->GetAudio(&frame, &muted, op);
  }
  test::SimulatedClock clock;
  std::unique_ptr<vrtc::NetEq> neteq;
  vrtc::AudioFrame frame;
};

std::vector<uint8_t> StereoL16(size_t samples_per_channel) {
  std::vector<uint8_t> payload(samples_per_channel * 4);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>((i * 131) >> 3);
  return payload;
}

// One PCMU packet per iteration; the buffer is emptied every 100 packets
// (outside the timing) so it never overflows.
void BM_InsertPacketPcmu(benchmark::State& state) {
  Fixture f;
  const std::vector<uint8_t> payload(160, 0x55);
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Insert(kPcmuType, seq++, ts, payload));
    ts += 160;
    if (seq % 100 == 0) {
      state.PauseTiming();
      f.neteq->FlushBuffers();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_InsertPacketPcmu);

// A peer's worst RED packet: 31 redundant blocks of 1023 bytes plus the
// primary one, all L16 stereo.
void BM_InsertPacketMaximalRed(benchmark::State& state) {
  Fixture f;
  std::vector<uint8_t> red;
  // 32 blocks in all (the most a RED packet may hold), each 20 ms older.
  for (int i = 31; i > 0; --i) {
    const uint32_t offset = 960u * static_cast<uint32_t>(i);
    red.insert(red.end(), {static_cast<uint8_t>(0x80 | kL16Type), static_cast<uint8_t>(offset >> 6),
                           static_cast<uint8_t>(((offset & 0x3F) << 2) | 3), 0xFF});
  }
  red.push_back(kL16Type);
  red.resize(red.size() + 32 * 1023, 0x11);
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Insert(kRedType, seq++, ts, red));
    ts += 960;
    if (seq % 4 == 0) {
      state.PauseTiming();
      f.neteq->FlushBuffers();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * red.size()));
}
BENCHMARK(BM_InsertPacketMaximalRed);

// Steady 48 kHz stereo L16 playout: per 10 ms, one pull and every second
// time one 20 ms packet.
void BM_GetAudio48kStereoNormal(benchmark::State& state) {
  Fixture f;
  const std::vector<uint8_t> payload = StereoL16(960);
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 6; ++i) {
    f.Insert(kL16Type, seq++, ts, payload);
    ts += 960;
  }
  int cycle = 0;
  for (auto _ : state) {
    if (cycle++ % 2 == 0) {
      f.Insert(kL16Type, seq++, ts, payload);
      ts += 960;
    }
    f.Pull();
  }
}
BENCHMARK(BM_GetAudio48kStereoNormal);

// The same stream with every pull forced to one operation: the costliest
// cycles the decision logic can pick.
void BM_GetAudio48kStereoForced(benchmark::State& state) {
  const auto op = static_cast<vrtc::NetEqOperation>(state.range(0));
  Fixture f;
  const std::vector<uint8_t> payload = StereoL16(960);
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 6; ++i) {
    f.Insert(kL16Type, seq++, ts, payload);
    ts += 960;
  }
  for (int i = 0; i < 4; ++i) f.Pull();
  int cycle = 0;
  for (auto _ : state) {
    if (cycle++ % 2 == 0) {
      f.Insert(kL16Type, seq++, ts, payload);
      ts += 960;
    }
    f.Pull(op);
  }
}
BENCHMARK(BM_GetAudio48kStereoForced)
    ->Arg(static_cast<int>(vrtc::NetEqOperation::kExpand))
    ->Arg(static_cast<int>(vrtc::NetEqOperation::kMerge))
    ->Arg(static_cast<int>(vrtc::NetEqOperation::kAccelerate))
    ->Arg(static_cast<int>(vrtc::NetEqOperation::kPreemptiveExpand));

// A sender whose sequence numbers advance and whose timestamp stands still,
// at 50 packets/s after range(0) simulated minutes of it: the arrival
// history must stay bounded, so the cost per insert is the same after 1, 5
// or 30 minutes. The two 10 ms pulls per packet are outside the timing.
void BM_InsertStandingTimestampAfterMinutes(benchmark::State& state) {
  Fixture f;
  const std::vector<uint8_t> payload(160, 0x55);
  uint16_t seq = 0;
  const int64_t warm_up_packets = state.range(0) * 60 * 50;
  for (int64_t i = 0; i < warm_up_packets; ++i) {
    f.Insert(kPcmuType, seq++, 4242, payload);
    f.Pull();
    f.Pull();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Insert(kPcmuType, seq++, 4242, payload));
    state.PauseTiming();
    f.Pull();
    f.Pull();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InsertStandingTimestampAfterMinutes)
    ->Apply([](benchmark::internal::Benchmark* b) {
      test::AddSweepArgs(b, {1, 5, 30}, 1);
      // The warm-up is the cost; the smoke run makes it once.
      test::SetSmokeIterations(b, 100);
    })
    ->Unit(benchmark::kMicrosecond);

// The same at 50,000 packets/s (500 per 10 ms pull), after range(0) seconds.
void BM_InsertStandingTimestampFloodAfterSeconds(benchmark::State& state) {
  Fixture f;
  const std::vector<uint8_t> payload(160, 0x55);
  uint16_t seq = 0;
  for (int64_t i = 0; i < state.range(0) * 100; ++i) {
    for (int p = 0; p < 500; ++p) f.Insert(kPcmuType, seq++, 4242, payload);
    f.Pull();
  }
  int in_period = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Insert(kPcmuType, seq++, 4242, payload));
    if (++in_period == 500) {
      in_period = 0;
      state.PauseTiming();
      f.Pull();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_InsertStandingTimestampFloodAfterSeconds)
    ->Apply([](benchmark::internal::Benchmark* b) {
      test::AddSweepArgs(b, {1, 4, 30}, 1);
      test::SetSmokeIterations(b, 500);  // one pull period, after one warm-up
    })
    ->Unit(benchmark::kMicrosecond);

// A peer that switches codec on every packet, 8 kHz mono PCMU and 48 kHz
// stereo L16 in turn: each packet flushes the buffer and rebuilds the signal
// chain for the other rate. One iteration is one 20 ms packet and its two
// 10 ms pulls, so its time against 20 ms is the share of the pull budget
// the stream takes.
void BM_PayloadTypeFlipEveryPacket(benchmark::State& state) {
  Fixture f;
  const std::vector<uint8_t> pcmu(160, 0x55);
  const std::vector<uint8_t> l16 = StereoL16(960);
  uint16_t seq = 0;
  uint32_t pcmu_ts = 0;
  uint32_t l16_ts = 0;
  int64_t refused = 0;
  int64_t wrong_rate = 0;
  for (auto _ : state) {
    const bool pcmu_turn = seq % 2 == 0;
    const int result = pcmu_turn ? f.Insert(kPcmuType, seq++, pcmu_ts += 320, pcmu)
                                 : f.Insert(kL16Type, seq++, l16_ts += 1920, l16);
    refused += result != 0;
    f.Pull();
    f.Pull();
    // The chain follows the codec: 8 kHz after PCMU, 48 kHz after L16.
    wrong_rate += f.frame.sample_rate_hz_ != (pcmu_turn ? 8000 : 48000);
  }
  state.counters["refused_inserts"] = static_cast<double>(refused);
  state.counters["pulls_at_wrong_rate"] = static_cast<double>(wrong_rate);
  // Share of the 20 ms of playout the iteration stands for, in percent.
  state.counters["budget_share_pct"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 0.020 / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PayloadTypeFlipEveryPacket)->Unit(benchmark::kMicrosecond);

// speexdsp's jitter buffer on the same stream shape: put one 20 ms packet
// every second period, get 10 ms every period.
void BM_SpeexJitterPutGet(benchmark::State& state) {
  JitterBuffer* jb = jitter_buffer_init(480);
  std::vector<uint8_t> payload = StereoL16(960);
  std::vector<char> out(payload.size());
  uint32_t ts = 0;
  uint16_t seq = 0;
  int cycle = 0;
  for (auto _ : state) {
    if (cycle++ % 2 == 0) {
      JitterBufferPacket packet;
      packet.data = reinterpret_cast<char*>(payload.data());
      packet.len = static_cast<spx_uint32_t>(payload.size());
      packet.timestamp = ts;
      packet.span = 960;
      packet.sequence = seq++;
      packet.user_data = 0;
      jitter_buffer_put(jb, &packet);
      ts += 960;
    }
    JitterBufferPacket got;
    got.data = out.data();
    got.len = static_cast<spx_uint32_t>(out.size());
    spx_int32_t offset = 0;
    benchmark::DoNotOptimize(jitter_buffer_get(jb, &got, 480, &offset));
    jitter_buffer_tick(jb);
  }
  jitter_buffer_destroy(jb);
}
BENCHMARK(BM_SpeexJitterPutGet);

}  // namespace
