/*
 * Finds howling tones in a mono signal from the short-time spectrum of overlapping Hann-windowed
 * frames. Each frame's power spectrum updates an eight-frame power history per bin. A bin is
 * accepted in a frame when it clears an absolute, a mean-relative and a neighbour-relative
 * threshold in dB and the entropies of its history and its neighbours' histories are close enough.
 * Each bin keeps its last candidates_window acceptance flags and howls when all but one are set;
 * neighbouring howling bins are then merged. A ring of per-frame quiet flags switches to the quiet
 * thresholds after a long quiet stretch. ParseHowlingThresholds reads the settings from text.
 */
#include "modules/audio_processing/howling_detector/internal/howling_analysis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "rtc_base/checks.h"
#include "rtc_base/process_hooks.h"

namespace vrtc {
namespace {

// Frames are 15 ms long: 240 samples at 16 kHz.
constexpr double kFrameSeconds = 0.015;
// The hop is the frame less a third of it: 240 - 80 = 160 samples, 10 ms at 16 kHz.
constexpr double kOverlapDivisor = 3.0;
constexpr size_t kPowerHistory = 8;
constexpr float kEntropySpreadLimit = 0.75f;
constexpr float kQuietLevel = 0.11f;
// Quiet mode needs every flag in the last 500 frames set, and more than 200 frames analysed.
constexpr size_t kQuietHistory = 500;
constexpr int64_t kQuietMinimumFrames = 200;
// Added before logs and divisions so that silent bins never give log(0) or a division by zero.
constexpr double kTiny = 1e-7;
// The nearest bins below and above that a peak is compared with.
constexpr int kNeighbourNear = 4;
constexpr int kNeighbourFar = 5;
// Peaks closer than 6 bins to either end are never candidates, so the comparisons 5 bins away stay
// in range.
constexpr int kNeighbourMargin = 6;
constexpr int kMergeDistance = 3;

// Rounds odd lengths up to even: 16000 gives 240, 44100 gives floor(661.5) = 661, then 662.
size_t FrameLength(int sample_rate_hz) {
  size_t n = static_cast<size_t>(std::floor(kFrameSeconds * sample_rate_hz));
  return n + (n % 2);
}

// The smallest power of two not below n: 240 gives 256, and 0 gives 1.
size_t NextPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

// Accepts only text that parses entirely as a finite number of magnitude at most 1e6; errno is
// cleared first so a range error from strtod is told apart from an earlier one.
bool ParseFloat(const std::string& text, float* value) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) ||
      std::fabs(v) > 1e6) {
    return false;
  }
  *value = static_cast<float>(v);
  return true;
}

// Base-10 integer only, within the same 2..100 range the analysis constructor checks.
bool ParseWindow(const std::string& text, int* value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < kMinHowlingCandidatesWindow ||
      v > kMaxHowlingCandidatesWindow) {
    return false;
  }
  *value = static_cast<int>(v);
  return true;
}

// The arguments are power ratios, so 10·log10: a ratio of 100 gives 20 dB.
double Db(double ratio) {
  return 10.0 * std::log10(ratio);
}

// The history is normalised to a distribution: eight equal powers give ln 8, about 2.08, and all
// power in one frame gives about 0.
double HistoryEntropy(const float* history) {
  double sum = 0;
  for (size_t i = 0; i < kPowerHistory; ++i)
    sum += history[i];
  double entropy = 0;
  for (size_t i = 0; i < kPowerHistory; ++i) {
    const double p = history[i] / (sum + kTiny);
    entropy -= p * std::log(p + kTiny);
  }
  return entropy;
}

}  // namespace

// Every piece is parsed into a copy, so a bad fourth piece leaves the first three unapplied as
// well; the quiet thresholds are never read from the text.
bool ParseHowlingThresholds(const std::string& text, HowlingSettings* settings) {
  std::vector<std::string> pieces;
  if (rtc::SplitNonEmptyWithoutSpaces(text, "|", &pieces) != 4)
    return false;
  HowlingSettings parsed = *settings;
  if (!ParseFloat(pieces[0], &parsed.ptpr) || !ParseFloat(pieces[1], &parsed.papr) ||
      !ParseFloat(pieces[2], &parsed.pnpr) || !ParseWindow(pieces[3], &parsed.candidates_window)) {
    return false;
  }
  *settings = parsed;
  return true;
}

// The table runs a quarter period past one full period so that the cosine, read a quarter further
// on, never leaves it.
HowlingFft::HowlingFft(size_t size) : size_(size), sine_(size + size / 4), bit_reversed_(size) {
  // Size must be a power of two of at least 2, as the bit reversal and halving stages need.
  RTC_CHECK(size >= 2 && (size & (size - 1)) == 0);
  for (size_t k = 0; k < sine_.size(); ++k)
    sine_[k] = static_cast<float>(std::sin(6.283185307179586 * k / size));
  // bits is log2(size): 256 gives 8.
  size_t bits = 0;
  while ((size_t{1} << bits) < size)
    ++bits;
  for (size_t i = 0; i < size; ++i) {
    uint32_t r = 0;
    // Reverses the low bits of i: with size 8, 1 (001) maps to 4 (100) and 3 (011) to 6 (110).
    for (size_t b = 0; b < bits; ++b)
      r |= ((i >> b) & 1u) << (bits - 1 - b);
    bit_reversed_[i] = r;
  }
}

void HowlingFft::Transform(float* re, float* im, bool inverse) const {
  for (size_t i = 0; i < size_; ++i) {
    const size_t j = bit_reversed_[i];
    // Swapping only when j > i exchanges each pair once, and leaves palindromic indices such as 0
    // in place.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  const size_t quarter = size_ / 4;
  for (size_t half = 1; half < size_; half <<= 1) {
    // step turns the twiddle index into a table index: with size 8 and half 2, step is 2, so k = 1
    // reads entry 2, an angle of π/2 = 2π·1/4.
    const size_t step = size_ / (2 * half);
    for (size_t k = 0; k < half; ++k) {
      // w = e^(-+ 2 pi i k / (2 half)).
      const float c = sine_[k * step + quarter];
      const float s = inverse ? sine_[k * step] : -sine_[k * step];
      for (size_t i = k; i < size_; i += 2 * half) {
        const size_t j = i + half;
        const float tr = c * re[j] - s * im[j];
        const float ti = c * im[j] + s * re[j];
        re[j] = re[i] - tr;
        im[j] = im[i] - ti;
        re[i] += tr;
        im[i] += ti;
      }
    }
  }
  // Only the inverse is scaled by 1/size, so Forward then Inverse gives back the input.
  if (inverse) {
    const float scale = 1.0f / size_;
    for (size_t i = 0; i < size_; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

// The distance is measured to the last kept bin, which may itself have been replaced: with bins
// {10, 11, 12, 20} and powers 5, 9, 1 for the first three, 11 replaces 10, 12 is dropped, and {11,
// 20} remain.
void MergeNeighbourBins(std::vector<int>* bins, const float* power) {
  size_t kept = 0;
  for (size_t i = 0; i < bins->size(); ++i) {
    const int bin = (*bins)[i];
    if (kept == 0 || bin - (*bins)[kept - 1] >= kMergeDistance)
      (*bins)[kept++] = bin;
    else if (power[bin] > power[(*bins)[kept - 1]])
      (*bins)[kept - 1] = bin;
  }
  bins->resize(kept);
}

// At 16 kHz: 240-sample frames, a 160-sample hop, a 256-point FFT and 128 bins, so 1024
// power-history entries and 128 × candidates_window flags.
HowlingAnalysis::HowlingAnalysis(int sample_rate_hz, const HowlingSettings& settings)
    : settings_(settings),
      frame_length_(FrameLength(sample_rate_hz)),
      hop_length_(frame_length_ - static_cast<size_t>(frame_length_ / kOverlapDivisor)),
      fft_(NextPowerOfTwo(frame_length_)),
      num_bins_(fft_.size() / 2),
      window_(frame_length_),
      re_(fft_.size()),
      im_(fft_.size()),
      power_(num_bins_),
      power_history_(num_bins_ * kPowerHistory),
      acceptance_history_(num_bins_ * settings.candidates_window),
      quiet_flags_(kQuietHistory),
      candidate_(num_bins_),
      frame_power_(num_bins_) {
  // The acceptance history is sized from candidates_window and AnalyzeFrame moves window - 1 flags
  // per bin, so values outside 2..100 stop the process here.
  RTC_CHECK_GE(settings_.candidates_window, kMinHowlingCandidatesWindow);
  RTC_CHECK_LE(settings_.candidates_window, kMaxHowlingCandidatesWindow);
  // A symmetric Hann window: both end samples are 0 because the divisor is frame_length - 1.
  for (size_t i = 0; i < frame_length_; ++i) {
    window_[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(6.2831853072 * i / static_cast<double>(frame_length_ - 1)));
  }
  accepted_bins_.reserve(num_bins_);
  howling_bins_.reserve(num_bins_);
}

// Clears every history and counter, so quiet mode again needs more than 200 frames; settings,
// window and FFT tables are kept.
void HowlingAnalysis::Reset() {
  std::fill(power_history_.begin(), power_history_.end(), 0.f);
  std::fill(acceptance_history_.begin(), acceptance_history_.end(), 0);
  std::fill(quiet_flags_.begin(), quiet_flags_.end(), 0);
  quiet_next_ = 0;
  quiet_count_ = 0;
  frames_analysed_ = 0;
  howling_bins_.clear();
}

// The power of a growing tone sits in the newest frames of its history;
// steady tones and broadband sound spread it over all eight. Each of the
// three bins around the peak must be concentrated alike (the measure
// compares each with half their sum).
bool HowlingAnalysis::EntropyAccepts(int bin) const {
  double e[3];
  for (int d = -1; d <= 1; ++d)
    e[d + 1] = HistoryEntropy(&power_history_[(bin + d) * kPowerHistory]);
  const double half = 0.5 * (e[0] + e[1] + e[2]);
  const double spread =
      ((e[0] - half) * (e[0] - half) + (e[1] - half) * (e[1] - half) +
       (e[2] - half) * (e[2] - half)) *
      (1.0 / 3.0);
  return spread < kEntropySpreadLimit;
}

bool HowlingAnalysis::AnalyzeFrame(const float* frame) {
  // t is the index of this frame, counting from 0 since construction or the last Reset.
  const int64_t t = frames_analysed_++;
  const int num_bins = static_cast<int>(num_bins_);

  // Quiet flag: the signed maximum, so an all-negative frame counts.
  const float peak = *std::max_element(frame, frame + frame_length_);
  const uint8_t quiet = peak < kQuietLevel ? 1 : 0;
  quiet_count_ += quiet;
  // Subtracting the flag about to be overwritten keeps quiet_count_ equal to the set flags in the
  // ring.
  quiet_count_ -= quiet_flags_[quiet_next_];
  quiet_flags_[quiet_next_] = quiet;
  quiet_next_ = (quiet_next_ + 1) % kQuietHistory;

  for (size_t i = 0; i < frame_length_; ++i)
    re_[i] = window_[i] * frame[i];
  // The rest of the FFT input is zero padding: 16 samples after a 240-sample frame in a 256-point
  // FFT.
  std::fill(re_.begin() + frame_length_, re_.end(), 0.f);
  std::fill(im_.begin(), im_.end(), 0.f);
  fft_.Forward(re_.data(), im_.data());
  double sum = 0;
  // Only bins below half the FFT size are used. Each bin's history drops its oldest power and puts
  // this frame's last.
  for (int k = 0; k < num_bins; ++k) {
    power_[k] = static_cast<double>(re_[k]) * re_[k] + static_cast<double>(im_[k]) * im_[k];
    frame_power_[k] = static_cast<float>(power_[k]);
    sum += power_[k];
    float* history = &power_history_[k * kPowerHistory];
    std::memmove(history, history + 1, (kPowerHistory - 1) * sizeof(float));
    history[kPowerHistory - 1] = frame_power_[k];
  }

  // Quiet mode needs this frame quiet, every frame so far (or the last 500 once there are that
  // many) quiet, and t above 200; at t = 300 that means 301 quiet flags.
  const bool quiet_mode = quiet &&
                          quiet_count_ == static_cast<size_t>(std::min<int64_t>(
                                              t + 1, static_cast<int64_t>(kQuietHistory))) &&
                          t > kQuietMinimumFrames;
  const double ptpr = quiet_mode ? settings_.quiet_ptpr : settings_.ptpr;
  const double papr = quiet_mode ? settings_.quiet_papr : settings_.papr;
  const double pnpr = quiet_mode ? settings_.quiet_pnpr : settings_.pnpr;
  const double mean = sum / num_bins;

  accepted_bins_.clear();
  for (int k = 0; k < num_bins; ++k) {
    const double p = power_[k];
    // With the default thresholds a bin needs power above 10^1.75, about 56, and at least 10^1.5,
    // about 31.6, times the mean power.
    bool is_candidate = Db(p + kTiny) > ptpr && Db(p / (mean + kTiny) + kTiny) > papr;
    if (is_candidate) {
      // With 128 bins, only bins 6 to 121 can pass; all four neighbour ratios must clear pnpr.
      is_candidate = k >= kNeighbourMargin && k < num_bins - kNeighbourMargin;
      for (int offset : {-kNeighbourFar, -kNeighbourNear, kNeighbourNear, kNeighbourFar}) {
        if (!is_candidate)
          break;
        is_candidate = Db(p / (power_[k + offset] + kTiny) + kTiny) > pnpr;
      }
    }
    // EntropyAccepts reads the histories of k - 1 to k + 1, which these bounds keep inside the
    // table.
    if (is_candidate && k >= 1 && k + 2 <= num_bins - 1 && EntropyAccepts(k))
      accepted_bins_.push_back(k);
  }

  // Acceptance history: one flag per bin and frame, oldest first.
  const size_t window = static_cast<size_t>(settings_.candidates_window);
  size_t next_accepted = 0;
  howling_bins_.clear();
  for (int k = 0; k < num_bins; ++k) {
    // Each bin's flags shift one place, oldest first, and this frame's flag goes last.
    uint8_t* flags = &acceptance_history_[k * window];
    std::memmove(flags, flags + 1, window - 1);
    // accepted_bins_ is in ascending order, so one index walks it alongside k.
    const bool accepted = next_accepted < accepted_bins_.size() && accepted_bins_[next_accepted] == k;
    if (accepted)
      ++next_accepted;
    flags[window - 1] = accepted ? 1 : 0;
    size_t ones = 0;
    for (size_t i = 0; i < window; ++i)
      ones += flags[i];
    // With a window of 6, a bin howls when at least 5 of its last 6 flags are set.
    if (ones + 1 >= window)
      howling_bins_.push_back(k);
  }
  MergeNeighbourBins(&howling_bins_, frame_power_.data());
  return !howling_bins_.empty();
}

}  // namespace vrtc
