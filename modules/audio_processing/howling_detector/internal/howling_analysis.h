// The spectral analysis behind vrtc::QZHowlingDetector, one analysis frame
// at a time, with the settings it reads from the configuration.
//
//   vrtc::HowlingSettings settings;
//   vrtc::ParseHowlingThresholds("17.5|15|15.6|6", &settings);
//   vrtc::HowlingAnalysis analysis(16000, settings);
//   bool howling = analysis.AnalyzeFrame(frame);   // frame_length() floats
#ifndef MODULES_AUDIO_PROCESSING_HOWLING_DETECTOR_INTERNAL_HOWLING_ANALYSIS_H_
#define MODULES_AUDIO_PROCESSING_HOWLING_DETECTOR_INTERNAL_HOWLING_ANALYSIS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrtc {

struct HowlingSettings {
  float ptpr = 17.5f;  // dB, peak power
  float papr = 15.0f;  // dB, peak against the mean spectrum
  float pnpr = 15.6f;  // dB, peak against the bins 4 and 5 away
  float quiet_ptpr = 8.0f;
  float quiet_papr = 14.5f;
  float quiet_pnpr = 11.0f;
  // Frames of per-bin acceptance a bin must (nearly) fill to howl.
  int candidates_window = 6;
};

// The candidates windows the configuration may ask for. A bin howls when
// all but one of its last `candidates_window` flags are set, so a window of
// 1 would make every bin howl on every frame; each bin keeps that many
// flags, so the history grows with the window.
constexpr int kMinHowlingCandidatesWindow = 2;
constexpr int kMaxHowlingCandidatesWindow = 100;

// Reads "ptpr|papr|pnpr|candidates_window" into `settings`. The values are
// applied only when there are exactly four, the thresholds parse whole as
// finite numbers and the window is an integer in 2..100; otherwise
// `settings` keeps what it held and false is returned. The text comes from
// the server, so no value of it may make the analysis index outside its
// histories or allocate without bound.
bool ParseHowlingThresholds(const std::string& text, HowlingSettings* settings);

// An in-place iterative radix-2 complex FFT of a fixed power-of-two size
// with its own tables, unscaled forward (e^-i) and scaled inverse.
class HowlingFft {
 public:
  explicit HowlingFft(size_t size);
  void Forward(float* re, float* im) const { Transform(re, im, false); }
  void Inverse(float* re, float* im) const { Transform(re, im, true); }
  size_t size() const { return size_; }

 private:
  void Transform(float* re, float* im, bool inverse) const;

  const size_t size_;
  // sin(2 pi k / size) for k < size + size / 4: the cosine is read a
  // quarter period further on.
  std::vector<float> sine_;
  std::vector<uint32_t> bit_reversed_;
};

// Merges neighbouring bins (ascending), in place: a bin at least 3 above the
// last kept one is kept; a closer one replaces it when its power is larger.
void MergeNeighbourBins(std::vector<int>* bins, const float* power);

class HowlingAnalysis {
 public:
  HowlingAnalysis(int sample_rate_hz, const HowlingSettings& settings);

  // Analyses one frame of frame_length() samples in [-1, 1]; true when a
  // bin howls. The howling bins stay readable until the next frame.
  bool AnalyzeFrame(const float* frame);
  void Reset();

  size_t frame_length() const { return frame_length_; }
  size_t hop_length() const { return hop_length_; }
  size_t fft_size() const { return fft_.size(); }
  const std::vector<int>& howling_bins() const { return howling_bins_; }

 private:
  bool EntropyAccepts(int bin) const;

  const HowlingSettings settings_;
  const size_t frame_length_;
  const size_t hop_length_;
  const HowlingFft fft_;
  const size_t num_bins_;
  std::vector<float> window_;
  std::vector<float> re_;
  std::vector<float> im_;
  std::vector<double> power_;
  // Per bin, oldest first.
  std::vector<float> power_history_;
  std::vector<uint8_t> acceptance_history_;
  // A ring of the last 500 quiet flags and how many of them are set.
  std::vector<uint8_t> quiet_flags_;
  size_t quiet_next_ = 0;
  size_t quiet_count_ = 0;
  int64_t frames_analysed_ = 0;
  std::vector<uint8_t> candidate_;
  std::vector<int> accepted_bins_;
  std::vector<int> howling_bins_;
  std::vector<float> frame_power_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_HOWLING_DETECTOR_INTERNAL_HOWLING_ANALYSIS_H_
