// The controller used from the sender's bitrate-update, encoded-frame and
// configuration paths at once, and a protection callback that takes its own
// lock and calls back into the controller (run under ThreadSanitizer).
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/video/video_frame_type.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/video_coding/fec_controller_default.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

constexpr int kRounds = 2000;

class LockingCallback : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key,
                        uint32_t* video_bps, uint32_t* nack_bps, uint32_t* fec_bps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Called without the controller's lock held: calling back in is safe.
    controller->OnGetPadding();
    if (delta->fec_rate < 0 || delta->fec_rate > 255 || key->fec_rate < 0 || key->fec_rate > 255) {
      ++out_of_range;
    }
    *video_bps = 900000;
    *nack_bps = 50000;
    *fec_bps = 50000;
    return 0;
  }
  FecController* controller = nullptr;
  std::atomic<int> out_of_range{0};

 private:
  std::mutex mutex_;
};

TEST(FecControllerDefaultThreadedTest, ConcurrentPathsKeepRatesInRange) {
  ::test::SimulatedClock clock(100000);
  FecControllerDefault fec(&clock);
  LockingCallback callback;
  callback.controller = &fec;
  fec.SetProtectionCallback(&callback);
  fec.SetProtectionMethod(true, true);

  std::atomic<uint32_t> smallest_return{UINT32_MAX};
  std::thread bitrate([&] {
    for (int i = 0; i < kRounds; ++i) {
      clock.AdvanceMs(5);
      const uint32_t media = fec.UpdateFecRates(1000000, 30, static_cast<uint8_t>(i % 120), {}, 10 + i % 90);
      uint32_t seen = smallest_return.load();
      while (media < seen && !smallest_return.compare_exchange_weak(seen, media)) {
      }
    }
  });
  std::thread frames([&] {
    for (int i = 0; i < kRounds; ++i) {
      fec.UpdateWithEncodedData(1000 + i % 5000, static_cast<int>(i % 30 == 0 ? VideoFrameType::kVideoFrameKey
                                                                               : VideoFrameType::kVideoFrameDelta));
      fec.OnGetPadding();
    }
  });
  std::thread configuration([&] {
    for (int i = 0; i < kRounds; ++i) {
      fec.SetEncodingData(320 + i % 960, 240 + i % 480, 1 + i % 3, 1200);
      fec.SetProtectionMethod(i % 3 != 0, i % 2 == 0);
      fec.UpdateRedundancyRate(static_cast<float>(50 + i % 60));
    }
  });
  bitrate.join();
  frames.join();
  configuration.join();
  EXPECT_EQ(callback.out_of_range.load(), 0);
  // 10 % overhead at most (0.1 in float leaves 899999).
  EXPECT_GE(smallest_return.load(), 899999u);
}

}  // namespace
}  // namespace vrtc
