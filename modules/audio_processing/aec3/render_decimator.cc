/*
 * Builds biquad cascades for the chosen factor at construction. Then, per block, it averages the
 * channels or takes channel 0, filters the result and keeps every factor-th sample.
 */
#include "modules/audio_processing/aec3/render_decimator.h"

#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Any factor other than 4 or 8 gets the factor-2 cascade; the constructor rejects such factors
// only after this has run.
std::vector<BiquadPoleZero> AntiAliasingSections(size_t factor) {
  if (factor == 4) {
    // Elliptic low-pass, 1800 Hz cut-off at 16 kHz.
    return {{{-0.0887384191f, 0.996054947f}, {0.759162247f, 0.238410652f}, 0.262506962f, false},
            {{0.622738302f, 0.782430172f}, {0.748921096f, 0.541015208f}, 0.262506962f, false},
            {{0.711076915f, 0.703114212f}, {0.748955369f, 0.639246166f}, 0.262506962f, false}};
  }
  if (factor == 8) {
    // Band-pass around 500 Hz: at 2 kHz only speech's fundamental region is kept.
    const BiquadPoleZero section{{1.f, 0.f}, {0.760181487f, 0.464235425f}, 0.103304781f, true};
    // Five copies of one section, so the cascade's response is that section's response raised to
    // the fifth power.
    return std::vector<BiquadPoleZero>(5, section);
  }
  // Factor 2: Butterworth-like low-pass, 3.5 kHz.
  const BiquadPoleZero section{{-1.f, 0.f}, {0.138332307f, 0.407431751f}, 0.227117971f, false};
  return std::vector<BiquadPoleZero>(3, section);
}

std::vector<BiquadPoleZero> NoiseReductionSections(size_t factor) {
  // Factor 8 has no high-pass section, so its cascade is empty.
  if (factor == 8)
    return {};
  // High-pass removing the low-frequency hum that would bias the correlation.
  return {{{1.f, 0.f}, {0.72712177f, 0.212969035f}, 0.757076383f, false}};
}

}  // namespace

RenderDecimator::RenderDecimator(size_t down_sampling_factor)
    : down_sampling_factor_(down_sampling_factor),
      anti_aliasing_filter_(AntiAliasingSections(down_sampling_factor)),
      noise_reduction_filter_(NoiseReductionSections(down_sampling_factor)) {
  RTC_CHECK(down_sampling_factor == 2 || down_sampling_factor == 4 || down_sampling_factor == 8);
}

void RenderDecimator::Decimate(rtc::ArrayView<const std::array<float, kBlockSize>> channels,
                               bool downmix, rtc::ArrayView<float> out) {
  RTC_CHECK(!channels.empty());
  // Each call yields exactly 64 / factor samples, e.g. 16 at factor 4.
  RTC_CHECK_EQ(out.size(), kBlockSize / down_sampling_factor_);
  std::array<float, kBlockSize> x = channels[0];
  if (downmix && channels.size() > 1) {
    for (size_t c = 1; c < channels.size(); ++c) {
      for (size_t i = 0; i < kBlockSize; ++i)
        x[i] += channels[c][i];
    }
    // Summing and then scaling gives the plain channel mean; with one channel or no downmix,
    // channel 0 passes unchanged.
    const float one_by_channels = 1.f / channels.size();
    for (float& v : x)
      v *= one_by_channels;
  }
  std::array<float, kBlockSize> filtered;
  anti_aliasing_filter_.Process(x, absl::MakeSpan(filtered));
  // The high-pass runs in place on the anti-aliased block.
  noise_reduction_filter_.Process(absl::MakeSpan(filtered));
  // Keeps samples 0, factor, 2·factor and so on; at factor 4 these are indices 0, 4, ..., 60.
  for (size_t j = 0, k = 0; j < out.size(); ++j, k += down_sampling_factor_)
    out[j] = filtered[k];
}

}  // namespace vrtc
