// vrtc::ovelo::Expand: the engine jitter buffer's packet-loss concealment. At the first call of a concealment
// period it analyses the last 32 ms of played audio (pitch period, voicing,
// spectral shape); every call then synthesises one pitch period from two
// candidate periods of the past signal mixed with LPC-shaped noise, fading
// out over consecutive calls, with the background noise added underneath.
//
//   vrtc::ovelo::ExpandFactory factory;
//   std::unique_ptr<vrtc::ovelo::Expand> expand = factory.Create(
//       &background_noise, &sync_buffer, &random_vector, &stats, 16000, 1);
//   vrtc::AudioMultiVector concealment(1);
//   expand->Process(&concealment);          // one pitch period
//   sync_buffer.PushBack(concealment);
//   expand->SetParametersForNormalAfterExpand();  // packets are back
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_EXPAND_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_coding/neteq/audio_vector.h"

namespace vrtc {
class AudioMultiVector;

namespace ovelo {

class BackgroundNoise;
class RandomVector;
class StatisticsCalculator;
class SyncBuffer;

class Expand {
 public:
  // The engine conceals longer than the SDK before it tells the background
  // noise that the gap is too long.
  static constexpr int kMaxConsecutiveExpands = 400;

  Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
         RandomVector* random_vector, StatisticsCalculator* statistics, int fs,
         size_t num_channels);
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
  bool TooManyExpands() const { return consecutive_expands_ >= kMaxConsecutiveExpands; }

  size_t max_lag() const { return max_lag_; }
  size_t expand_lag(size_t index) const { return expand_lags_[index]; }
  size_t expand_duration_samples() const { return expand_duration_samples_; }
  int consecutive_expands() const { return consecutive_expands_; }
  // The lag (0, 1 or 2) the last Process used.
  int current_lag_index() const { return current_lag_index_; }
  // The lags the last analysis chose (for inspection).
  size_t distortion_lag() const { return distortion_lag_; }
  size_t correlation_lag() const { return correlation_lag_; }
  int32_t mute_slope(size_t channel) const;
  const AudioVector& expand_vector0(size_t channel) const;
  const AudioVector& expand_vector1(size_t channel) const;

 private:
  // Consecutive-expand counts at which the mute slope gets its floors.
  static constexpr int kFirstMuteSlopeRaise = 10;
  static constexpr int kSecondMuteSlopeRaise = 30;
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
  ExpandFactory() = default;
  virtual ~ExpandFactory() = default;
  virtual std::unique_ptr<Expand> Create(BackgroundNoise* background_noise,
                                         SyncBuffer* sync_buffer, RandomVector* random_vector,
                                         StatisticsCalculator* statistics, int fs,
                                         size_t num_channels) const;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
