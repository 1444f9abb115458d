// A fixed-size ring of speech probabilities with a running sum, addressed by
// age (0 is the newest). The pitch-based detector takes its prior from the
// mean of the ring after clearing short bursts of high probability.
//
//   auto ring = vrtc::PosteriorRing::Create(500);
//   ring->Insert(0.7);
//   ring->RemoveTransient(7, 0.2);
//   double prior = ring->Mean();
#ifndef MODULES_AUDIO_PROCESSING_VAD_POSTERIOR_RING_H_
#define MODULES_AUDIO_PROCESSING_VAD_POSTERIOR_RING_H_

#include <memory>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class PosteriorRing {
 public:
  // Null unless `buffer_size` > 0.
  static std::unique_ptr<PosteriorRing> Create(int buffer_size);

  void Insert(double value);
  // sum / size when full, sum / count while filling, 0 when empty.
  double Mean() const;
  // 0, or -1 for an age outside [0, size) or not yet written.
  int Get(int age, double* value) const;
  int Set(int age, double value);
  // When the newest value is below `val_threshold` it becomes 0, and a run of
  // values at or above the threshold of at most `width_threshold` entries
  // that a low value precedes is cleared too. 0, or -1 on an access failure.
  int RemoveTransient(int width_threshold, double val_threshold);
  void Reset();

 private:
  explicit PosteriorRing(int buffer_size);
  // The buffer position of `age`, or -1.
  int ConvertToIndex(int age) const;

  std::unique_ptr<double[]> buffer_;
  bool is_full_ = false;
  int index_ = 0;
  int buffer_size_;
  double sum_ = 0.0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_POSTERIOR_RING_H_
