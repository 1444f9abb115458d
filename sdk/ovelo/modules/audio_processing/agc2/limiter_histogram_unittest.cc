// Region statistics reach the engine's histograms. Its own executable: the
// test installs the process-wide histogram store, which is never removed.
#include <map>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/interpolated_gain_curve.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr char kIdentityName[] = "VRTC.Audio.Agc2.FixedDigitalGainCurveRegion.Identity";
constexpr char kKneeName[] = "VRTC.Audio.Agc2.FixedDigitalGainCurveRegion.Knee";

TEST(OveloInterpolatedGainCurveHistogramTest, RegionStaysAreReportedInHundreds) {
  metrics::EnableForTesting();
  {
    InterpolatedGainCurve curve("Agc2");
    for (int i = 0; i < 250; ++i) curve.LookUpGainToApply(1000.0f);
    // Leaving the identity region reports its 250 look-ups as 2.
    curve.LookUpGainToApply(31000.0f);
    EXPECT_EQ(curve.get_stats().look_ups_identity_region, 250u);
    EXPECT_EQ(curve.get_stats().look_ups_knee_region, 1u);
    EXPECT_EQ((metrics::HistogramFactoryGetCounts(kIdentityName, 1, 10000, 50)->Samples()),
              (std::map<int, int>{{2, 1}}));
    for (int i = 0; i < 340; ++i) curve.LookUpGainToApply(31000.0f);
  }
  // The destructor reports the last stay: 340 look-ups after the change.
  EXPECT_EQ((metrics::HistogramFactoryGetCounts(kKneeName, 1, 10000, 50)->Samples()),
            (std::map<int, int>{{3, 1}}));
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
