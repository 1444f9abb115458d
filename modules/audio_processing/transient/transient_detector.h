// vrtc::TransientDetector: how likely a chunk holds a transient (a key
// click), from how far the values of each leaf of a three-level wavelet
// packet decomposition jump above their moving moments over the last 30 ms.
//
//   vrtc::TransientDetector detector(16000);
//   float likelihood = detector.Detect(chunk, 160, nullptr, 0);   // 0..1
#ifndef MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_DETECTOR_H_

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "modules/audio_processing/transient/moving_moments.h"
#include "modules/audio_processing/transient/wpd_tree.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class TransientDetector {
 public:
  static constexpr int kLevels = 3;
  static constexpr size_t kLeaves = 1 << kLevels;

  // `sample_rate_hz`: 8000, 16000, 32000 or 48000 (fatal check).
  explicit TransientDetector(int sample_rate_hz);
  ~TransientDetector();

  // A likelihood in [0, 1] (the largest of the last three chunks', so a
  // transient lasts 30 ms), or -1 when `data_length` is not the chunk's.
  // With a reference signal the result is weighted by how much louder the
  // reference is than its own running energy.
  float Detect(const float* data, size_t data_length, const float* reference_data,
               size_t reference_length);

  bool using_reference() const { return using_reference_; }

 private:
  float ReferenceDetectionValue(const float* data, size_t length);

  const size_t samples_per_chunk_;
  const size_t samples_per_transient_leaf_;
  std::unique_ptr<WaveletPacketTree> wpd_tree_;
  std::vector<std::unique_ptr<MovingMoments>> moving_moments_;
  std::vector<float> first_moments_;
  std::vector<float> second_moments_;
  float last_first_moment_[kLeaves] = {};
  float last_second_moment_[kLeaves] = {};
  // The last three results, oldest first.
  std::array<float, 3> previous_results_ = {};
  int chunks_at_startup_left_to_delete_;
  float reference_energy_ = 1.f;
  bool using_reference_ = false;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_DETECTOR_H_
