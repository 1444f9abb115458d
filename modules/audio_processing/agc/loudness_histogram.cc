/*
 * Builds a loudness histogram weighted by speech probability. Each Update maps an RMS value to its
 * nearest log-spaced bin and adds the activity probability, in Q10, to that bin and to the running
 * total. With a positive window, recent entries sit in two parallel circular arrays. This lets the
 * oldest entry be subtracted before its slot is reused, and lets a short speech run be subtracted
 * again. CurrentRms averages the bin centres weighted by these counts.
 */
#include "modules/audio_processing/agc/loudness_histogram.h"

#include <cmath>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr double kLogDomainMinBinCenter = -2.57752062648587;
constexpr double kLogDomainStepSizeInverse = 5.81954605750359;
constexpr int kProbQDomain = 1024;
// Probabilities at or below 0.2 count as no speech.
constexpr int kLowProbThresholdQ10 = static_cast<int>(0.2 * kProbQDomain);
// A run of speech at most this long between low probabilities is a transient.
constexpr int kTransientWidthThreshold = 7;

struct BinCenters {
  double c[LoudnessHistogram::kHistSize];
  BinCenters() {
    for (int n = 0; n < LoudnessHistogram::kHistSize; n++)
      c[n] = std::exp(kLogDomainMinBinCenter + n / kLogDomainStepSizeInverse);
  }
};

const BinCenters& Centers() {
  // Allocated on the first call and never freed, so the table has no destructor to run at exit.
  // Function-local static initialisation is thread-safe.
  static const BinCenters* centers = new BinCenters();
  return *centers;
}

}  // namespace

std::unique_ptr<LoudnessHistogram> LoudnessHistogram::Create() {
  // Window 0 allocates no arrays, so every update stays counted and low probabilities are neither
  // zeroed nor removed as transients.
  return std::unique_ptr<LoudnessHistogram>(new LoudnessHistogram(0));
}

std::unique_ptr<LoudnessHistogram> LoudnessHistogram::Create(int window_size) {
  if (window_size < 0) return nullptr;
  return std::unique_ptr<LoudnessHistogram>(new LoudnessHistogram(window_size));
}

LoudnessHistogram::LoudnessHistogram(int window_size)
    : activity_probability_(window_size > 0 ? new int[window_size]() : nullptr),
      hist_bin_index_(window_size > 0 ? new int[window_size]() : nullptr),
      len_circular_buffer_(window_size) {}

LoudnessHistogram::~LoudnessHistogram() = default;

double LoudnessHistogram::BinCenter(int index) { return Centers().c[index]; }

void LoudnessHistogram::Update(double rms, double activity_probability) {
  // Must run before the new entry is written, because buffer_index_ points at the oldest entry,
  // which this slot is about to replace.
  if (len_circular_buffer_ > 0) RemoveOldestEntryAndUpdate();
  const int hist_index = GetBinIndex(rms);
  int activity_prob_q10 = static_cast<int>(std::floor(activity_probability * kProbQDomain));
  if (len_circular_buffer_ > 0) {
    // A low probability ends a speech run, and a run of seven or fewer entries is subtracted
    // again. E.g. 0.1, 0.9, 0.9, 0.1 leaves both 0.9 entries uncounted.
    if (activity_prob_q10 <= kLowProbThresholdQ10) {
      activity_prob_q10 = 0;
      if (len_high_activity_ <= kTransientWidthThreshold) RemoveTransient();
      len_high_activity_ = 0;
    } else if (len_high_activity_ <= kTransientWidthThreshold) {
      len_high_activity_++;
    }
    activity_probability_[buffer_index_] = activity_prob_q10;
    hist_bin_index_[buffer_index_] = hist_index;
    buffer_index_++;
    if (buffer_index_ >= len_circular_buffer_) {
      buffer_index_ = 0;
      buffer_is_full_ = true;
    }
  }
  num_updates_++;
  if (num_updates_ < 0) num_updates_--;  // Saturate rather than wrap.
  UpdateHist(activity_prob_q10, hist_index);
}

void LoudnessHistogram::UpdateHist(int activity_prob_q10, int hist_index) {
  bin_count_q10_[hist_index] += activity_prob_q10;
  audio_content_q10_ += activity_prob_q10;
}

void LoudnessHistogram::RemoveOldestEntryAndUpdate() {
  if (!buffer_is_full_) return;
  UpdateHist(-activity_probability_[buffer_index_], hist_bin_index_[buffer_index_]);
}

void LoudnessHistogram::RemoveTransient() {
  // Starts at the newest stored entry, one behind buffer_index_, and wraps to the end of the
  // array.
  int index = buffer_index_ > 0 ? buffer_index_ - 1 : len_circular_buffer_ - 1;
  while (len_high_activity_ > 0) {
    UpdateHist(-activity_probability_[index], hist_bin_index_[index]);
    // Zeroing the stored probability keeps RemoveOldestEntryAndUpdate from subtracting it a second
    // time when the slot expires.
    activity_probability_[index] = 0;
    index = index > 0 ? index - 1 : len_circular_buffer_ - 1;
    len_high_activity_--;
  }
}

double LoudnessHistogram::CurrentRms() const {
  // With nothing counted, returns the lowest centre instead of dividing by zero.
  if (audio_content_q10_ <= 0) return BinCenter(0);
  const double p_total_inverse = 1.0 / audio_content_q10_;
  double mean = 0.0;
  for (int i = 0; i < kHistSize; i++) mean += bin_count_q10_[i] * p_total_inverse * BinCenter(i);
  return mean;
}

void LoudnessHistogram::Reset() {
  for (int64_t& count : bin_count_q10_) count = 0;
  audio_content_q10_ = 0;
  num_updates_ = 0;
  buffer_index_ = 0;
  // With this flag cleared, stale window entries are not subtracted from the fresh counts until
  // the buffer has filled again.
  buffer_is_full_ = false;
  len_high_activity_ = 0;
}

int LoudnessHistogram::GetBinIndex(double rms) {
  if (rms <= BinCenter(0)) return 0;
  if (rms >= BinCenter(kHistSize - 1)) return kHistSize - 1;
  // The floor in the log domain picks the centre at or below rms. The next line moves up one bin
  // when rms lies past the linear midpoint of the two centres.
  const int index = static_cast<int>(
      std::floor((std::log(rms) - kLogDomainMinBinCenter) * kLogDomainStepSizeInverse));
  if (index + 1 < kHistSize && rms > (BinCenter(index) + BinCenter(index + 1)) / 2) return index + 1;
  return index;
}

}  // namespace vrtc
