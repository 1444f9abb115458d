// Costs of the video receive path per packet: insertion with frame assembly,
// the NACK module with a full list, and the hostile sequences a peer can
// send, at each slot count the packet buffer can have (the cost must grow
// at most linearly with it).
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/packet_buffer.h"
#include "modules/video_coding/received_video_packet.h"
#include "modules/video_coding/test/video_packet_maker.h"
#include "rtc_base/logging.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace video_coding {
namespace {

class DiscardingSink : public OnAssembledFrameCallback {
 public:
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    benchmark::DoNotOptimize(frame->size());
    ++frames;
  }
  int64_t frames = 0;
};

class NullFeedback : public NackSender, public KeyFrameRequestSender {
 public:
  void SendNack(const std::vector<uint16_t>& seqs, bool) override { sent += seqs.size(); }
  void RequestKeyFrame() override {}
  size_t sent = 0;
};

// Building the packet record (payload copy included) and inserting it, with
// assembly, for 1200-byte packets, five per frame (a 30 fps frame at about
// 1.4 Mbps).
void BM_InsertAndAssemble(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedClock clock(1000);
  DiscardingSink sink;
  PacketBuffer buffer(&clock, 512, 2048, &sink);
  const VideoCodecType codec = static_cast<VideoCodecType>(state.range(0));
  constexpr int kPacketsPerFrame = 5;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    const int index = seq % kPacketsPerFrame;
    ReceivedVideoPacket packet =
        ::test::MakeVideoPacket(seq, timestamp, index == 0, index == kPacketsPerFrame - 1, codec,
                                VideoFrameType::kVideoFrameDelta, 1200);
    if (codec == kVideoCodecH264) ::test::AddH264Nalus(&packet, {1});
    buffer.InsertPacket(&packet);
    if (index == kPacketsPerFrame - 1) {
      buffer.ClearTo(seq);
      timestamp += 3000;
    }
    ++seq;
  }
  state.counters["frames"] = static_cast<double>(sink.frames);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertAndAssemble)->Arg(kVideoCodecVP8)->Arg(kVideoCodecH264);

// OnReceivedPacket with about 1000 entries in the NACK list: each packet
// walks the whole list.
void BM_NackOnReceivedPacketFullList(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedClock clock(1000);
  NullFeedback feedback;
  std::unique_ptr<NackModule> nack;
  uint16_t seq = 0;
  for (auto _ : state) {
    if (seq % 30000 == 0) {
      // A fresh module with 999 missing numbers; the clock does not move, so
      // they stay in the list unsent and every packet walks all of them.
      state.PauseTiming();
      nack = std::make_unique<NackModule>(&clock, &feedback, &feedback, -1);
      nack->OnReceivedPacket(0, true, false);
      nack->OnReceivedPacket(1000, false, false);
      seq = 1001;
      state.ResumeTiming();
    }
    nack->OnReceivedPacket(seq++, false, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NackOnReceivedPacketFullList);

// A peer's jumps of 1000 numbers per packet: each adds a thousand NACK
// entries and (after the list overflows) clears them again.
void BM_NackJumpsOf1000(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedClock clock(1000);
  NullFeedback feedback;
  NackModule nack(&clock, &feedback, &feedback, -1);
  uint16_t seq = 0;
  for (auto _ : state) {
    nack.OnReceivedPacket(seq, false, false);
    seq += 1001;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NackJumpsOf1000);

// An H.264 delta frame held behind a hole, walked again by every padding
// packet that reaches it. A hole more than 1000 numbers back is forgotten,
// so a held frame is at most about 1000 packets long.
void BM_HeldH264FrameRewalkedByPadding(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const size_t slots = static_cast<size_t>(state.range(0));
  ::test::SimulatedClock clock(1000);
  DiscardingSink sink;
  PacketBuffer buffer(&clock, slots, slots, &sink);
  ReceivedVideoPacket key = ::test::MakeVideoPacket(0, 0, true, true, kVideoCodecH264);
  ::test::AddH264Nalus(&key, {7, 8, 5});
  buffer.InsertPacket(&key);
  // 1 and 2 missing; the frame is 3 .. last.
  const uint16_t last = static_cast<uint16_t>(std::min<size_t>(slots - 14, 990));
  for (uint16_t seq = 3; seq <= last; ++seq) {
    ReceivedVideoPacket packet = ::test::MakeVideoPacket(seq, 3000, seq == 3, seq == last,
                                                         kVideoCodecH264);
    ::test::AddH264Nalus(&packet, {1});
    buffer.InsertPacket(&packet);
  }
  for (auto _ : state) buffer.PaddingReceived(2);
  if (sink.frames != 1) state.SkipWithError("the held frame came out");
  state.counters["frame_packets"] = last - 2;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeldH264FrameRewalkedByPadding)->Arg(512)->Arg(1024)->Arg(2048);

// A peer's jumps of 1000 numbers, each given up (as NACK does with a gap too
// long to list) before the packet showing it is inserted: the buffer keeps
// the span until that packet makes its numbers missing, then marks every one
// given up, and the IDR-only key frame behind them goes out at once.
void BM_GapsGivenUpAheadOfTheNewest(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedClock clock(1000);
  DiscardingSink sink;
  PacketBuffer buffer(&clock, 512, 2048, &sink);
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    buffer.PacketsGivenUp(static_cast<uint16_t>(seq + 1), static_cast<uint16_t>(seq + 1000));
    seq = static_cast<uint16_t>(seq + 1001);
    ReceivedVideoPacket packet = ::test::MakeVideoPacket(seq, timestamp, true, true,
                                                         kVideoCodecH264);
    ::test::AddH264Nalus(&packet, {5});
    packet.times_nacked = 0;
    buffer.InsertPacket(&packet);
    timestamp += 3000;
  }
  if (sink.frames != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a key frame was held");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GapsGivenUpAheadOfTheNewest);

// A span given up over every other number, each followed by a one-packet
// delta frame held behind the holes (a peer's every other packet lost): every
// number that stops being missing has the frame after it looked at again.
// The buffer keeps only the last 1000 numbers missing, so this is 500 walks
// that each look at a frame, the most one give-up can cost. The frames stay
// held (deltas behind holes), so every give-up repeats the walks.
void BM_SpanGivenUpOverInterleavedHeldFrames(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedClock clock(1000);
  DiscardingSink sink;
  PacketBuffer buffer(&clock, 2048, 2048, &sink);
  ReceivedVideoPacket key = ::test::MakeVideoPacket(0, 0, true, true, kVideoCodecH264);
  ::test::AddH264Nalus(&key, {7, 8, 5});
  buffer.InsertPacket(&key);
  constexpr uint16_t kLast = 2000;
  for (uint16_t seq = 2; seq <= kLast; seq += 2) {
    ReceivedVideoPacket packet = ::test::MakeVideoPacket(seq, 3000u * seq, true, true,
                                                         kVideoCodecH264);
    ::test::AddH264Nalus(&packet, {1});
    buffer.InsertPacket(&packet);
  }
  for (auto _ : state) buffer.PacketsGivenUp(1, kLast);
  if (sink.frames != 1) state.SkipWithError("a held delta frame came out");
  state.counters["frames_walked"] = 500;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpanGivenUpOverInterleavedHeldFrames);

// A frame of (slots - 16) packets whose last packet never comes, scanned
// again by every padding packet that reaches its start.
void BM_IncompleteFrameRescannedByPadding(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const size_t slots = static_cast<size_t>(state.range(0));
  ::test::SimulatedClock clock(1000);
  DiscardingSink sink;
  PacketBuffer buffer(&clock, slots, slots, &sink);
  const uint16_t last = static_cast<uint16_t>(slots - 14);
  for (uint16_t seq = 3; seq <= last; ++seq) {
    ReceivedVideoPacket packet = ::test::MakeVideoPacket(seq, 3000, seq == 3, false);
    buffer.InsertPacket(&packet);
  }
  for (auto _ : state) buffer.PaddingReceived(2);
  state.counters["frame_packets"] = last - 2;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncompleteFrameRescannedByPadding)->Arg(512)->Arg(1024)->Arg(2048);

// The packets of one frame arriving last first: nothing is complete until
// the first packet arrives, then the whole frame is walked once.
void BM_DescendingFragments(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const size_t slots = static_cast<size_t>(state.range(0));
  ::test::SimulatedClock clock(1000);
  DiscardingSink sink;
  PacketBuffer buffer(&clock, slots, slots, &sink);
  const uint16_t frame_packets = static_cast<uint16_t>(slots - 1);
  uint16_t base = 0;
  uint32_t timestamp = 0;
  uint16_t offset = frame_packets;
  for (auto _ : state) {
    --offset;
    ReceivedVideoPacket packet = ::test::MakeVideoPacket(
        static_cast<uint16_t>(base + offset), timestamp, offset == 0,
        offset == frame_packets - 1, kVideoCodecH264);
    ::test::AddH264Nalus(&packet, {1});
    buffer.InsertPacket(&packet);
    if (offset == 0) {
      base = static_cast<uint16_t>(base + frame_packets);
      buffer.ClearTo(static_cast<uint16_t>(base - 1));
      timestamp += 3000;
      offset = frame_packets;
    }
  }
  state.counters["frames"] = static_cast<double>(sink.frames);
  state.counters["slot_bytes"] = static_cast<double>(
      slots * (sizeof(ReceivedVideoPacket) + 8 /* slot info */));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DescendingFragments)->Arg(512)->Arg(1024)->Arg(2048);

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
