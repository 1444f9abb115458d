// The proxy's feeds arrive on several threads (frame buffer, decoding,
// rendering, RTCP, the call's statistics) while the stream reads its
// statistics: run them together and check the counts add up. ThreadSanitizer
// runs this in CI.
#include <atomic>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "test/simulated_clock.h"
#include "video/receive_statistics_proxy.h"

namespace vrtc {
namespace {

TEST(ReceiveStatisticsProxyThreadedTest, FeedsFromSeveralThreadsWhileStatsAreRead) {
  constexpr int kFrames = 2000;
  test::SimulatedClock clock(1000000);
  VideoReceiveStream::Config config(nullptr);
  config.rtp.remote_ssrc = 9;
  ReceiveStatisticsProxy proxy(&config, &clock);
  const VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(I420Buffer::Create(320, 180))
                               .set_timestamp_ms(0)
                               .Build();
  std::atomic<bool> done{false};
  std::vector<std::thread> feeds;
  feeds.emplace_back([&] {  // frame buffer
    for (int i = 0; i < kFrames; ++i) {
      proxy.OnCompleteFrame(i % 30 == 0, 1000, 0);
      proxy.OnFrameBufferTimingsUpdated(5, 40, 50, 30, 0, 10, 2);
    }
  });
  feeds.emplace_back([&] {  // decoding queue
    for (int i = 0; i < kFrames; ++i) {
      proxy.OnPreDecode(kVideoCodecVP8, 40);
      proxy.OnDecodedFrame(frame, 40, 3, 0);
    }
  });
  feeds.emplace_back([&] {  // render hand-off
    for (int i = 0; i < kFrames; ++i) {
      proxy.OnRenderedFrame(frame);
      proxy.OnSyncOffsetUpdated(i % 50, 90.0);
      clock.AdvanceMs(1);
    }
  });
  feeds.emplace_back([&] {  // RTCP and the call's statistics
    RtcpPacketTypeCounter counter;
    for (int i = 0; i < kFrames; ++i) {
      counter.nack_packets = static_cast<uint32_t>(i);
      proxy.RtcpPacketTypesCounterUpdated(9, counter);
      proxy.OnRttUpdate(i % 200, 0);
      proxy.OnDroppedFrames(1, i % 3);
    }
  });
  std::thread reader([&] {  // the stream's own queue
    while (!done.load()) {
      proxy.SampleIntervalAverages(clock.NowMs());
      const VideoReceiveStream::Stats stats = proxy.GetStats();
      EXPECT_LE(stats.frames_decoded, static_cast<uint32_t>(kFrames));
      proxy.ResetFrameDropCounters();
    }
  });
  for (std::thread& feed : feeds) feed.join();
  done = true;
  reader.join();

  const VideoReceiveStream::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.frames_decoded, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(stats.frames_rendered, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(stats.key_frames + stats.delta_frames, kFrames);
  EXPECT_EQ(stats.frames_dropped, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(stats.qp_sum, absl::optional<uint64_t>(40u * kFrames));
  EXPECT_EQ(stats.nack_packets, static_cast<uint32_t>(kFrames - 1));
}

}  // namespace
}  // namespace vrtc
