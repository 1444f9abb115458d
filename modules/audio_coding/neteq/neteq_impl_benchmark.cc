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
