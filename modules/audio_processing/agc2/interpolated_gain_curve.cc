/*
 * Maps an input level to a limiter gain using three parallel tables of breakpoints, slopes and
 * offsets, and records on every look-up which region the level falls in. UpdateStats counts
 * look-ups per region and measures the current run of same-region look-ups. When the region
 * changes, or the object is destroyed, LogRegionStats sends the finished run to that region's
 * histogram, which may be null.
 */
#include "modules/audio_processing/agc2/interpolated_gain_curve.h"

#include <algorithm>
#include <iterator>

#include "system_wrappers/include/metrics.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// A counts histogram from 1 to 10000 in 50 buckets, named by prefix and region.
MetricsHistogram* RegionHistogram(const std::string& prefix, const char* region) {
  return GetCountsHistogram("VRTC.Audio." + prefix + ".FixedDigitalGainCurveRegion." + region, 1,
                            10000, 50);
}

}  // namespace

// Ascending breakpoints: the first equals the knee start, index 21 the knee end, and the last lies
// below the saturation threshold.
const std::array<float, kInterpolatedGainCurveTotalPoints>
    InterpolatedGainCurve::approximation_params_x_ = {
        {30057.2969f, 30148.9863f, 30240.6758f, 30424.0527f, 30607.4297f, 30790.8066f,
         30974.1836f, 31157.5605f, 31340.9395f, 31524.3164f, 31707.6934f, 31891.0703f,
         32074.4473f, 32257.8242f, 32441.2012f, 32624.5801f, 32807.957f,  32991.332f,
         33174.7109f, 33358.0898f, 33541.4648f, 33724.8438f, 33819.5352f, 34009.5391f,
         34200.0586f, 34389.8164f, 34674.4883f, 35054.375f,  35434.8633f, 35814.8164f,
         36195.168f,  36575.0312f}};

const std::array<float, kInterpolatedGainCurveTotalPoints>
    InterpolatedGainCurve::approximation_params_m_ = {
        {-3.51523568e-07f, -1.05025163e-06f, -2.08521374e-06f, -3.44300474e-06f,
         -4.77384947e-06f, -6.07737593e-06f, -7.35325784e-06f, -8.60121963e-06f,
         -9.82101301e-06f, -1.10124338e-05f, -1.21753264e-05f, -1.33095691e-05f,
         -1.44150754e-05f, -1.54917925e-05f, -1.65397068e-05f, -1.75588284e-05f,
         -1.85491845e-05f, -1.95108678e-05f, -2.04439802e-05f, -2.13486273e-05f,
         -2.22249691e-05f, -2.26537468e-05f, -2.24257092e-05f, -2.22012204e-05f,
         -2.19802096e-05f, -2.1762602e-05f,  -2.13373169e-05f, -2.09248192e-05f,
         -2.0524596e-05f,  -2.01361545e-05f, -1.97590307e-05f, -1.9392779e-05f}};

const std::array<float, kInterpolatedGainCurveTotalPoints>
    InterpolatedGainCurve::approximation_params_q_ = {
        {1.01056588f, 1.03163183f, 1.06292975f, 1.10423923f, 1.14497304f, 1.18510962f,
         1.22462904f, 1.26351249f, 1.30174196f, 1.33930063f, 1.37617326f, 1.41234553f,
         1.44780397f, 1.48253655f, 1.51653218f, 1.54978061f, 1.58227217f, 1.61399937f,
         1.64495504f, 1.67513239f, 1.70452619f, 1.71898663f, 1.7112745f,  1.70363975f,
         1.69608116f, 1.68859768f, 1.67385113f, 1.65939128f, 1.64520943f, 1.63129747f,
         1.61764741f, 1.60425174f}};

InterpolatedGainCurve::InterpolatedGainCurve(const std::string& histogram_name_prefix)
    : identity_histogram_(RegionHistogram(histogram_name_prefix, "Identity")),
      knee_histogram_(RegionHistogram(histogram_name_prefix, "Knee")),
      limiter_histogram_(RegionHistogram(histogram_name_prefix, "Limiter")),
      saturation_histogram_(RegionHistogram(histogram_name_prefix, "Saturation")) {}

InterpolatedGainCurve::~InterpolatedGainCurve() {
  if (stats_.available)
    LogRegionStats();
}

void InterpolatedGainCurve::LogRegionStats() const {
  MetricsHistogram* histogram = nullptr;
  switch (stats_.region) {
    case GainCurveRegion::kIdentity:
      histogram = identity_histogram_;
      break;
    case GainCurveRegion::kKnee:
      histogram = knee_histogram_;
      break;
    case GainCurveRegion::kLimiter:
      histogram = limiter_histogram_;
      break;
    case GainCurveRegion::kSaturation:
      histogram = saturation_histogram_;
      break;
  }
  // Integer division means a run of 250 look-ups logs 2, and any run under 100 logs 0.
  if (histogram)
    histogram->Add(static_cast<int>(stats_.region_duration_frames / 100));
}

void InterpolatedGainCurve::UpdateStats(float input_level) {
  stats_.available = true;
  GainCurveRegion region;
  // A level exactly at the first point counts as knee here, although the look-up still returns 1
  // for it.
  if (input_level < approximation_params_x_[0]) {
    stats_.look_ups_identity_region++;
    region = GainCurveRegion::kIdentity;
  } else if (input_level < approximation_params_x_[kInterpolatedGainCurveKneePoints - 1]) {
    stats_.look_ups_knee_region++;
    region = GainCurveRegion::kKnee;
  } else if (input_level < kLimiterMaxInputLevelLinear) {
    stats_.look_ups_limiter_region++;
    region = GainCurveRegion::kLimiter;
  } else {
    stats_.look_ups_saturation_region++;
    region = GainCurveRegion::kSaturation;
  }

  // The first run starts in the default identity region at 0 and counts all its look-ups. A later
  // run starts at 0 on the look-up that enters it, so n look-ups in it count n - 1.
  if (region == stats_.region) {
    ++stats_.region_duration_frames;
  } else {
    // Logged before the reset, so the histogram gets the run just ended. Leaving the default
    // region without any identity look-up logs a 0 to identity.
    LogRegionStats();
    stats_.region_duration_frames = 0;
    stats_.region = region;
  }
}

float InterpolatedGainCurve::LookUpGainToApply(float input_level) {
  UpdateStats(input_level);

  if (input_level <= approximation_params_x_[0])
    return 1.0f;
  // Saturation: the gain brings the output to exactly full scale, e.g. 40000 gets 0.8192.
  if (input_level >= kLimiterMaxInputLevelLinear)
    return 32768.0f / input_level;

  // The first point at or above the level; the piece below it applies.
  const auto it = std::lower_bound(approximation_params_x_.begin(),
                                   approximation_params_x_.end(), input_level);
  // Index 0 cannot be found because the level is above x[0]. For example, 31000 finds x[8] and
  // uses piece 7, and a level above x[31] finds the end and uses piece 31.
  const size_t index = static_cast<size_t>(std::distance(approximation_params_x_.begin(), it)) - 1;
  return approximation_params_m_[index] * input_level + approximation_params_q_[index];
}

}  // namespace vrtc
