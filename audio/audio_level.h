// vrtc::voe::AudioLevel: the send level meter of an audio send stream: the
// peak of the last 11 frames (published, then decayed to a quarter) and the
// total energy and duration of everything measured.
//
//   vrtc::voe::AudioLevel level;
//   level.ComputeLevel(frame, 0.01);
//   int16_t peak = level.LevelFullRange();
#ifndef AUDIO_AUDIO_LEVEL_H_
#define AUDIO_AUDIO_LEVEL_H_

#include <stdint.h>

#include <mutex>

namespace vrtc {

class AudioFrame;

namespace voe {

class AudioLevel {
 public:
  int16_t LevelFullRange() const;
  double TotalEnergy() const;
  double TotalDuration() const;

  void ComputeLevel(const AudioFrame& audio_frame, double duration);
  // Forgets the peak and the level; the energy and duration totals stay.
  void Clear();

 private:
  mutable std::mutex mutex_;
  int16_t abs_max_ = 0;
  int16_t current_level_full_range_ = 0;
  int16_t count_ = 0;
  double total_energy_ = 0.0;
  double total_duration_ = 0.0;
};

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_AUDIO_LEVEL_H_
