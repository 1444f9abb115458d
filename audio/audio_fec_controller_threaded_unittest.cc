// The RTP sender's reports and the peer's burst-loss reports arrive on their
// own threads while the worker queue runs the decision.
#include <atomic>
#include <thread>
#include <vector>

#include "audio/audio_fec_controller.h"
#include "gtest/gtest.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

// Two threads send observer calls and burst-loss reports without pause while the main thread runs
// 20000 updates. After each update it checks that the encoder stays within 16000..64000 and the
// real param within 0..500, the optimize-level-3 cap. Reports with before < after are among them
// and get dropped.
TEST(AudioFecControllerThreadedTest, ReportsFromOtherThreadsWhileDeciding) {
  rtc::ManualMonotonicClock clock(1000000);
  AudioFecController fec(/*optimize_level=*/3, /*burst_loss_fec=*/true, &clock);
  fec.SetBitrateConstraints(16000, 64000);
  std::atomic<bool> done{false};
  std::thread rtp_sender([&] {
    for (int i = 0; !done.load(); ++i) {
      fec.OnActiveNackLevelChanged(i % 4);
      fec.OnLossAndRttUpdate(40 + i % 400, static_cast<uint8_t>(i % 80));
    }
  });
  std::thread rtcp([&] {
    for (uint16_t i = 0; !done.load(); ++i) {
      rtcp::BurstLossLengthEstimate report;
      report.burst_loss_length_before_recovery = static_cast<uint8_t>(i % 5);
      report.burst_loss_length_after_recovery = static_cast<uint8_t>(i % 3);
      report.report_id = i;
      fec.OnBurstLossLength(report);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    clock.AdvanceMs(20);
    fec.SetNetworkQuality(100000, 60, static_cast<uint8_t>(i % 60));
    fec.UpdateFecAllocation(1000, 50000);
    // Both bounds hold because the split clamps the encoder to the constraints on both of its
    // paths.
    ASSERT_GE(fec.GetEncoderBitrate(), 16000u);
    ASSERT_LE(fec.GetEncoderBitrate(), 64000u);
    ASSERT_GE(fec.GetRealFecParam(), 0);
    ASSERT_LE(fec.GetRealFecParam(), AudioFecController::kOptimizedMaxRealFecParam);
  }
  // Set only after the loop, so the threads keep reporting throughout; the joins follow.
  done.store(true);
  rtp_sender.join();
  rtcp.join();
}

}  // namespace
}  // namespace vrtc
