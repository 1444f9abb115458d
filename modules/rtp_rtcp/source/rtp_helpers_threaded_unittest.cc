// The DTMF queue and the source tracker are fed and read from different
// threads; run both ways at once (also under ThreadSanitizer, label
// "threaded").
#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/dtmf_queue.h"
#include "modules/rtp_rtcp/source/source_tracker.h"

namespace vrtc {
namespace {

TEST(RtpHelpersThreadedTest, DtmfQueueLosesNothingAcrossThreads) {
  DtmfQueue queue;
  constexpr int kEvents = 2000;
  std::atomic<int> added{0};
  std::thread producer([&] {
    for (int i = 0; i < kEvents;) {
      if (queue.Add({100, 126, static_cast<uint8_t>(i % 16), 0})) {
        ++i;
        added.fetch_add(1);
      } else {
        std::this_thread::yield();
      }
    }
  });
  int taken = 0;
  int expected_key = 0;
  DtmfEvent event;
  // Bounded: the producer adds exactly kEvents and never blocks for long.
  while (taken < kEvents) {
    if (queue.Next(&event)) {
      ASSERT_EQ(event.key, expected_key % 16);  // oldest first
      ++expected_key;
      ++taken;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_EQ(added.load(), kEvents);
  EXPECT_FALSE(queue.Pending());
}

TEST(RtpHelpersThreadedTest, SourceTrackerFedAndReadConcurrently) {
  SourceTracker tracker(Clock::SystemInstance());
  std::atomic<bool> done{false};
  std::thread deliverer([&] {
    for (uint32_t i = 0; i < 3000; ++i) {
      tracker.OnFrameDelivered(RtpPacketInfos(
          {RtpPacketInfo(i % 7, {100 + i % 5}, i, absl::nullopt, absl::nullopt, 0)}));
    }
    done = true;
  });
  size_t max_seen = 0;
  while (!done) max_seen = std::max(max_seen, tracker.GetSources().size());
  deliverer.join();
  EXPECT_LE(max_seen, 12u);
  EXPECT_EQ(tracker.GetSources().size(), 12u);  // 7 SSRCs and 5 CSRCs
}

}  // namespace
}  // namespace vrtc
