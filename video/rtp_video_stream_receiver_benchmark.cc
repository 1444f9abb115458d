// Cost of the RTP video stream receiver: a packet of a 720p30 VP8 stream up
// to its complete frame, the receiver's share of RTCP intake beyond its
// RTP/RTCP module, and adversarial input (arbitrary RTP and RTCP) whose cost
// must stay linear in its size.
#include <stdint.h>

#include <memory>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"
#include "video/test/rtp_video_stream_receiver_fuzz_target.h"
#include "video/test/rtp_video_stream_receiver_test_helpers.h"

namespace vrtc {
namespace {

constexpr int kPacketsPerFrame = 6;  // 1.5 Mbit/s at 30 fps in ~1 kB packets
constexpr size_t kPacketPayload = 1000;

std::vector<RtpPacketReceived> Vp8Stream(::test::ReceiverHarness* harness, int frames) {
  std::vector<RtpPacketReceived> packets;
  uint16_t seq = 0;
  for (int frame = 0; frame < frames; ++frame) {
    for (int p = 0; p < kPacketsPerFrame; ++p) {
      std::vector<uint8_t> payload =
          ::test::ReceiverHarness::Vp8Payload(frame == 0, kPacketPayload);
      if (p > 0) {
        payload[0] = 0x00;  // continuation of partition 0
        payload[1] = 0x51;
      }
      packets.push_back(harness->Packet(::test::kVp8PayloadType, seq++,
                                        static_cast<uint32_t>(frame) * 3000,
                                        p == kPacketsPerFrame - 1, payload));
    }
  }
  return packets;
}

void BM_OnRtpPacketToCompleteFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::ReceiverHarness::Options options;
  options.nack_history_ms = 1000;
  ::test::ReceiverHarness harness(options);
  harness.frames.record = false;
  harness.receiver->StartReceive();
  const std::vector<RtpPacketReceived> packets = Vp8Stream(&harness, 300);
  size_t next = 0;
  uint16_t seq_offset = 0;
  uint32_t ts_offset = 0;
  for (auto _ : state) {
    RtpPacketReceived packet = packets[next];
    packet.SetSequenceNumber(static_cast<uint16_t>(packet.SequenceNumber() + seq_offset));
    packet.SetTimestamp(packet.Timestamp() + ts_offset);
    harness.receiver->OnRtpPacket(packet);
    if (packet.Marker()) {
      // As the decode path does after each frame.
      harness.receiver->FrameDecoded(harness.frames.last_picture_id);
      harness.clock.AdvanceMs(33);
    }
    if (++next == packets.size()) {
      next = 0;
      seq_offset = static_cast<uint16_t>(seq_offset + packets.size());
      ts_offset += 300 * 3000;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frames"] = static_cast<double>(harness.frames.count);
}
BENCHMARK(BM_OnRtpPacketToCompleteFrame);

std::vector<uint8_t> ReceiverReport(uint64_t ntp) {
  rtcp::SenderReport report;
  report.SetSenderSsrc(::test::kRemoteSsrc);
  report.SetNtp(ntp);
  report.SetRtpTimestamp(1234);
  std::vector<uint8_t> bytes;
  report.Build(rtcp::RtcpPacket::kMaxBuildSize, [&](absl::Span<const uint8_t> packet) {
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  });
  return bytes;
}

// state.range(0): 1 through the receiver, 0 straight into its module.
void BM_RtcpIntake(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::ReceiverHarness::Options options;
  options.nack_history_ms = 1000;
  ::test::ReceiverHarness harness(options);
  ::test::FrameBufferFeedRecorder feed;
  harness.receiver->SetFrameBuffer(&feed);
  harness.receiver->StartReceive();
  const bool through_receiver = state.range(0) == 1;
  for (auto _ : state) {
    const std::vector<uint8_t> sr = ReceiverReport(harness.clock.NowNtp());
    if (through_receiver) {
      harness.receiver->DeliverRtcp(sr.data(), sr.size());
    } else {
      harness.receiver->rtp_rtcp()->IncomingRtcpPacket(sr.data(), sr.size());
    }
    harness.clock.AdvanceMs(20);
    if (feed.rtts.size() > 1000) feed.rtts.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtcpIntake)->Arg(0)->Arg(1);

// Arbitrary input of growing size: the time per byte must stay flat.
void BM_AdversarialInput(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::mt19937 random(124);
  std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  bytes[0] = 0x0f;  // every feature on
  for (auto _ : state) {
    benchmark::DoNotOptimize(::test::RunRtpVideoStreamReceiver(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AdversarialInput)->Apply([](benchmark::internal::Benchmark* b) {
  ::test::AddSweepArgs(b, {16 << 10, 256 << 10, 4 << 20}, 16 << 10);
});

}  // namespace
}  // namespace vrtc
