// The saturation protector's ring of the last four 400 ms peak maxima, read
// from its oldest entry: speech peaks are compared with the speech level
// about 1.6 s after they happen, once the level has caught up with them.
//
//   vrtc::ovelo::internal::PeakDelayBuffer ring;
//   ring.PushBack(-12.0f);
//   float delayed_peak_dbfs = ring.Front().value_or(current_max_dbfs);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INTERNAL_PEAK_DELAY_BUFFER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INTERNAL_PEAK_DELAY_BUFFER_H_

#include <array>

#include "absl/types/optional.h"

namespace vrtc {
namespace ovelo {
namespace internal {

class PeakDelayBuffer {
 public:
  static constexpr int kCapacity = 4;

  void Reset() {
    next_ = 0;
    size_ = 0;
  }
  void PushBack(float value) {
    buffer_[next_] = value;
    next_ = (next_ + 1) % kCapacity;
    if (size_ < kCapacity) ++size_;
  }
  absl::optional<float> Front() const {
    if (size_ == 0) return absl::nullopt;
    return buffer_[size_ < kCapacity ? 0 : next_];
  }

 private:
  std::array<float, kCapacity> buffer_{};
  int next_ = 0;
  int size_ = 0;
};

}  // namespace internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INTERNAL_PEAK_DELAY_BUFFER_H_
