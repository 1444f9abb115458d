// vrtc::ovelo::BufferLevelFilter: the decision logic's smoothed view of how
// much audio the packet buffer holds. A first-order filter in Q8 whose
// forgetting factor follows the target delay: the smaller the target, the
// faster the filter reacts, so a short buffer is not caught late. Samples
// that time stretching has just added or removed are taken out at once.
//
//   vrtc::ovelo::BufferLevelFilter filter;
//   filter.SetTargetBufferLevel(/*target_buffer_level_ms=*/60);
//   filter.Update(/*buffer_size_samples=*/1920, /*time_stretched_samples=*/0);
//   int level = filter.filtered_current_level();   // samples
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace ovelo {

class BufferLevelFilter {
 public:
  BufferLevelFilter();
  BufferLevelFilter(const BufferLevelFilter&) = delete;
  BufferLevelFilter& operator=(const BufferLevelFilter&) = delete;
  virtual ~BufferLevelFilter();

  // Level 0, the factor of a 140 ms target.
  virtual void Reset();
  // One step towards `buffer_size_samples`, less `time_stretched_samples`
  // (positive: samples removed by accelerate). Never below 0.
  virtual void Update(size_t buffer_size_samples, int time_stretched_samples);
  // Jumps to `buffer_size_samples` (after a buffer flush).
  virtual void SetFilteredBufferLevel(int buffer_size_samples);
  // Picks the forgetting factor for a target delay in milliseconds.
  virtual void SetTargetBufferLevel(int target_buffer_level_ms);
  // Samples, rounded.
  virtual int filtered_current_level() const;

  int level_factor() const { return level_factor_; }

 private:
  int level_factor_ = 253;            // Q8
  int filtered_current_level_ = 0;    // samples, Q8
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_
