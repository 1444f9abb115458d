/*
 * Models the echo's reverberant tail and estimates its parameters from each capture channel's
 * refined filter. ReverbTailModel keeps a per-bin power; each update adds new input and multiplies
 * the sum by a decay. ReverbEstimator passes each channel's filter to two trackers. A
 * ReverbShapeTracker derives the tail's frequency response from the last partition and the
 * direct-path partition. A ReverbDecayTracker, when adaptive, analyses one impulse response block
 * per call; after a full pass it turns a least-squares log-energy slope of the late tail into a
 * smoothed decay. Only channel 0's results are read out.
 */
#include "modules/audio_processing/aec3/reverb_model.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Section s spans blocks s to s+5, so consecutive sections overlap by five blocks.
constexpr int kBlocksPerSection = 6;
// Analysis of the decay starts no earlier than this many blocks past the peak.
constexpr int kEarlyReverbMinSizeBlocks = 3;
// Sections analysed for the end of the early reflections.
constexpr int kSectionsToAnalyze = 9;
// x of the first of a section's 384 points, centred on the section.
constexpr float kFirstPointX = -0.5f * (kBlocksPerSection * kFftLengthBy2 - 1);
// Slopes (in numerator units) that mark early reflections: a rise, or a fall
// much steeper than the tail's.
constexpr float kMaxNumeratorSlope = 10137.791f;
constexpr float kMinNumeratorSlope = -23734.953f;

// block must lie within h; this returns the mean squared coefficient of that block.
float BlockEnergyAverage(rtc::ArrayView<const float> h, int block) {
  float sum = 0.f;
  for (size_t i = 0; i < kBlockSize; ++i) {
    const float v = h[block * kBlockSize + i];
    sum += v * v;
  }
  return sum / kBlockSize;
}

}  // namespace

// A non-positive decay leaves the tail untouched rather than clearing it. Example: reverb 2, power
// 4, scaling 0.5, decay 0.5 gives (2 + 2) * 0.5 = 2.
void ReverbTailModel::UpdateReverbNoFreqShaping(rtc::ArrayView<const float> power, float scaling,
                                                float decay) {
  if (decay <= 0.f)
    return;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    reverb_[k] = (reverb_[k] + power[k] * scaling) * decay;
}

void ReverbTailModel::UpdateReverb(rtc::ArrayView<const float> power,
                                   rtc::ArrayView<const float> shape, float decay) {
  if (decay <= 0.f)
    return;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    reverb_[k] = (reverb_[k] + power[k] * shape[k]) * decay;
}

// Stationary blocks, a missing quality, or a delay outside the response leave the shape unchanged.
void ReverbShapeTracker::Update(
    const std::vector<std::array<float, kFftLengthBy2Plus1>>& frequency_response,
    int delay_blocks, const absl::optional<float>& quality, bool stationary_block) {
  if (stationary_block || !quality || frequency_response.empty() || delay_blocks < 0 ||
      static_cast<size_t>(delay_blocks) >= frequency_response.size()) {
    return;
  }
  const auto& direct = frequency_response[delay_blocks];
  const auto& tail = frequency_response.back();
  float direct_sum = 0.f;
  float tail_sum = 0.f;
  // Bin 0 is left out of both energy sums.
  for (size_t k = 1; k < kFftLengthBy2Plus1; ++k) {
    direct_sum += direct[k];
    tail_sum += tail[k];
  }
  // Example: a direct sum of 10 and a tail sum of 1 give a decay of 0.1. A zero direct sum counts
  // as a decay of 0.
  const float decay = direct_sum > 0.f ? tail_sum / direct_sum : 0.f;
  // The average moves 20% of the quality-weighted gap per call; with quality 1 it goes from 0 to
  // 0.02 toward 0.1.
  average_decay_ += 0.2f * *quality * (decay - average_decay_);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    tail_response_[k] = average_decay_ * direct[k];
  if (conservative_tail_) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      tail_response_[k] = std::max(tail[k], tail_response_[k]);
  }
  // Dips are filled left to right using the already raised left neighbour, e.g. 4, 1, 4 becomes 4,
  // 4, 4.
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    tail_response_[k] =
        std::max(tail_response_[k], 0.5f * (tail_response_[k - 1] + tail_response_[k + 1]));
  }
}

// x runs from -(N-1)/2 to (N-1)/2 and so sums to zero. The slope is then sum(x z) / sum(x^2), with
// sum(x^2) = N(N^2-1)/12. Example: for N = 3, x is -1, 0, 1 and the denominator is 2.
void ReverbDecayTracker::LateRegressor::Reset(int num_points) {
  N_ = num_points;
  numerator_ = 0.f;
  denominator_ = num_points > 0 ? num_points * (static_cast<float>(num_points) * num_points - 1.f) / 12.f
                                : 0.f;
  x_ = num_points > 0 ? -num_points / 2.f + 0.5f : 0.f;
  n_ = 0;
}

// Points past N still accumulate, but EstimateAvailable then turns false, since n_ must equal N_
// exactly.
void ReverbDecayTracker::LateRegressor::Accumulate(float z) {
  numerator_ += x_ * z;
  x_ += 1.f;
  ++n_;
}

// A non-positive section count leaves both vectors empty, and Accumulate then only counts
// coefficients.
ReverbDecayTracker::EarlyLengthEstimator::EarlyLengthEstimator(int num_sections)
    : numerators_smooth_(std::max(0, num_sections), 0.f),
      numerators_(std::max(0, num_sections), 0.f) {}

// Smoothed numerators and sections_counted_ survive a reset, so smoothing carries over from pass
// to pass.
void ReverbDecayTracker::EarlyLengthEstimator::Reset() {
  coefficients_counter_ = 0;
  block_counter_ = 0;
  std::fill(numerators_.begin(), numerators_.end(), 0.f);
}

// Each call takes one coefficient. A section's numerator is the sum of value times that point's x
// centred on the section; the increment term offsets x by whole blocks.
void ReverbDecayTracker::EarlyLengthEstimator::Accumulate(float value, float smoothing) {
  const int entries = static_cast<int>(numerators_.size());
  if (entries > 0) {
    // Each block adds to the slope numerators of the (up to six) sections
    // that contain it.
    const float x = coefficients_counter_ + kFirstPointX;
    const float increment = kFftLengthBy2 * value;
    const int top = std::min(block_counter_, entries - 1);
    const int bottom = std::max(block_counter_ - (kBlocksPerSection - 1), 0);
    for (int section = bottom; section <= top; ++section)
      numerators_[section] += x * value + (block_counter_ - section) * increment;
  }
  if (++coefficients_counter_ < static_cast<int>(kFftLengthBy2))
    return;
  // A section is complete once its sixth block ends, e.g. block 5 completes section 0; its
  // numerator then folds into the smoothed value.
  const int finished = block_counter_ - (kBlocksPerSection - 1);
  // Sections past the array (a filter much longer than its tail analysis)
  // are not kept.
  if (finished >= 0 && finished < entries) {
    numerators_smooth_[finished] += smoothing * (numerators_[finished] - numerators_smooth_[finished]);
    sections_counted_ = finished + 1;
  }
  ++block_counter_;
  coefficients_counter_ = 0;
}

// Returns 0 until 9 sections are counted. A section counts as early if it rises above the limit,
// or falls below the fall limit and below 0.9 times the least tail slope. The result is one past
// the last such section, and 0 if only section 0 qualifies.
int ReverbDecayTracker::EarlyLengthEstimator::Estimate() const {
  if (sections_counted_ < kSectionsToAnalyze)
    return 0;
  // The tail's slope: the least of the sections after the analysed ones.
  // Without any such section there is no reference, and no early part.
  const int tail_end =
      std::min(std::max(sections_counted_, kSectionsToAnalyze + 1),
               static_cast<int>(numerators_smooth_.size()));
  if (tail_end <= kSectionsToAnalyze)
    return 0;
  const float tail_min = *std::min_element(numerators_smooth_.begin() + kSectionsToAnalyze,
                                           numerators_smooth_.begin() + tail_end);
  int last = 0;
  for (int k = 0; k < kSectionsToAnalyze; ++k) {
    const float n = numerators_smooth_[k];
    if (n > kMaxNumeratorSlope || (n < kMinNumeratorSlope && n < 0.9f * tail_min))
      last = k;
  }
  return last == 0 ? 0 : last + 1;
}

// A negative default_len selects adaptive estimation; its magnitude is the starting or fixed
// decay. The early estimator gets one section per block left after the minimum early size and one
// section length.
ReverbDecayTracker::ReverbDecayTracker(const Aec3Settings& settings)
    : filter_length_blocks_(static_cast<int>(settings.filter.refined.partitions)),
      adaptive_(settings.ep_strength.default_len < 0.f),
      early_estimator_(filter_length_blocks_ - kEarlyReverbMinSizeBlocks - kBlocksPerSection),
      decay_(std::fabs(settings.ep_strength.default_len)),
      mild_decay_(std::fabs(settings.ep_strength.nearend_len)) {
  // previous_gains_ holds 50 blocks, which bounds the filter length.
  RTC_CHECK_LE(filter_length_blocks_, static_cast<int>(previous_gains_.size()));
  late_regressor_.Reset(0);
}

void ReverbDecayTracker::ResetDecayEstimation() {
  early_estimator_.Reset();
  late_regressor_.Reset(0);
  block_to_analyze_ = 0;
  region_candidate_size_ = 0;
  region_identified_ = false;
  smoothing_ = 0.f;
  late_tail_start_block_ = 0;
  late_tail_end_block_ = 0;
}

// Stationary blocks leave all state untouched, while unusable conditions restart the pass. The
// peak must lie in 1 to length minus 4. Each call analyses one block, and the call after the last
// block closes the pass.
void ReverbDecayTracker::Update(rtc::ArrayView<const float> impulse_response,
                                const absl::optional<float>& quality, int peak_block,
                                bool usable_linear_estimate, bool stationary_block) {
  if (stationary_block)
    return;
  const bool estimation_possible =
      peak_block <= filter_length_blocks_ - 4 && peak_block > 0 &&
      impulse_response.size() == kBlockSize * static_cast<size_t>(filter_length_blocks_) &&
      usable_linear_estimate;
  if (!estimation_possible) {
    ResetDecayEstimation();
    return;
  }
  if (!adaptive_)
    return;
  // smoothing_ keeps the largest 0.2 times quality seen during the pass; while it is zero, nothing
  // is analysed.
  smoothing_ = std::max(smoothing_, 0.2f * quality.value_or(0.f));
  if (smoothing_ == 0.f)
    return;
  if (block_to_analyze_ < filter_length_blocks_) {
    AnalyzeBlock(impulse_response);
    ++block_to_analyze_;
  } else {
    EstimateDecay(impulse_response, peak_block);
  }
}

// A block counts as adapting when its gain moved more than 10% since the last pass. Blocks are
// added to the candidate region until the first adapting block, or the first block at or below the
// tail gain.
void ReverbDecayTracker::AnalyzeBlock(rtc::ArrayView<const float> h) {
  const int b = block_to_analyze_;
  std::array<float, kBlockSize> h2;
  float sum = 0.f;
  for (size_t i = 0; i < kBlockSize; ++i) {
    h2[i] = h[b * kBlockSize + i] * h[b * kBlockSize + i];
    sum += h2[i];
  }
  const float gain = std::max(sum / kBlockSize, 1e-32f);
  const bool adapting = previous_gains_[b] < 0.9f * gain || previous_gains_[b] > 1.1f * gain;
  region_identified_ = region_identified_ || adapting || gain <= tail_gain_;
  if (!region_identified_)
    ++region_candidate_size_;
  previous_gains_[b] = gain;
  // Only blocks up to the late tail end feed the estimators, and the regressor only takes blocks
  // from the late tail start.
  if (b <= late_tail_end_block_) {
    for (float v : h2) {
      const float z = FastLog2(v + 1e-10f);
      early_estimator_.Accumulate(z, smoothing_);
      if (b >= late_tail_start_block_)
        late_regressor_.Accumulate(z);
    }
  }
}

void ReverbDecayTracker::EstimateDecay(rtc::ArrayView<const float> h, int peak_block) {
  // The next pass starts three blocks past the peak; the checks below compare that block's energy
  // and the peak against the last block.
  block_to_analyze_ = std::min(peak_block + kEarlyReverbMinSizeBlocks, filter_length_blocks_);
  const float first_gain = block_to_analyze_ < filter_length_blocks_
                               ? BlockEnergyAverage(h, block_to_analyze_)
                               : 0.f;
  tail_gain_ = BlockEnergyAverage(h, filter_length_blocks_ - 1);
  float peak_energy = 0.f;
  for (size_t i = 0; i < kBlockSize; ++i) {
    const float v = h[peak_block * kBlockSize + i];
    peak_energy = std::max(peak_energy, v * v);
  }
  const bool valid = first_gain > 2.f * tail_gain_ && peak_energy < 100.f;
  const bool sufficient = first_gain > 4.f * tail_gain_;

  const int early = early_estimator_.Estimate();
  const int late_size = std::max(region_candidate_size_ - early, 0);
  if (late_size >= 5) {
    if (valid && late_regressor_.EstimateAvailable()) {
      // Slope per coefficient times kFftLengthBy2 is the log2 energy change per block, e.g. -1
      // gives 0.5. It is kept within 0.02 to 0.95 and not below 0.97 of the current decay, so the
      // decay can fall only slowly.
      float estimate = std::pow(2.f, late_regressor_.Estimate() * kFftLengthBy2);
      estimate = std::max(0.97f * decay_, estimate);
      estimate = std::min(0.95f, estimate);
      estimate = std::max(0.02f, estimate);
      decay_ += smoothing_ * (estimate - decay_);
    }
    // The next pass's late region starts past the early reflections and spans the candidate
    // region. Fewer than 5 blocks disables the regressor.
    late_regressor_.Reset(late_size * static_cast<int>(kFftLengthBy2));
    late_tail_start_block_ = peak_block + kEarlyReverbMinSizeBlocks + early;
    late_tail_end_block_ = block_to_analyze_ + region_candidate_size_ - 1;
  } else {
    late_regressor_.Reset(0);
    late_tail_start_block_ = 0;
    late_tail_end_block_ = 0;
  }
  // The next pass looks for a region only when this response decayed enough to be valid and
  // sufficient.
  region_identified_ = !(valid && sufficient);
  region_candidate_size_ = 0;
  smoothing_ = 0.f;
  early_estimator_.Reset();
}

// Readers index channel 0, so at least one channel is required.
ReverbEstimator::ReverbEstimator(const Aec3Settings& settings, size_t num_capture_channels)
    : decay_trackers_(num_capture_channels, ReverbDecayTracker(settings)),
      shape_trackers_(num_capture_channels,
                      ReverbShapeTracker(
                          settings.ep_strength.use_conservative_tail_frequency_response)) {
  RTC_CHECK_GT(num_capture_channels, 0u);
}

// Every input vector must hold an entry for each capture channel.
void ReverbEstimator::Update(
    const std::vector<std::vector<float>>& impulse_responses,
    const std::vector<std::vector<std::array<float, kFftLengthBy2Plus1>>>& frequency_responses,
    const std::vector<absl::optional<float>>& linear_filter_qualities,
    const std::vector<int>& filter_delays_blocks,
    const std::vector<bool>& usable_linear_estimates, bool stationary_block) {
  for (size_t ch = 0; ch < decay_trackers_.size(); ++ch) {
    shape_trackers_[ch].Update(frequency_responses[ch], filter_delays_blocks[ch],
                               linear_filter_qualities[ch], stationary_block);
    decay_trackers_[ch].Update(impulse_responses[ch], linear_filter_qualities[ch],
                               filter_delays_blocks[ch], usable_linear_estimates[ch],
                               stationary_block);
  }
}

}  // namespace vrtc
