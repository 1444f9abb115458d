/*
 * Smooths the packet buffer level, kept in Q8 samples, with a first-order filter. The old level
 * keeps the share level_factor_/256, which SetTargetBufferLevel picks from the target. Samples
 * added or removed by time stretching come straight off the result.
 */
#include "modules/audio_coding/neteq/buffer_level_filter.h"

#include <algorithm>
#include <limits>

namespace vrtc {

void BufferLevelFilter::Reset() {
  filtered_current_level_ = 0;
  level_factor_ = 253;
}

// Example with factor 253 starting from zero: a 160-sample buffer gives 3 × 160 = 480 in Q8, which
// reads back as 2 samples. The result is then clamped to 0..INT32_MAX.
void BufferLevelFilter::Update(size_t buffer_size_samples, int time_stretched_samples) {
  // 64 bits: a peer can make the buffer span (and so the input) huge.
  const int64_t filtered = (static_cast<int64_t>(level_factor_) * filtered_current_level_ >> 8) +
                           (256 - level_factor_) * static_cast<int64_t>(std::min<size_t>(
                                                       buffer_size_samples, 1ull << 40)) -
                           static_cast<int64_t>(time_stretched_samples) * 256;
  filtered_current_level_ = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(filtered, 0), std::numeric_limits<int32_t>::max()));
}

void BufferLevelFilter::SetTargetBufferLevel(int target_buffer_level) {
  if (target_buffer_level <= 1) {
    level_factor_ = 251;
  } else if (target_buffer_level <= 3) {
    level_factor_ = 252;
  } else if (target_buffer_level <= 7) {
    level_factor_ = 253;
  } else {
    level_factor_ = 254;
  }
}

}  // namespace vrtc
