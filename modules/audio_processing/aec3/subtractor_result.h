// What the echo canceller's linear stage produced for one capture channel
// and block: the two filters' echo estimates, the capture minus each, their
// spectra and energies. The echo state and the filter gains read it.
//
//   std::vector<vrtc::SubtractorResult> results(num_capture_channels);
//   subtractor.Process(..., &results);
//   bool refined_good = results[0].e2_refined < 0.5f * results[0].y2;
#ifndef MODULES_AUDIO_PROCESSING_AEC3_SUBTRACTOR_RESULT_H_
#define MODULES_AUDIO_PROCESSING_AEC3_SUBTRACTOR_RESULT_H_

#include <array>

#include "modules/audio_processing/aec3/block_fft.h"
#include "rtc_base/system/library_namespace.h"

// Both shared libraries use this record, each in its own namespace
// (rtc_base/system/library_namespace.h).
namespace NORVANE_NAMESPACE(vrtc) {

struct SubtractorResult {
  std::array<float, kBlockSize> s_refined;
  std::array<float, kBlockSize> s_coarse;
  std::array<float, kBlockSize> e_refined;
  std::array<float, kBlockSize> e_coarse;
  ComplexSpectrum E_refined;
  std::array<float, kFftLengthBy2Plus1> E2_refined;
  std::array<float, kFftLengthBy2Plus1> E2_coarse;
  float s2_refined = 0.f;
  float s2_coarse = 0.f;
  float e2_refined = 0.f;
  float e2_coarse = 0.f;
  float y2 = 0.f;
  float s_refined_max_abs = 0.f;
  float s_coarse_max_abs = 0.f;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_SUBTRACTOR_RESULT_H_
