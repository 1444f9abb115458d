// vrtc::ovelo::FilterConvergenceAnalyzer: judges from the linear stage's
// output whether the echo canceller's filters have converged or diverged,
// per capture channel and over all of them.
//
// Besides the SDK's strict tests it reports a relaxed coarse test (error
// below a fifth of the capture at a lower capture level), which lets the
// echo state trust the coarse filter earlier in a call.
//
//   vrtc::ovelo::FilterConvergenceAnalyzer analyzer(num_capture_channels);
//   bool any_converged, any_coarse_converged, all_diverged;
//   analyzer.Update(subtractor_results, &any_converged, &any_coarse_converged,
//                   &all_diverged);
//   if (echo_path_changed) analyzer.OnEchoPathChange();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_FILTER_CONVERGENCE_ANALYZER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_FILTER_CONVERGENCE_ANALYZER_H_

#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/subtractor_result.h"
#include "rtc_base/array_view.h"

namespace vrtc {
namespace ovelo {

class FilterConvergenceAnalyzer {
 public:
  explicit FilterConvergenceAnalyzer(size_t num_capture_channels);

  // `outputs`: one per capture channel. With no channel, nothing is
  // converged and everything counts as diverged.
  void Update(rtc::ArrayView<const SubtractorResult> outputs, bool* any_filter_converged,
              bool* any_coarse_filter_converged, bool* all_filters_diverged);
  void OnEchoPathChange();

  const std::vector<bool>& filters_converged() const { return filters_converged_; }

 private:
  std::vector<bool> filters_converged_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_FILTER_CONVERGENCE_ANALYZER_H_
