// Costs of the engine jitter buffer's first-part components: the packet
// buffer beside speexdsp's jitter buffer on the same queue, the sync
// buffer's append and read, comfort-noise generation, the statistics of one
// pull, and the cost a peer can force on the RED splitter and the packet
// buffer with adversarial input.
#include <speex/speex_jitter.h>

#include <memory>
#include <vector>

#include "absl/types/span.h"
#include "api/audio/audio_frame.h"
#include "benchmark/benchmark.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/red_payload_splitter.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/sync_buffer.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kQueued = 50;
constexpr uint32_t kJitterFrameSamples = 960;  // 20 ms at 48 kHz

Packet MakePacket(uint32_t timestamp, uint16_t sequence_number,
                  const std::vector<uint8_t>& payload) {
  Packet packet;
  packet.timestamp = timestamp;
  packet.sequence_number = sequence_number;
  packet.payload = payload;
  return packet;
}

// One insert and one extract with 50 packets queued.
void BM_PacketBufferInsertExtract50(benchmark::State& state) {
  vrtc::TickTimer ticks;
  StatisticsCalculator stats;
  PacketBuffer buffer(200, &ticks, &stats);
  const std::vector<uint8_t> payload(160, 1);
  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  for (int i = 0; i < kQueued; ++i) {
    buffer.InsertPacket(MakePacket(timestamp, sequence_number++, payload));
    timestamp += kJitterFrameSamples;
  }
  for (auto _ : state) {
    buffer.InsertPacket(MakePacket(timestamp, sequence_number++, payload));
    timestamp += kJitterFrameSamples;
    benchmark::DoNotOptimize(buffer.GetNextPacket());
  }
}
BENCHMARK(BM_PacketBufferInsertExtract50);

// speexdsp's jitter buffer on the same queue: one put and one get with 50
// packets queued (the get is of the oldest packet's timestamp).
void BM_SpeexJitterPutGet50(benchmark::State& state) {
  JitterBuffer* jb = jitter_buffer_init(static_cast<int>(kJitterFrameSamples));
  int max_late = 1000 * static_cast<int>(kJitterFrameSamples);
  jitter_buffer_ctl(jb, JITTER_BUFFER_SET_MAX_LATE_RATE, &max_late);
  std::vector<char> payload(160, 1);
  std::vector<char> out(payload.size());
  uint32_t put_timestamp = 0;
  uint16_t sequence_number = 0;
  auto put = [&]() {
    JitterBufferPacket packet;
    packet.data = payload.data();
    packet.len = static_cast<spx_uint32_t>(payload.size());
    packet.timestamp = put_timestamp;
    packet.span = kJitterFrameSamples;
    packet.sequence = sequence_number++;
    packet.user_data = 0;
    jitter_buffer_put(jb, &packet);
    put_timestamp += kJitterFrameSamples;
  };
  for (int i = 0; i < kQueued; ++i) put();
  for (auto _ : state) {
    put();
    JitterBufferPacket got;
    got.data = out.data();
    got.len = static_cast<spx_uint32_t>(out.size());
    spx_int32_t offset = 0;
    benchmark::DoNotOptimize(jitter_buffer_get(jb, &got, static_cast<spx_int32_t>(kJitterFrameSamples),
                                               &offset));
    jitter_buffer_tick(jb);
  }
  jitter_buffer_destroy(jb);
}
BENCHMARK(BM_SpeexJitterPutGet50);

// 10 ms at 48 kHz appended and read back, at the jitter buffer's length.
void BM_SyncBufferAppendRead48k(benchmark::State& state) {
  SyncBuffer sync(1, 11520 * 6);
  vrtc::AudioMultiVector block(1, 480);
  AudioFrame frame;
  for (auto _ : state) {
    sync.PushBack(block);
    sync.GetNextAudioInterleaved(480, &frame);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_SyncBufferAppendRead48k);

void BM_ComfortNoiseGenerate480(benchmark::State& state) {
  ComfortNoiseDecoder decoder;
  const std::vector<uint8_t> sid = {40, 180, 90, 150, 110, 130, 120, 127, 125};
  decoder.UpdateSid(sid);
  std::vector<int16_t> out(480);
  bool new_period = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Generate(absl::MakeSpan(out), new_period));
    new_period = false;
  }
}
BENCHMARK(BM_ComfortNoiseGenerate480);

// What one 10 ms pull reports: the output counter and one decoded packet.
void BM_StatisticsPerPull(benchmark::State& state) {
  StatisticsCalculator stats;
  for (auto _ : state) {
    stats.IncreaseCounter(480, 48000);
    stats.JitterBufferDelay(480, 60, 80, 40);
    benchmark::DoNotOptimize(&stats);
  }
}
BENCHMARK(BM_StatisticsPerPull);

// A RED payload of n bytes made only of 4-byte headers announcing empty
// blocks: the longest header walk a payload of that size can force, which
// must stay linear.
void BM_SplitRedAdversarial(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> payload;
  while (payload.size() + 5 <= size) payload.insert(payload.end(), {0x80, 0x00, 0x40, 0x00});
  payload.push_back(0);
  RedPayloadSplitter splitter;
  for (auto _ : state) {
    PacketList list;
    list.emplace_back();
    list.back().payload = payload;
    benchmark::DoNotOptimize(splitter.SplitRed(&list));
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_SplitRedAdversarial)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// Packets arriving newest first walk the whole queue on every insert: the
// worst a peer can do is bounded by the capacity (flushed when full).
void BM_PacketBufferReversedArrivals(benchmark::State& state) {
  const size_t capacity = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> payload(20, 1);
  vrtc::TickTimer ticks;
  StatisticsCalculator stats;
  PacketBuffer buffer(capacity, &ticks, &stats);
  uint32_t timestamp = 0x7FFFFFFF;
  for (auto _ : state) {
    buffer.InsertPacket(MakePacket(timestamp, 0, payload));
    timestamp -= 160;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PacketBufferReversedArrivals)->RangeMultiplier(4)->Range(50, 3200)->Complexity();

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
