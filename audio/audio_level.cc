/*
 * Tracks the sample peak of each frame and publishes it as the current level every 11 calls. It
 * also adds the published level's energy, weighted by duration, to running totals. Every member is
 * read and written under mutex_.
 */
#include "audio/audio_level.h"

#include <stdlib.h>

#include <algorithm>

#include "api/audio/audio_frame.h"

namespace vrtc {
namespace voe {

int16_t AudioLevel::LevelFullRange() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_level_full_range_;
}

double AudioLevel::TotalEnergy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_energy_;
}

double AudioLevel::TotalDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_duration_;
}

void AudioLevel::ComputeLevel(const AudioFrame& audio_frame, double duration) {
  int abs_value = 0;
  // Muted frames add a zero peak but still advance the counter and the energy totals.
  if (!audio_frame.muted()) {
    const int16_t* data = audio_frame.data();
    const size_t count = audio_frame.samples_per_channel_ * audio_frame.num_channels_;
    for (size_t i = 0; i < count; ++i) abs_value = std::max(abs_value, abs(int{data[i]}));
    // -32768 has no positive 16-bit counterpart.
    abs_value = std::min(abs_value, 32767);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  abs_max_ = std::max<int16_t>(abs_max_, static_cast<int16_t>(abs_value));
  // Post-increment compares the old value, so publication happens when count_ was 10. A loud 32000
  // peak leaves 8000 carried into the next window.
  if (count_++ == 10) {
    count_ = 0;
    current_level_full_range_ = abs_max_;
    abs_max_ = static_cast<int16_t>(abs_max_ >> 2);
  }
  // Energy uses the last published level, not this frame's peak. At level 16384 (about 0.5), a
  // 0.01 s frame adds about 0.0025.
  const double level = current_level_full_range_ / 32767.0;
  total_energy_ += level * level * duration;
  total_duration_ += duration;
}

void AudioLevel::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  abs_max_ = 0;
  current_level_full_range_ = 0;
}

}  // namespace voe
}  // namespace vrtc
