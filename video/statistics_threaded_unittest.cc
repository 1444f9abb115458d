// The send statistics and the call statistics fed from the threads that
// feed them in a call, while the owner reads them.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "system_wrappers/include/clock.h"
#include "test/simulated_clock.h"
#include "test/wait_until.h"
#include "video/call_stats.h"
#include "video/send_statistics_proxy.h"

namespace vrtc {
namespace {

// Iterations per thread. The final check in the first test relies on it: each round sends three
// layers, so frames_encoded must end at 3 × kRounds.
constexpr int kRounds = 2000;

// Three threads use one proxy and one clock at once: an encoder-queue thread, an RTCP thread, and
// the test body acting as owner, which advances the clock, sets target rates and reads the stats.
TEST(SendStatisticsProxyThreadedTest, EncoderQueueRtcpThreadAndOwnerTogether) {
  test::SimulatedClock clock(100000);
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = {1, 2, 3};
  config.rtp.rtx.ssrcs = {11, 12, 13};
  config.rtp.payload_name = "VP8";
  SendStatisticsProxy proxy(&clock, config, VideoEncoderConfig::ContentType::kRealtimeVideo,
                            "Enabled-1,76800,30000");

  // Each round brings one incoming frame and three encoded images that share the timestamp 3000 ×
  // i. Shifting 320x180 by the layer index gives 320x180, 640x360 and 1280x720.
  std::thread encoder_queue([&] {
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP8;
    info.codecSpecific.VP8.temporalIdx = 0;
    for (int i = 0; i < kRounds; ++i) {
      proxy.OnIncomingFrame(1280, 720);
      for (int layer = 0; layer < 3; ++layer) {
        EncodedImage image;
        image._encodedWidth = static_cast<uint32_t>(320 << layer);
        image._encodedHeight = static_cast<uint32_t>(180 << layer);
        image.SetSpatialIndex(layer);
        image.SetTimestamp(static_cast<uint32_t>(3000 * i));
        image.qp_ = 25;
        proxy.OnSendEncodedImage(image, &info);
      }
      proxy.OnEncodedFrameTimeMeasured(5, 40);
      // On every 50th round: one drop, an implementation name ("libvpx" when i is a multiple of
      // 100, "hw" at 50, 150, ...), and a quality adaptation with i % 3 resolution reductions.
      if (i % 50 == 0) {
        proxy.OnFrameDropped(VideoStreamEncoderObserver::DropReason::kEncoderQueue);
        proxy.OnEncoderImplementationChanged(i % 100 == 0 ? "libvpx" : "hw");
        VideoStreamEncoderObserver::AdaptationSteps cpu;
        VideoStreamEncoderObserver::AdaptationSteps quality;
        quality.num_resolution_reductions = i % 3;
        proxy.OnAdaptationChanged(VideoStreamEncoderObserver::AdaptationReason::kQuality, cpu,
                                  quality);
      }
    }
  });
  // The SSRC cycles through 1, 2, 3 by i % 3. Data counters go to the media SSRC and to ssrc + 10,
  // which is the matching RTX SSRC 11, 12 or 13. The counters object accumulates, so every update
  // carries a growing total.
  std::thread rtcp([&] {
    StreamDataCounters counters;
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t ssrc = 1 + static_cast<uint32_t>(i % 3);
      RtcpStatistics statistics;
      statistics.extended_highest_sequence_number = static_cast<uint32_t>(i * 10);
      statistics.packets_lost = i / 10;
      proxy.StatisticsUpdated(statistics, ssrc);
      RtcpPacketTypeCounter packet_types;
      packet_types.nack_packets = static_cast<uint32_t>(i);
      proxy.RtcpPacketTypesCounterUpdated(ssrc, packet_types);
      counters.transmitted.Add(12, 1000, 0);
      proxy.DataCountersUpdated(counters, ssrc);
      proxy.DataCountersUpdated(counters, ssrc + 10);
      proxy.Notify(300000, 0, 0, 1000, ssrc);
      proxy.FrameCountUpdated(FrameCounts{1, i}, ssrc);
      proxy.SendSideDelayUpdated(10, 20, static_cast<uint64_t>(i), ssrc);
      proxy.OnMediaBytesSent(1000);
      proxy.OnRetransmissionBytesSent(100);
      proxy.OnFecBytesSent(50);
    }
  });
  // frames_encoded must never go backwards between reads while the encoder thread keeps adding to
  // it.
  uint32_t frames_seen = 0;
  for (int i = 0; i < kRounds; ++i) {
    clock.AdvanceMs(10);
    // Every seventh round sets the target rate to 0.
    proxy.OnSetEncoderTargetRate(i % 7 == 0 ? 0 : 500000, 450000, -1, -1, 0.9);
    const VideoSendStream::Stats stats = proxy.GetStats();
    EXPECT_GE(stats.frames_encoded, frames_seen);
    frames_seen = stats.frames_encoded;
    proxy.GetInputFrameRate();
    proxy.GetSendFrameRate();
  }
  // Both workers are joined before the final reads, so every round is counted.
  encoder_queue.join();
  rtcp.join();
  const VideoSendStream::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.frames_encoded, 3u * kRounds);
  // Only rounds with i % 3 == 1 report to SSRC 2. Any NACK count stored for it therefore leaves
  // remainder 1 when divided by 3; a value from another SSRC's round would not.
  EXPECT_EQ(stats.substreams.at(2).rtcp_packet_type_counts.nack_packets % 3, 1u);
}

// Counts the RTT callbacks atomically, because they arrive on whichever thread runs Process.
class CountingObserver : public CallStatsObserver {
 public:
  void OnRttUpdate(int64_t /*avg_rtt_ms*/, int64_t /*max_rtt_ms*/) override { ++updates; }
  std::atomic<int> updates{0};
};

// The RTCP thread reports RTT and loss, the network thread feeds 40000 sequence numbers, and the
// process thread calls Process until done. Meanwhile the owner advances the clock 5 ms per round
// and reads every accessor.
TEST(CallStatsThreadedTest, RtcpNetworkProcessAndOwnerThreadsTogether) {
  test::SimulatedClock clock(100000);
  CallStats stats(&clock, nullptr);
  CountingObserver observer;
  stats.RegisterStatsObserver(&observer);
  std::atomic<bool> done{false};
  std::thread rtcp([&] {
    for (int i = 0; i < kRounds; ++i) {
      stats.OnRttUpdate(20 + i % 50);
      stats.OnSendLossRateUpdate(100, i % 5);
    }
  });
  std::thread network([&] {
    // 20 × kRounds = 40000 stays below 65536, so the cast never wraps.
    for (int i = 0; i < 20 * kRounds; ++i) stats.OnReceivedSequenceNumber(static_cast<uint16_t>(i));
  });
  std::thread process([&] {
    while (!done.load()) stats.Process();
  });
  for (int i = 0; i < kRounds; ++i) {
    clock.AdvanceMs(5);
    stats.GetQosStats();
    stats.LastProcessedRtt();
    stats.ReceiveTraceText();
    stats.SendTraceText();
  }
  rtcp.join();
  network.join();
  // done is set only after the feeding threads have finished, so Process keeps running for all of
  // their work.
  done = true;
  process.join();
  // The reports of the threads may have aged out on the owner's clock.
  stats.OnRttUpdate(30);
  // The checks below rest on this pass, made after every other thread has stopped.
  stats.Process();
  EXPECT_GT(observer.updates.load(), 0);
  // Every reported RTT was 20 + i % 50 or the final 30, so the processed value cannot be below 20.
  EXPECT_GE(stats.LastProcessedRtt(), 20);
  stats.DeregisterStatsObserver(&observer);
}

// On a real process thread: the module leaves the thread while its observer
// list changes, and a new report wakes it for a pass.
TEST(CallStatsThreadedTest, ObserversChangeWhileAttachedToAProcessThread) {
  // This test uses a real process thread on the system clock. The module is registered before
  // Start and, at the end, removed only after Stop.
  std::unique_ptr<ProcessThread> thread = ProcessThread::Create("CallStatsTest");
  CallStats stats(Clock::SystemInstance(), thread.get());
  thread->RegisterModule(&stats, RTC_FROM_HERE);
  thread->Start();
  CountingObserver first;
  CountingObserver second;
  stats.RegisterStatsObserver(&first);
  stats.RegisterStatsObserver(&second);
  stats.OnRttUpdate(40);
  ASSERT_TRUE(
      test::WaitUntil([&] { return first.updates.load() > 0 && second.updates.load() > 0; }));
  // The second observer's count is recorded after it is deregistered. The next report must reach
  // the first observer and leave this count unchanged.
  stats.DeregisterStatsObserver(&second);
  const int second_updates = second.updates.load();
  stats.OnRttUpdate(40);
  const int first_updates = first.updates.load();
  ASSERT_TRUE(test::WaitUntil([&] { return first.updates.load() > first_updates; }));
  EXPECT_EQ(second.updates.load(), second_updates);
  // 40 is the only RTT this test reports.
  EXPECT_EQ(stats.LastProcessedRtt(), 40);
  stats.DeregisterStatsObserver(&first);
  // The order is the reverse of the setup: the thread stops calling Process before the module is
  // removed.
  thread->Stop();
  thread->DeRegisterModule(&stats);
}

}  // namespace
}  // namespace vrtc
