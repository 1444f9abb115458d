// vrtc::Expand: packet-loss concealment. At the first call of a concealment
// period it analyses the last 32 ms of played audio (pitch period, voicing,
// spectral shape); every call then synthesises one pitch period from two
// candidate periods of the past signal mixed with LPC-shaped noise, fading
// out over consecutive calls, with the background noise added underneath.
// The audio engine library conceals longer and more smoothly
// (ExpandOptions).
//
//   vrtc::ExpandFactory factory;
//   std::unique_ptr<vrtc::Expand> expand = factory.Create(
//       &background_noise, &sync_buffer, &random_vector, &stats, 16000, 1);
//   vrtc::AudioMultiVector concealment(1);
//   expand->Process(&concealment);          // one pitch period
//   sync_buffer.PushBack(concealment);
//   expand->SetParametersForNormalAfterExpand();  // packets are back
#ifndef MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
#define MODULES_AUDIO_CODING_NETEQ_EXPAND_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_coding/neteq/audio_vector.h"
#include "rtc_base/system/library_namespace.h"

namespace vrtc {
class AudioMultiVector;
}  // namespace vrtc

namespace NORVANE_NAMESPACE(vrtc) {

class BackgroundNoise;
class RandomVector;
class StatisticsCalculator;
class SyncBuffer;

// Where the two libraries' concealments differ; the defaults are the SDK
// library's.
struct ExpandOptions {
  // The consecutive-expand count stops here; from here on the background
  // noise is told that there were too many. The engine's: 400.
  int max_consecutive_expands = 200;
  // Consecutive-expand counts at which the mute slope gets its floors of
  // 1049 and 2097 (Q20, over fs/8000): from the fourth and the eighth call
  // of a period. The engine lets a gap ring longer: 10 and 30.
  int first_mute_slope_raise = 3;
  int second_mute_slope_raise = 7;
  // Correlation coefficients (Q14) up to this are unvoiced: 0.48. The
  // engine's: 0.375 (6144).
  int voiced_threshold_q14 = 7875;
  // The mute slope's floor (Q20, over fs/8000) for a weakly voiced signal
  // that does not rise: 1.0 -> 0.9 within 6.25 ms. The engine's: 2621
  // (1.0 -> 0.95).
  int32_t weak_voicing_mute_slope_floor = 5243;
  // The longest period the expansion vectors hold is the larger of the
  // analysis lags, or half again that (at most 250 ms, the engine's), so
  // that the lags can wander without running out of signal.
  bool half_again_max_lag = false;
  // Every channel is analysed from channel 0's history, so that the
  // channels of a concealment stay in step, or from its own (the engine's).
  bool per_channel_history = false;
};

class Expand {
 public:
  Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
         RandomVector* random_vector, StatisticsCalculator* statistics, int fs,
         size_t num_channels, const ExpandOptions& options = {});
  Expand(const Expand&) = delete;
  Expand& operator=(const Expand&) = delete;
  virtual ~Expand();

  // The next Process starts a new concealment period with a fresh analysis.
  virtual void Reset();
  // Writes one pitch period of concealment per channel into `output`,
  // resized to that length. Returns 0.
  virtual int Process(AudioMultiVector* output);
  // Decoded audio follows: stop fading, report the period's statistics.
  virtual void SetParametersForNormalAfterExpand();
  // A merge follows: one more period without fading.
  virtual void SetParametersForMergeAfterExpand();
  virtual size_t OverlapLength() const { return overlap_length_; }

  int16_t MuteFactor(size_t channel) const;
  // True once every channel has faded to silence within a period.
  bool Muted() const;
  bool TooManyExpands() const {
    return consecutive_expands_ >= options_.max_consecutive_expands;
  }

  size_t max_lag() const { return max_lag_; }
  size_t expand_lag(size_t index) const { return expand_lags_[index]; }
  size_t expand_duration_samples() const { return expand_duration_samples_; }
  int consecutive_expands() const { return consecutive_expands_; }
  // The lag (0, 1 or 2) the last Process used.
  int current_lag_index() const { return current_lag_index_; }
  const ExpandOptions& options() const { return options_; }
  // The lags the last analysis chose (for inspection).
  size_t distortion_lag() const { return distortion_lag_; }
  size_t correlation_lag() const { return correlation_lag_; }
  int32_t mute_slope(size_t channel) const;
  const AudioVector& expand_vector0(size_t channel) const;
  const AudioVector& expand_vector1(size_t channel) const;

 private:
  static constexpr size_t kUnvoicedLpcOrder = 6;
  static constexpr size_t kNumCorrelationCandidates = 3;
  static constexpr size_t kNumLags = 3;

  struct ChannelParameters {
    int16_t mute_factor = 16384;
    int16_t ar_filter[kUnvoicedLpcOrder + 1] = {};
    int16_t ar_filter_state[kUnvoicedLpcOrder] = {};
    int16_t ar_gain = 0;
    int16_t ar_gain_scale = 0;
    int16_t voice_mix_factor = 0;
    int16_t current_voice_mix_factor = 0;
    AudioVector expand_vector0;
    AudioVector expand_vector1;
    bool onset = false;
    int32_t mute_slope = 0;
  };

  void InitializeForAnExpandPeriod();
  void AnalyzeSignal(int16_t* random_vector);
  // Pitch correlation at 4 kHz of the end of `input`, 54 values in 16 bits.
  void Correlation(const int16_t* input, size_t input_length, int16_t* output) const;
  void GenerateRandomVector(int16_t seed_increment, size_t length, int16_t* random_vector);
  void UpdateLagIndex();

  const ExpandOptions options_;
  RandomVector* const random_vector_;
  SyncBuffer* const sync_buffer_;
  BackgroundNoise* const background_noise_;
  StatisticsCalculator* const statistics_;
  bool first_expand_ = true;
  const int fs_hz_;
  const size_t num_channels_;
  int consecutive_expands_ = 0;
  const size_t overlap_length_;
  size_t max_lag_ = 0;
  size_t expand_lags_[kNumLags] = {};
  int lag_index_direction_ = 0;
  int current_lag_index_ = 0;
  bool stop_muting_ = false;
  size_t expand_duration_samples_ = 0;
  size_t distortion_lag_ = 0;
  size_t correlation_lag_ = 0;
  std::unique_ptr<ChannelParameters[]> channel_parameters_;
};

class ExpandFactory {
 public:
  explicit ExpandFactory(const ExpandOptions& options = {}) : options_(options) {}
  virtual ~ExpandFactory() = default;
  virtual std::unique_ptr<Expand> Create(BackgroundNoise* background_noise,
                                         SyncBuffer* sync_buffer, RandomVector* random_vector,
                                         StatisticsCalculator* statistics, int fs,
                                         size_t num_channels) const;

 private:
  const ExpandOptions options_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
