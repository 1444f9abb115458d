#include "modules/audio_coding/neteq/buffer_level_filter.h"

#include <algorithm>
#include <limits>

namespace vrtc {
namespace ovelo {

BufferLevelFilter::BufferLevelFilter() { Reset(); }

BufferLevelFilter::~BufferLevelFilter() = default;

void BufferLevelFilter::Reset() {
  filtered_current_level_ = 0;
  level_factor_ = 253;
}

void BufferLevelFilter::Update(size_t buffer_size_samples, int time_stretched_samples) {
  // 64 bits: a peer that spreads the buffered timestamps far apart makes
  // the span (the input here) huge. Capping the input at 2^40 keeps the
  // product in range; the result saturates at the 32-bit maximum anyway.
  const int64_t size = static_cast<int64_t>(std::min<size_t>(buffer_size_samples, size_t{1} << 40));
  const int64_t filtered = ((int64_t{level_factor_} * filtered_current_level_) >> 8) +
                           (256 - level_factor_) * size -
                           int64_t{time_stretched_samples} * 256;
  filtered_current_level_ = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(filtered, 0), std::numeric_limits<int32_t>::max()));
}

void BufferLevelFilter::SetFilteredBufferLevel(int buffer_size_samples) {
  const int64_t level = int64_t{buffer_size_samples} * 256;
  filtered_current_level_ = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(level, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max()));
}

void BufferLevelFilter::SetTargetBufferLevel(int target_buffer_level_ms) {
  if (target_buffer_level_ms <= 20) {
    level_factor_ = 251;
  } else if (target_buffer_level_ms <= 60) {
    level_factor_ = 252;
  } else if (target_buffer_level_ms <= 140) {
    level_factor_ = 253;
  } else {
    level_factor_ = 254;
  }
}

int BufferLevelFilter::filtered_current_level() const {
  // 64 bits: at the saturated maximum adding the half would overflow.
  return static_cast<int>((int64_t{filtered_current_level_} + 128) >> 8);
}

}  // namespace ovelo
}  // namespace vrtc
