// Per-packet cost of the RS and RQ FEC senders and receivers, and what a
// peer's adversarial packets can make the receivers cost. The budget at
// 20 Mbit/s with 1,200-byte packets is about 480 us per packet for all of
// the stack; these paths should stay well inside 24 us each.
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/audio_fec_receiver.h"
#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "modules/rtp_rtcp/source/rq_fec_receiver.h"
#include "modules/rtp_rtcp/source/rs_fec_receiver.h"
#include "modules/rtp_rtcp/source/rs_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/fec_fuzz_input.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "test/benchmark_sweep.h"

namespace vrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kFecSsrc = 0x2222;

// Time per packet in the report: seconds per item, inverted rate.
void ReportPerPacket(benchmark::State& state, int64_t packets) {
  state.SetItemsProcessed(packets);
  state.counters["s_per_packet"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate |
                                                            benchmark::Counter::kInvert);
}

RtpPacketToSend Packet(uint16_t seq, size_t payload, uint32_t timestamp) {
  const std::string bytes = fec_test::MediaPacket(kMediaSsrc, seq, false, payload, seq, 96, timestamp);
  RtpPacketToSend packet(nullptr);
  packet.Parse(fec_test::Bytes(bytes), bytes.size());
  return packet;
}

void BM_AudioAddPacketAndGenerateFec(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock(1000);
  AudioFECSender::Settings settings;
  settings.allocate_bitrate = true;
  AudioFECSender sender(107, kFecSsrc, kMediaSsrc, nullptr, settings, &clock);
  sender.SetAudioFecLevel(static_cast<int>(state.range(0)));
  uint16_t seq = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    RtpPacketToSend packet = Packet(seq, 120, 960u * seq);
    ++seq;
    benchmark::DoNotOptimize(sender.AddPacketAndGenerateFec(packet));
    clock.AdvanceMs(20);
    ++packets;
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_AudioAddPacketAndGenerateFec)->Arg(400)->Arg(700);

// 30 KB frames of 25 packets of 1,200 bytes at rate 51.
void BM_VideoAddPacketsAndEncode(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtp_test::SimulatedClock clock(1000);
  RSfecSender::Settings settings;
  settings.grouping_mode = state.range(0);
  RSfecSender sender(120, kFecSsrc, kMediaSsrc, "", "", {}, {}, nullptr, &clock, settings);
  FecProtectionParams delta;
  delta.fec_rate = 51;
  FecProtectionParams key = delta;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  std::vector<std::unique_ptr<RtpPacketToSend>> frame;
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.clear();
    timestamp += 3000;
    for (int i = 0; i < 25; ++i) {
      frame.push_back(std::make_unique<RtpPacketToSend>(Packet(seq++, 1188, timestamp)));
    }
    state.ResumeTiming();
    sender.AddPacketsAndEncode(frame, key, delta, false);
    benchmark::DoNotOptimize(sender.TakeFecPackets());
    packets += 25;
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_VideoAddPacketsAndEncode)->Arg(0)->Arg(2);

// The packets of a protected stream with every tenth media packet lost.
struct Stream {
  std::vector<RtpPacketReceived> packets;
};

Stream LossyProtectedVideoStream(int mode, int frames) {
  rtp_test::SimulatedClock clock(1000);
  RSfecSender::Settings settings;
  settings.grouping_mode = mode;
  RSfecSender sender(120, kFecSsrc, kMediaSsrc, "", "", {}, {}, nullptr, &clock, settings);
  FecProtectionParams params;
  params.fec_rate = 51;
  Stream stream;
  uint16_t seq = 0;
  for (int f = 0; f < frames; ++f) {
    std::vector<std::unique_ptr<RtpPacketToSend>> frame;
    for (int i = 0; i < 25; ++i) {
      frame.push_back(std::make_unique<RtpPacketToSend>(Packet(seq++, 1188, 3000u * f)));
    }
    sender.AddPacketsAndEncode(frame, params, params, false);
    for (auto& p : frame) {
      if (p->SequenceNumber() % 10 == 3) continue;
      RtpPacketReceived r;
      r.Parse(p->data(), p->size());
      stream.packets.push_back(r);
    }
    for (auto& p : sender.TakeFecPackets()) {
      RtpPacketReceived r;
      r.Parse(p->data(), p->size());
      stream.packets.push_back(r);
    }
  }
  return stream;
}

void BM_RSfecReceiverPerPacket(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const int mode = static_cast<int>(state.range(0));
  const Stream stream = LossyProtectedVideoStream(mode, 200);
  rtc::ManualMonotonicClock clock(1000);
  fec_test::RecordingRecoveredPacketReceiver call;
  RSfecReceiver::Settings settings;
  settings.header_form = mode >= 1 ? 1 : 0;
  auto receiver = std::make_unique<RSfecReceiver>(kFecSsrc, kMediaSsrc, &call, settings, &clock);
  size_t next = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    if (next == stream.packets.size()) {
      state.PauseTiming();
      receiver = std::make_unique<RSfecReceiver>(kFecSsrc, kMediaSsrc, &call, settings, &clock);
      call.clear();
      next = 0;
      state.ResumeTiming();
    }
    receiver->OnRtpPacket(stream.packets[next++]);
    clock.AdvanceUs(500);
    ++packets;
  }
  ReportPerPacket(state, packets);
}
// Making the stream costs far more than receiving a packet of it: the
// smoke run makes it once.
BENCHMARK(BM_RSfecReceiverPerPacket)->Arg(0)->Arg(2)->Apply([](benchmark::internal::Benchmark* b) {
  test::SetSmokeIterations(b, 1000);
});

void BM_AudioFECReceiverPerPacket(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock(1000);
  AudioFECSender::Settings sender_settings;
  sender_settings.allocate_bitrate = true;
  AudioFECSender sender(107, kFecSsrc, kMediaSsrc, nullptr, sender_settings, &clock);
  sender.SetAudioFecLevel(200);
  std::vector<RtpPacketReceived> stream;
  for (uint16_t seq = 0; seq < 4000; ++seq) {
    RtpPacketToSend packet = Packet(seq, 120, 960u * seq);
    auto fec = sender.AddPacketAndGenerateFec(packet);
    if (seq % 10 != 3) {
      RtpPacketReceived r;
      r.Parse(packet.data(), packet.size());
      stream.push_back(r);
    }
    for (auto& p : fec) {
      RtpPacketReceived r;
      r.Parse(p->data(), p->size());
      stream.push_back(r);
    }
  }
  class Channel : public AudioFecBurstReportSink {
    void OnBurstLossLengthReport(uint64_t) override {}
  } channel;
  fec_test::RecordingRecoveredPacketReceiver call;
  AudioFECReceiver::Settings settings;
  settings.measure_bursts = true;
  auto receiver = std::make_unique<AudioFECReceiver>(&call, kFecSsrc, kMediaSsrc, &channel,
                                                     nullptr, settings, &clock);
  size_t next = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    if (next == stream.size()) {
      state.PauseTiming();
      receiver = std::make_unique<AudioFECReceiver>(&call, kFecSsrc, kMediaSsrc, &channel, nullptr,
                                                    settings, &clock);
      call.clear();
      next = 0;
      state.ResumeTiming();
    }
    receiver->OnRtpPacket(stream[next++]);
    clock.AdvanceMs(10);
    ++packets;
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_AudioFECReceiverPerPacket)->Apply([](benchmark::internal::Benchmark* b) {
  test::SetSmokeIterations(b, 1000);
});

// Adversarial: media packets whose timestamps never advance keep the burst
// list at its cap, and every insert walks it.
void BM_AudioFECReceiverStandingTimestamps(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock(1000);
  class Channel : public AudioFecBurstReportSink {
    void OnBurstLossLengthReport(uint64_t) override {}
  } channel;
  fec_test::RecordingRecoveredPacketReceiver call;
  AudioFECReceiver::Settings settings;
  settings.measure_bursts = true;
  AudioFECReceiver receiver(&call, kFecSsrc, kMediaSsrc, &channel, nullptr, settings, &clock);
  uint16_t seq = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string bytes = fec_test::MediaPacket(kMediaSsrc, seq++, false, 100, 1, 111, 5);
    RtpPacketReceived packet;
    packet.Parse(fec_test::Bytes(bytes), bytes.size());
    state.ResumeTiming();
    receiver.OnRtpPacket(packet);
    clock.AdvanceMs(1);
    ++packets;
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_AudioFECReceiverStandingTimestamps);

// Adversarial: every packet opens a new RS FEC group of 255 rows protecting
// 257 sequence numbers, so groups pile up to the window and every media
// packet walks them.
void BM_RSfecReceiverGroupFlood(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock(1000);
  fec_test::RecordingRecoveredPacketReceiver call;
  RSfecReceiver::Settings settings;
  settings.header_form = 1;
  RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &call, settings, &clock);
  uint16_t n = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string payload;
    payload += static_cast<char>(n >> 8);  // group key
    payload += static_cast<char>(n);
    payload += '\0';  // base
    payload += '\0';
    payload += static_cast<char>(254);  // index
    payload += static_cast<char>(200);  // k
    payload += static_cast<char>(55);   // m
    payload += static_cast<char>(32);   // L
    payload += std::string(32, '\xFF');
    payload += std::string(200, 'x');
    const bool media = n % 2;
    const std::string bytes = media ? fec_test::MediaPacket(kMediaSsrc, n % 257, false, 200, 1)
                                    : fec_test::RtpAround(kFecSsrc, n, 120, false, payload);
    RtpPacketReceived packet;
    packet.Parse(fec_test::Bytes(bytes), bytes.size());
    ++n;
    state.ResumeTiming();
    receiver.OnRtpPacket(packet);
    ++packets;
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_RSfecReceiverGroupFlood);

// Adversarial: range(0) open plain-header groups (two sequence numbers each,
// one repair packet, their media never coming) and then 2,000 media packets
// of none of them. Each media packet finds its groups through the index of
// protected sequence numbers: the cost per packet stays flat as the number
// of open groups grows.
void BM_RSfecReceiverMediaWithOpenGroups(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const int open_groups = static_cast<int>(state.range(0));
  std::vector<RtpPacketReceived> repair;
  for (int g = 0; g < open_groups; ++g) {
    const uint16_t base = static_cast<uint16_t>(g);
    std::string payload;
    payload += static_cast<char>(base >> 8);
    payload += static_cast<char>(base);
    payload += '\x02';  // index
    payload += '\x02';  // k
    payload += '\x01';  // m
    payload += '\x01';  // L
    payload += '\x80';  // base + 1
    payload += std::string(100, 'x');
    const std::string bytes =
        fec_test::RtpAround(kFecSsrc, static_cast<uint16_t>(g), 120, false, payload);
    RtpPacketReceived packet;
    packet.Parse(fec_test::Bytes(bytes), bytes.size());
    repair.push_back(packet);
  }
  std::vector<RtpPacketReceived> media;
  for (int i = 0; i < 2000; ++i) {
    const std::string bytes =
        fec_test::MediaPacket(kMediaSsrc, static_cast<uint16_t>(5000 + i), false, 200, 1);
    RtpPacketReceived packet;
    packet.Parse(fec_test::Bytes(bytes), bytes.size());
    media.push_back(packet);
  }
  fec_test::RecordingRecoveredPacketReceiver call;
  RSfecReceiver::Settings settings;
  settings.header_form = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rtc::ManualMonotonicClock clock(1000);
    auto receiver = std::make_unique<RSfecReceiver>(kFecSsrc, kMediaSsrc, &call, settings, &clock);
    for (const RtpPacketReceived& packet : repair) receiver->OnRtpPacket(packet);
    state.ResumeTiming();
    for (const RtpPacketReceived& packet : media) receiver->OnRtpPacket(packet);
    state.PauseTiming();
    state.counters["open_groups"] = static_cast<double>(receiver->coder().NumGroupsForTesting());
    receiver.reset();
    state.ResumeTiming();
    packets += static_cast<int64_t>(media.size());
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_RSfecReceiverMediaWithOpenGroups)->Arg(10)->Arg(100)->Arg(1000);

// RQ FEC media and repair packets, and an adversarial flood of new groups up
// to the 5,000-group limit.
void BM_RqFecReceiverPerPacket(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const bool flood = state.range(0) != 0;
  RtpHeaderExtensionMap map;
  map.Register<RtpFecExtension>(5);
  rtc::ManualMonotonicClock clock(1000);
  fec_test::RecordingRecoveredPacketReceiver call;
  RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, nullptr, &clock);
  uint16_t n = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RtpPacketToSend packet(&map);
    packet.SetSequenceNumber(n);
    packet.SetSsrc(kMediaSsrc);
    FecInfo info;
    info.fec_type = 1;
    info.group_id = flood ? n : static_cast<uint16_t>(n / 10);
    info.total_packets = 12;
    info.repair_packets = 2;
    info.index = flood ? 0 : static_cast<uint16_t>(n % 10);
    packet.SetExtension<RtpFecExtension>(info);
    packet.AllocatePayload(1100);
    RtpPacketReceived received(&map);
    received.Parse(packet.data(), packet.size());
    ++n;
    state.ResumeTiming();
    receiver.OnRtpPacket(received);
    ++packets;
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_RqFecReceiverPerPacket)->Arg(0)->Arg(1);

// A coder that rebuilds nothing: every decode attempt fails after the
// wrapper has filed the whole group.
class FailingRqCoder : public RqErasureCoder {
 public:
  int Encode(uint8_t* const*, int, int, int) override { return kRqAlgorithmFailed; }
  int Decode(uint8_t* const*, const uint8_t*, int, int, int, int, std::vector<int>*) override {
    return kRqAlgorithmFailed;
  }
};

// A peer's 1.2 MB of 29-byte repair packets in groups of range(0) packets
// with one media slot each, so every packet after the first could complete
// a group; range(1): 0 the switched-off coder, 1 a coder that always fails.
// The cost per packet stays flat as the groups grow.
void BM_RqFecReceiverLargeGroups(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const int total = static_cast<int>(state.range(0));
  FailingRqCoder failing;
  RtpHeaderExtensionMap map;
  map.Register<RtpFecExtension>(5);
  std::vector<RtpPacketReceived> input;
  size_t bytes = 0;
  for (uint16_t n = 0; bytes < 1200 * 1000; ++n) {
    RtpPacketToSend packet(&map);
    packet.SetSequenceNumber(n);
    packet.SetSsrc(kFecSsrc);
    FecInfo info;
    info.fec_type = 1;
    info.group_id = static_cast<uint16_t>(n / (total - 1));
    info.total_packets = static_cast<uint16_t>(total);
    info.repair_packets = static_cast<uint16_t>(total - 1);
    info.index = static_cast<uint16_t>(1 + n % (total - 1));
    packet.SetExtension<RtpFecExtension>(info);
    packet.AllocatePayload(1);
    RtpPacketReceived received(&map);
    received.Parse(packet.data(), packet.size());
    bytes += received.size();
    input.push_back(std::move(received));
  }
  state.counters["packet_bytes"] = static_cast<double>(input.front().size());
  int64_t packets = 0;
  for (auto _ : state) {
    rtc::ManualMonotonicClock clock(1000);
    fec_test::RecordingRecoveredPacketReceiver call;
    RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, state.range(1) ? &failing : nullptr,
                           &clock);
    for (const RtpPacketReceived& packet : input) receiver.OnRtpPacket(packet);
    packets += static_cast<int64_t>(input.size());
  }
  ReportPerPacket(state, packets);
}
BENCHMARK(BM_RqFecReceiverLargeGroups)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {64, 512, 2047}, 64, {0, 1}); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrtc
