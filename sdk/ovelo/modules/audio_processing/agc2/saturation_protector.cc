/*
 * Learns the headroom between delayed speech peaks and the speech level, updating only on frames
 * the detector calls speech. Peaks are collected as a maximum over each super-frame and pushed
 * into a delay buffer. Each speech frame compares the buffer's front with the speech level and
 * smooths the headroom toward that difference, fast upward and slow downward, within 12..25 dB.
 * Two copies of this state follow the speech level estimator's run rule: the preliminary copy
 * learns every speech frame, and a speech run shorter than the threshold is rolled back when it
 * ends.
 */
#include "modules/audio_processing/agc2/saturation_protector.h"

#include <algorithm>

#include "modules/audio_processing/agc2/internal/peak_delay_buffer.h"
#include "modules/audio_processing/agc2/speech_level_estimator.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kPeakEnveloperSuperFrameLengthMs = 400;
constexpr float kMinLevelDbfs = -90.31f;
constexpr float kMinMarginDb = 12.0f;
constexpr float kMaxMarginDb = 25.0f;
// One-pole smoothing of the headroom: about 2 s to rise, 10 s to fall.
constexpr float kAttack = 0.9988494f;
constexpr float kAttackInput = 0.0011506081f;
constexpr float kDecay = 0.99976975f;
constexpr float kDecayInput = 0.00023025274f;

// Everything one learning copy needs, so committing or rolling back a run of speech is a single
// assignment.
struct SaturationProtectorState {
  float headroom_db;
  internal::PeakDelayBuffer peak_delay_buffer;
  float max_peaks_dbfs;
  int time_since_push_ms;
};

void ResetState(float initial_headroom_db, SaturationProtectorState& state) {
  state.headroom_db = initial_headroom_db;
  state.peak_delay_buffer.Reset();
  state.max_peaks_dbfs = kMinLevelDbfs;
  state.time_since_push_ms = 0;
}

void UpdateState(float peak_dbfs, float speech_level_dbfs, SaturationProtectorState& state) {
  state.max_peaks_dbfs = std::max(state.max_peaks_dbfs, peak_dbfs);
  state.time_since_push_ms += 10;
  // The counter passes 400 only on the 41st frame after a push, when it reads 410. Each pushed
  // value is therefore the loudest peak of those 41 frames.
  if (state.time_since_push_ms > kPeakEnveloperSuperFrameLengthMs) {
    state.peak_delay_buffer.PushBack(state.max_peaks_dbfs);
    state.max_peaks_dbfs = kMinLevelDbfs;
    state.time_since_push_ms = 0;
  }
  // Until the delay buffer yields a value, the current super-frame's running maximum is used
  // instead.
  const float delayed_peak_dbfs = state.peak_delay_buffer.Front().value_or(state.max_peaks_dbfs);
  const float difference_db = delayed_peak_dbfs - speech_level_dbfs;
  // The two weights in each branch sum to one, so the headroom moves a small fraction toward the
  // difference. From 20 dB with a difference of 30 dB it becomes about 20.0115 dB.
  if (difference_db > state.headroom_db) {
    state.headroom_db = kAttack * state.headroom_db + kAttackInput * difference_db;
  } else {
    state.headroom_db = kDecay * state.headroom_db + kDecayInput * difference_db;
  }
  state.headroom_db = std::clamp(state.headroom_db, kMinMarginDb, kMaxMarginDb);
}

class SaturationProtectorImpl : public SaturationProtector {
 public:
  SaturationProtectorImpl(float initial_headroom_db, int adjacent_speech_frames_threshold)
      : initial_headroom_db_(initial_headroom_db),
        adjacent_speech_frames_threshold_(adjacent_speech_frames_threshold) {
    Reset();
  }

  float HeadroomDb() override { return headroom_db_; }

  void Analyze(float speech_probability, float peak_dbfs, float speech_level_dbfs) override {
    // Non-speech ends any run. A run that reached the threshold is committed to reliable_state_,
    // and a shorter one is undone by copying reliable_state_ back. With a threshold of 1 or less
    // neither copy happens, since every speech frame already publishes.
    if (speech_probability < kVadConfidenceThreshold) {
      if (adjacent_speech_frames_threshold_ > 1) {
        if (num_adjacent_speech_frames_ >= adjacent_speech_frames_threshold_) {
          reliable_state_ = preliminary_state_;
        } else if (num_adjacent_speech_frames_ > 0) {
          preliminary_state_ = reliable_state_;
        }
      }
      num_adjacent_speech_frames_ = 0;
      return;
    }
    ++num_adjacent_speech_frames_;
    UpdateState(peak_dbfs, speech_level_dbfs, preliminary_state_);
    if (num_adjacent_speech_frames_ >= adjacent_speech_frames_threshold_) {
      // The published headroom changes only once the run is long enough, so a run that is later
      // rolled back never reached it.
      headroom_db_ = preliminary_state_.headroom_db;
    }
  }

  void Reset() override {
    num_adjacent_speech_frames_ = 0;
    headroom_db_ = initial_headroom_db_;
    ResetState(initial_headroom_db_, preliminary_state_);
    ResetState(initial_headroom_db_, reliable_state_);
  }

 private:
  const float initial_headroom_db_;
  const int adjacent_speech_frames_threshold_;
  int num_adjacent_speech_frames_ = 0;
  float headroom_db_ = 0.0f;
  SaturationProtectorState preliminary_state_;
  SaturationProtectorState reliable_state_;
};

}  // namespace

std::unique_ptr<SaturationProtector> CreateSaturationProtector(float initial_headroom_db,
                                                               int adjacent_speech_frames_threshold) {
  return std::make_unique<SaturationProtectorImpl>(initial_headroom_db, adjacent_speech_frames_threshold);
}

}  // namespace ovelo
}  // namespace vrtc
