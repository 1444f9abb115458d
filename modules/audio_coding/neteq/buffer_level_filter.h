// vrtc::BufferLevelFilter: a first-order smoother of the packet buffer's
// level, faster for small targets, that also takes out the samples time
// stretching has just added or removed.
//
//   vrtc::BufferLevelFilter filter;
//   filter.SetTargetBufferLevel(delay_manager.BaseTargetLevel());
//   filter.Update(buffer_size_samples, time_stretched_samples);
//   int level = filter.filtered_current_level();   // samples
#ifndef MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_
#define MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

class BufferLevelFilter {
 public:
  BufferLevelFilter() { Reset(); }
  BufferLevelFilter(const BufferLevelFilter&) = delete;
  BufferLevelFilter& operator=(const BufferLevelFilter&) = delete;
  virtual ~BufferLevelFilter() = default;

  virtual void Reset();
  virtual void Update(size_t buffer_size_samples, int time_stretched_samples);
  // `target_buffer_level` in packets picks the forgetting factor.
  virtual void SetTargetBufferLevel(int target_buffer_level);
  // Samples, rounded. The rounding runs in 64 bits: the Q8 level saturates
  // at the 32-bit maximum when a peer spreads the buffered timestamps far
  // apart, and adding the half would overflow there.
  virtual int filtered_current_level() const {
    return static_cast<int>((int64_t{filtered_current_level_} + 128) >> 8);
  }

  int level_factor() const { return level_factor_; }

 private:
  int level_factor_;            // Q8
  int filtered_current_level_;  // samples, Q8
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_
