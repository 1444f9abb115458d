// A histogram of loudness (RMS on a logarithmic grid of 77 bins) weighted by
// speech probability, over a sliding window of updates. Short bursts of
// speech probability between low ones are taken back out, so transients do
// not count as speech.
//
//   auto histogram = vrtc::LoudnessHistogram::Create(100);
//   histogram->Update(rms, voice_probability);
//   double typical_rms = histogram->CurrentRms();
#ifndef MODULES_AUDIO_PROCESSING_AGC_LOUDNESS_HISTOGRAM_H_
#define MODULES_AUDIO_PROCESSING_AGC_LOUDNESS_HISTOGRAM_H_

#include <cstdint>
#include <memory>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class LoudnessHistogram {
 public:
  static constexpr int kHistSize = 77;

  // Without a window every update stays counted.
  static std::unique_ptr<LoudnessHistogram> Create();
  // Null for a negative window.
  static std::unique_ptr<LoudnessHistogram> Create(int window_size);
  ~LoudnessHistogram();

  void Update(double rms, double activity_probability);
  // The probability-weighted mean of the bin centres (the first centre when
  // nothing was counted).
  double CurrentRms() const;
  // Sum of the counted probabilities.
  double AudioContent() const { return audio_content_q10_ / 1024.0; }
  int num_updates() const { return num_updates_; }
  // Clears the counts; the stored window entries stay.
  void Reset();

  static int GetBinIndex(double rms);
  static double BinCenter(int index);

 private:
  explicit LoudnessHistogram(int window_size);
  void UpdateHist(int activity_prob_q10, int hist_index);
  void RemoveOldestEntryAndUpdate();
  void RemoveTransient();

  int num_updates_ = 0;
  int64_t audio_content_q10_ = 0;
  int64_t bin_count_q10_[kHistSize] = {};
  std::unique_ptr<int[]> activity_probability_;
  std::unique_ptr<int[]> hist_bin_index_;
  int buffer_index_ = 0;
  bool buffer_is_full_ = false;
  int len_circular_buffer_;
  int len_high_activity_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC_LOUDNESS_HISTOGRAM_H_
