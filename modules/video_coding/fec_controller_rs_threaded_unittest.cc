// The controller's operations from the threads that call them in a call:
// rate updates on one, network statistics, padding notices and limits on
// others, with the protection callback outside the lock.
#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "modules/video_coding/fec_controller_rs.h"

namespace vrtc {
namespace {

class CountingProtection : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key,
                        uint32_t* video, uint32_t*, uint32_t* fec) override {
    // Published rates never exceed the padding cap and the table maximum.
    if (delta->fec_rate < 0 || delta->fec_rate > 1020 || key->fec_rate > 2040) ++bad;
    *video = 1000000;
    *fec = 100000;
    ++calls;
    return 0;
  }
  std::atomic<int> calls{0};
  std::atomic<int> bad{0};
};

TEST(FecControllerRSThreadedTest, ConcurrentCallers) {
  rtp_test::SimulatedClock clock(100000);
  CountingProtection protection;
  for (int mode : {0, 2}) {
    FecControllerRS::Settings settings;
    settings.optimize_mode = mode;
    FecControllerRS fec(&clock, &protection, settings);
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    others.emplace_back([&] {
      for (int i = 0; !stop; ++i) fec.UpdateNetworkStats(20 + i % 300, static_cast<uint8_t>(i));
    });
    others.emplace_back([&] {
      while (!stop) {
        clock.AdvanceMs(7);
        fec.OnGetPadding();
      }
    });
    others.emplace_back([&] {
      for (int i = 0; !stop; ++i) {
        fec.UpdateRedundancyRate(static_cast<float>(50 + i % 100));
        fec.SetEncodingData(640, 480, 1, 1200);
      }
    });
    std::vector<bool> mask(64, false);
    for (size_t i = 0; i < mask.size(); i += 5) mask[i] = true;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t media = fec.UpdateFecRates(2000000, 30, static_cast<uint8_t>(i % 200), mask,
                                                40 + i % 250);
      ASSERT_LE(media, 2000000u);
      ASSERT_GE(media, 300000u);  // the overhead never takes more than 85 %
    }
    stop = true;
    for (std::thread& t : others) t.join();
    EXPECT_EQ(fec.max_payload_size(), 1200u);
  }
  EXPECT_EQ(protection.calls.load(), 6000);
  EXPECT_EQ(protection.bad.load(), 0);
}

}  // namespace
}  // namespace vrtc
