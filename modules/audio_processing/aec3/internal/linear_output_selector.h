// Picks, per capture block, which adaptive filter's error signal is the
// linear output (refined, or coarse when it clearly does better), and
// crossfades over 30 samples when the choice changes so the switch makes no
// click. Both libraries use it (the engine in its own namespace, see
// rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_LINEAR_OUTPUT_SELECTOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_LINEAR_OUTPUT_SELECTOR_H_

#include <array>

#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace aec3_internal {

constexpr size_t kLinearOutputCrossfadeSamples = 30;

// True for the refined filter's output.
inline bool ChooseRefinedOutput(const SubtractorResult& r, bool use_coarse_output) {
  if (!use_coarse_output)
    return true;
  const float limit2 = 60.f * 60.f * kBlockSize;
  const bool coarse_better = r.e2_coarse < 0.9f * r.e2_refined &&
                             r.y2 > 30.f * 30.f * kBlockSize &&
                             (r.s2_refined > limit2 || r.s2_coarse > limit2);
  const bool refined_amplifies = r.e2_refined > r.e2_coarse && r.e2_refined > r.y2;
  return !(coarse_better || refined_amplifies);
}

// The chosen error signal; its first 30 samples fade in from the other
// filter's error when `refined` differs from `last_refined`.
inline void FormLinearOutput(const SubtractorResult& r, bool refined, bool last_refined,
                             std::array<float, kBlockSize>* e) {
  const std::array<float, kBlockSize>& chosen = refined ? r.e_refined : r.e_coarse;
  *e = chosen;
  if (refined == last_refined)
    return;
  const std::array<float, kBlockSize>& old = refined ? r.e_coarse : r.e_refined;
  for (size_t k = 0; k < kLinearOutputCrossfadeSamples; ++k) {
    const float a = static_cast<float>(k + 1) / (kLinearOutputCrossfadeSamples + 1);
    (*e)[k] = a * chosen[k] + (1.f - a) * old[k];
  }
}

}  // namespace aec3_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_LINEAR_OUTPUT_SELECTOR_H_
