/*
 * Runs a bank of NLMS filters over staggered windows of the decimated render ring to find the echo
 * lag, and optionally measures how the prediction error falls along the winning filter's taps.
 * Update adapts every filter on one capture sub-block, takes each filter's lag from its largest
 * squared tap, and keeps the reliable filter with the lowest error. Only the filter that won the
 * previous Update runs the profile-building pass, writing into a per-block scratch profile. When
 * that same filter wins again, UpdateErrorProfile folds the scratch profile into the filter's
 * smoothed profile, and PreEchoLag reads the pre-echo lag from it. Threshold and mode come from a
 * field trial read once in the constructor.
 */
#include "modules/audio_processing/aec3/pre_echo_matched_filter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/audio_processing/aec3/matched_filter.h"
#include "rtc_base/checks.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Captures at or beyond this magnitude are clipped and would teach the
// filters a wrong echo (as in the SDK kernel).
constexpr float kSaturationLimit = 32000.f;
// In mode 3 the profile must reach this many counted updates before it sets the pre-echo lag;
// until then the pre-echo lag stays equal to the main lag set in Update.
constexpr int kProfileUpdatesBeforeUse = 50;

}  // namespace

// Starts from the struct defaults and lets the trial override them, keeping each parsed value only
// if it is in range: threshold strictly between 0 and 1, mode from 0 to 3. A rejected value logs
// an error line and leaves the default in place. With no trial, the parameters keep the defaults,
// which pass both checks.
PreEchoSettings ReadPreEchoSettings() {
  PreEchoSettings settings;
  FieldTrialParameter<double> threshold("threshold", settings.threshold);
  FieldTrialParameter<int> mode("mode", settings.mode);
  ParseFieldTrialParameters({&threshold, &mode},
                            FindFieldTrialValue("VRTC-Aec3PreEchoConfiguration"));
  const float threshold_value = static_cast<float>(threshold.Get());
  if (threshold_value > 0.f && threshold_value < 1.f) {
    settings.threshold = threshold_value;
  } else {
    RTC_LOG(LS_ERROR) << "AEC3: Pre echo configuration:  wrong input, threshold = "
                      << threshold_value << ".";
  }
  if (mode.Get() >= 0 && mode.Get() <= 3) {
    settings.mode = mode.Get();
  } else {
    RTC_LOG(LS_ERROR) << "AEC3: Pre echo configuration:  wrong input, mode = " << mode.Get()
                      << ".";
  }
  RTC_LOG(LS_INFO) << "AEC3: Pre echo configuration:  threshold = " << settings.threshold
                   << ", mode =  " << settings.mode << ".";
  return settings;
}

namespace aec3_internal {

// Tracks even and odd taps as two running maxima over pairs (k, k+1) with k below n-1. With odd n
// the last tap falls outside the pairs and is checked alone at the end; with even n it is checked
// again there, and only a strictly larger square moves the peak. Views with fewer than two taps,
// including an empty one, return 0.
size_t PeakSquareIndex(rtc::ArrayView<const float> h) {
  const size_t n = h.size();
  if (n < 2) return 0;
  // Every filter of every block is searched: read through a plain pointer,
  // since the view's indexing operator can stay a call a tap in
  // instrumented builds.
  const float* const v = h.data();
  size_t even = 0, odd = 1;
  float even_max = v[0] * v[0], odd_max = v[1] * v[1];
  for (size_t k = 2; k < n - 1; k += 2) {
    const float e = v[k] * v[k];
    const float o = v[k + 1] * v[k + 1];
    if (e > even_max) {
      even_max = e;
      even = k;
    }
    if (o > odd_max) {
      odd_max = o;
      odd = k + 1;
    }
  }
  // The comparison is strict, so a tie between the two maxima goes to the even index.
  size_t peak = odd_max > even_max ? odd : even;
  float peak_max = std::max(odd_max, even_max);
  if (v[n - 1] * v[n - 1] > peak_max) peak = n - 1;
  return peak;
}

// For each capture sample, walks the render ring forward from x_start with wraparound, summing
// render power and the prediction. After taps 3, 7, 11 and so on, it adds the squared error of the
// prediction so far to one profile entry. The full error then goes into error_sum, and the taps
// move by smoothing*e/x2_sum times the window. The profile is zeroed on entry, so it covers one
// sub-block only, while error_sum is added to and never reset here.
bool MatchedFilterCoreWithProfile(size_t x_start, float x2_threshold, float smoothing,
                                  rtc::ArrayView<const float> x, rtc::ArrayView<const float> y,
                                  rtc::ArrayView<float> h, float* error_sum,
                                  rtc::ArrayView<float> error_profile) {
  const size_t taps = h.size();
  const size_t ring = x.size();
  RTC_DCHECK_EQ(error_profile.size(), taps / 4);
  std::fill(error_profile.begin(), error_profile.end(), 0.f);
  bool updated = false;
  for (size_t i = 0; i < y.size(); ++i) {
    float x2_sum = 0.f;
    float prediction = 0.f;
    size_t p = x_start;
    for (size_t k = 0; k < taps; ++k) {
      const float v = x[p];
      x2_sum += v * v;
      prediction += h[k] * v;
      // Marks the last tap of each group of four. With 512 taps this fills entries 0..127; taps
      // past the last full group add to no entry.
      if ((k & 3) == 3) {
        const float partial_error = y[i] - prediction;
        error_profile[k >> 2] += partial_error * partial_error;
      }
      p = p + 1 < ring ? p + 1 : 0;
    }
    const float e = y[i] - prediction;
    *error_sum += e * e;
    // The step is normalised by the window power. It is skipped when that power is at or below
    // x2_threshold, so a near-silent render is never divided by a tiny sum. It is also skipped
    // when the capture sample is clipped.
    if (x2_sum > x2_threshold && std::abs(y[i]) < kSaturationLimit) {
      const float alpha = smoothing * e / x2_sum;
      p = x_start;
      for (size_t k = 0; k < taps; ++k) {
        h[k] += alpha * x[p];
        p = p + 1 < ring ? p + 1 : 0;
      }
      updated = true;
    }
    // Each later capture sample reads a window starting one ring sample earlier, wrapping from 0
    // to the last ring index.
    x_start = x_start > 0 ? x_start - 1 : ring - 1;
  }
  return updated;
}

#if defined(__SSE2__)
namespace {

// One capture sample of the profile pass over contiguous render `x`: the
// prediction is summed four taps at a time, and after each group of four the
// running total gives the partial error. Four groups are summed together: a
// 4x4 transpose puts the groups' sums in the lanes of one vector, and a
// prefix sum over the lanes gives the four partial predictions. Returns the
// prediction; `x2` gets the render power.
float PredictWithProfileSse2(const float* x, const float* h, size_t taps, float y, float* x2,
                             float* error_profile) {
  const __m128 y4 = _mm_set1_ps(y);
  __m128 carry = _mm_setzero_ps();  // the prediction so far, in every lane
  __m128 x2_a = _mm_setzero_ps();
  __m128 x2_b = _mm_setzero_ps();
  size_t k = 0;
  // Sixteen taps per iteration form four groups of four, each yielding one profile entry. Taps
  // left over when the count is not a multiple of 16 go through the scalar tail below.
  for (; k + 16 <= taps; k += 16) {
    const __m128 xa = _mm_loadu_ps(x + k);
    const __m128 xb = _mm_loadu_ps(x + k + 4);
    const __m128 xc = _mm_loadu_ps(x + k + 8);
    const __m128 xd = _mm_loadu_ps(x + k + 12);
    __m128 pa = _mm_mul_ps(_mm_loadu_ps(h + k), xa);
    __m128 pb = _mm_mul_ps(_mm_loadu_ps(h + k + 4), xb);
    __m128 pc = _mm_mul_ps(_mm_loadu_ps(h + k + 8), xc);
    __m128 pd = _mm_mul_ps(_mm_loadu_ps(h + k + 12), xd);
    x2_a = _mm_add_ps(x2_a, _mm_add_ps(_mm_mul_ps(xa, xa), _mm_mul_ps(xb, xb)));
    x2_b = _mm_add_ps(x2_b, _mm_add_ps(_mm_mul_ps(xc, xc), _mm_mul_ps(xd, xd)));
    // Before the transpose, vector j holds group j's four products; after it, vector j holds the
    // j-th product of every group.
    _MM_TRANSPOSE4_PS(pa, pb, pc, pd);
    // Lane j: the sum of group j's four products.
    __m128 groups = _mm_add_ps(_mm_add_ps(pa, pb), _mm_add_ps(pc, pd));
    // Two shift-and-add steps make an inclusive prefix sum over the lanes, so lane j holds groups
    // 0..j. For example, group sums 1, 2, 3, 4 become 1, 3, 6, 10.
    groups = _mm_add_ps(groups, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(groups), 4)));
    groups = _mm_add_ps(groups, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(groups), 8)));
    // Adding the prediction carried from earlier iterations gives the predictions through taps
    // k+3, k+7, k+11 and k+15.
    const __m128 partial = _mm_add_ps(carry, groups);
    const __m128 error = _mm_sub_ps(y4, partial);
    // Entries k/4 through k/4+3 belong to this iteration's four groups; each entry keeps
    // accumulating over the sub-block's capture samples.
    float* profile = error_profile + k / 4;
    _mm_storeu_ps(profile, _mm_add_ps(_mm_loadu_ps(profile), _mm_mul_ps(error, error)));
    // Broadcasts lane 3, the prediction through tap k+15, as the carry for the next sixteen taps.
    carry = _mm_shuffle_ps(partial, partial, _MM_SHUFFLE(3, 3, 3, 3));
  }
  // Lane 0 of the carry holds the prediction so far; it is 0 if the taps are fewer than 16 and no
  // vector iteration ran.
  float prediction = _mm_cvtss_f32(carry);
  __m128 x2v = _mm_add_ps(x2_a, x2_b);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, x2v);
  // The power is summed in a different order than in the plain pass, so the two agree only up to
  // rounding.
  float x2_sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  // The scalar tail still completes profile entries; for example, with 36 taps, taps 32..35 fill
  // entry 8.
  for (; k < taps; ++k) {
    x2_sum += x[k] * x[k];
    prediction += h[k] * x[k];
    if ((k & 3) == 3) {
      const float partial_error = y - prediction;
      error_profile[k >> 2] += partial_error * partial_error;
    }
  }
  *x2 = x2_sum;
  return prediction;
}

// Adds alpha times the window to the taps, four lanes at a time, with a scalar loop for the
// remainder.
void AdaptSse2(const float* x, float* h, size_t taps, float alpha) {
  const __m128 a = _mm_set1_ps(alpha);
  size_t k = 0;
  for (; k + 4 <= taps; k += 4) {
    _mm_storeu_ps(h + k, _mm_add_ps(_mm_loadu_ps(h + k), _mm_mul_ps(a, _mm_loadu_ps(x + k))));
  }
  for (; k < taps; ++k) h[k] += alpha * x[k];
}

}  // namespace

// Takes the same per-sample steps as the plain profile pass, but gives the vector helpers one
// contiguous window, so they never handle wraparound themselves.
bool MatchedFilterCoreWithProfileSse2(size_t x_start, float x2_threshold, float smoothing,
                                      rtc::ArrayView<const float> x,
                                      rtc::ArrayView<const float> y, rtc::ArrayView<float> h,
                                      float* error_sum, rtc::ArrayView<float> error_profile,
                                      rtc::ArrayView<float> unwrap_buffer) {
  const size_t taps = h.size();
  const size_t ring = x.size();
  RTC_DCHECK_EQ(error_profile.size(), taps / 4);
  RTC_DCHECK_GE(unwrap_buffer.size(), taps);
  RTC_DCHECK_GE(ring, taps);
  std::fill(error_profile.begin(), error_profile.end(), 0.f);
  bool updated = false;
  for (size_t i = 0; i < y.size(); ++i) {
    // A window that wraps around the ring is read from one contiguous copy.
    const float* window = &x[x_start];
    // Copies the head = ring - x_start samples up to the ring's end first, then the rest from the
    // ring's start. For example, with ring 2448, x_start 2348 and 512 taps, 100 samples come from
    // the end and 412 from the front.
    if (x_start + taps > ring) {
      const size_t head = ring - x_start;
      std::copy(x.begin() + x_start, x.end(), unwrap_buffer.begin());
      std::copy(x.begin(), x.begin() + (taps - head), unwrap_buffer.begin() + head);
      window = unwrap_buffer.data();
    }
    float x2_sum = 0.f;
    const float prediction =
        PredictWithProfileSse2(window, h.data(), taps, y[i], &x2_sum, error_profile.data());
    const float e = y[i] - prediction;
    *error_sum += e * e;
    if (x2_sum > x2_threshold && std::abs(y[i]) < kSaturationLimit) {
      AdaptSse2(window, h.data(), taps, smoothing * e / x2_sum);
      updated = true;
    }
    x_start = x_start > 0 ? x_start - 1 : ring - 1;
  }
  return updated;
}
#endif

// Works on the lag relative to this filter's window (lag minus shift) and searches only the
// profile entries below it, capped at the profile length. A mode that finds an entry k replaces
// the estimate with that entry's last tap, 4(k+1)-1, and the shift is added back. If no entry
// qualifies, the result is the lag itself.
size_t PreEchoLag(const PreEchoSettings& settings, rtc::ArrayView<const float> error_profile,
                  size_t lag, size_t shift) {
  size_t estimate = lag - shift;
  const size_t k_end = std::min(estimate / 4, error_profile.size());
  const float threshold = settings.threshold;
  switch (settings.mode) {
    // Mode 0 picks the first entry that is below the threshold and also below threshold times the
    // entry before it; the search starts at 1 because it needs a predecessor.
    case 0:
      for (size_t k = 1; k < k_end; ++k) {
        if (error_profile[k] < threshold * error_profile[k - 1] &&
            error_profile[k] < threshold) {
          estimate = 4 * (k + 1) - 1;
          break;
        }
      }
      break;
    // Mode 1 picks the first entry below the threshold, starting from entry 0.
    case 1:
      for (size_t k = 0; k < k_end; ++k) {
        if (error_profile[k] < threshold) {
          estimate = 4 * (k + 1) - 1;
          break;
        }
      }
      break;
    // Modes 2 and 3, and any other value, walk down from the entry just below the lag while
    // entries stay at or below the threshold; the estimate ends at the earliest entry of that run.
    // For example, estimate 40 gives k_end 10; if entries 9 to 6 are low and entry 5 is high, the
    // result is 4*7-1 = 27.
    default:
      for (size_t k = k_end; k-- > 0;) {
        if (error_profile[k] > threshold) break;
        estimate = 4 * (k + 1) - 1;
      }
      break;
  }
  return estimate + shift;
}

}  // namespace aec3_internal

// Filter n's window starts n*filter_spacing_ samples along the ring, and each filter is
// window_sub_blocks sub-blocks long. The profile buffers exist only with pre-echo detection, with
// one entry per four taps.
MatchedFilter::MatchedFilter(size_t subblock_size, size_t window_sub_blocks, size_t num_filters,
                             size_t alignment_shift_sub_blocks, float min_render_level,
                             float step_initial, float step_converged, float match_ratio_limit,
                             bool detect_pre_echo, Aec3Optimization optimization)
    : optimization_(optimization),
      subblock_size_(subblock_size),
      filter_spacing_(alignment_shift_sub_blocks * subblock_size),
      filters_(num_filters, std::vector<float>(window_sub_blocks * subblock_size, 0.f)),
      min_render_level_(min_render_level),
      step_initial_(step_initial),
      step_converged_(step_converged),
      match_ratio_limit_(match_ratio_limit),
      detect_pre_echo_(detect_pre_echo),
      pre_echo_settings_(ReadPreEchoSettings()) {
  RTC_CHECK_GT(num_filters, 0u);
  if (detect_pre_echo_) {
    const size_t profile_length = filters_[0].size() / 4;
    // With a zero filter, every partial error equals the capture, so each entry's ratio to capture
    // power is 1. Starting at 1 means the first real profile lowers the entries at once through
    // the minimum rule.
    error_profiles_.assign(num_filters, std::vector<float>(profile_length, 1.f));
    block_error_profile_.assign(profile_length, 0.f);
    unwrap_buffer_.assign(filters_[0].size(), 0.f);
  }
}

// Zeroes every filter and drops both lags. The error profiles and their update count are reset
// unless the mode is 3 and clear_profiles is false. previous_winner_filter_ is kept, so the next
// Update still builds that filter's profile.
void MatchedFilter::Reset(bool clear_profiles) {
  for (auto& f : filters_) std::fill(f.begin(), f.end(), 0.f);
  winning_lag_ = absl::nullopt;
  best_lag_ = absl::nullopt;
  if (pre_echo_settings_.mode != 3 || clear_profiles) {
    for (auto& profile : error_profiles_) std::fill(profile.begin(), profile.end(), 1.f);
    profile_updates_ = 0;
  }
}

void MatchedFilter::Update(const DownsampledRenderRing& render,
                           rtc::ArrayView<const float> capture, bool delay_found) {
  RTC_DCHECK_EQ(capture.size(), subblock_size_);
  const size_t taps = filters_[0].size();
  const float smoothing = delay_found ? step_converged_ : step_initial_;
  // Minimum window power is taps times the squared minimum render level; for example, 512 * 150^2
  // = 11,520,000.
  const float x2_threshold = taps * min_render_level_ * min_render_level_;
  // The capture power of the sub-block is the starting bar for the winner's error and the scale
  // for both the reliability test and the profiles.
  float anchor = 0.f;
  for (float y : capture) anchor += y * y;

  // A winner must beat the capture power itself, which is the error a zero filter would give.
  float winner_error = anchor;
  winning_lag_ = absl::nullopt;
  best_lag_ = absl::nullopt;
  size_t alignment_shift = 0;
  absl::optional<size_t> previous_lag;
  int winner = -1;
  const rtc::ArrayView<const float> x(render.buffer);
  const size_t ring = render.buffer.size();
  for (size_t n = 0; n < filters_.size(); ++n) {
    float error_sum = 0.f;
    // Only the previous winner builds a profile; before any winner exists (-1), no filter does.
    const bool build_profile = detect_pre_echo_ && static_cast<int>(n) == previous_winner_filter_;
    // The start is offset by subblock_size_-1 because the pass steps back one ring sample per
    // capture sample, so the last capture sample's window begins at read plus the shift.
    const size_t start = (render.read + alignment_shift + subblock_size_ - 1) % ring;
    rtc::ArrayView<float> h(filters_[n]);
    bool updated;
    if (build_profile) {
#if defined(__SSE2__)
      if (optimization_ == Aec3Optimization::kSse2) {
        updated = aec3_internal::MatchedFilterCoreWithProfileSse2(
            start, x2_threshold, smoothing, x, capture, h, &error_sum,
            absl::MakeSpan(block_error_profile_), absl::MakeSpan(unwrap_buffer_));
      } else
#endif
      {
        updated = aec3_internal::MatchedFilterCoreWithProfile(
            start, x2_threshold, smoothing, x, capture, h, &error_sum,
            absl::MakeSpan(block_error_profile_));
      }
    } else {
#if defined(__SSE2__)
      if (optimization_ == Aec3Optimization::kSse2) {
        updated = ::vrtc::ovelo::aec3_internal::MatchedFilterCoreSse2(
            start, x2_threshold, smoothing, x, capture, h, &error_sum);
      } else
#endif
      {
        updated = ::vrtc::ovelo::aec3_internal::MatchedFilterCorePlain(
            start, x2_threshold, smoothing, x, capture, h, &error_sum);
      }
    }
    // The filter's lag is its largest squared tap. It counts as reliable only away from both ends
    // (above 2 and below taps-10) and with error under match_ratio_limit_ times the capture power.
    const size_t lag_estimate = aec3_internal::PeakSquareIndex(h);
    const bool reliable =
        lag_estimate > 2 && lag_estimate < taps - 10 && error_sum < match_ratio_limit_ * anchor;
    const size_t lag = lag_estimate + alignment_shift;
    if (updated && reliable && error_sum < winner_error) {
      winner_error = error_sum;
      winner = static_cast<int>(n);
      // When the lag equals the previous filter's, the earlier filter takes both the win and the
      // lag, while winner_error still holds this filter's error.
      if (previous_lag && *previous_lag == lag) {
        // The same echo in the overlap of two filters: the earlier one wins.
        winning_lag_ = previous_lag;
        winner = static_cast<int>(n) - 1;
      } else {
        winning_lag_ = lag;
      }
    }
    // Set for every filter, reliable or not, so the overlap check only ever compares neighbouring
    // filters.
    previous_lag = lag;
    alignment_shift += filter_spacing_;
  }

  // With no reliable winner, both lags stay empty and the previous winner is kept for the next
  // Update's profile pass.
  if (winner != -1) {
    // The pre-echo lag starts equal to the lag and changes only in UpdateErrorProfile.
    best_lag_ = MatchedFilterLag{*winning_lag_, *winning_lag_};
    // block_error_profile_ was built by previous_winner_filter_, so it is only used when that same
    // filter wins now.
    if (detect_pre_echo_ && winner == previous_winner_filter_) {
      UpdateErrorProfile(winner, anchor);
    }
    previous_winner_filter_ = winner;
  }
}

// Folds the block profile, normalised by capture power, into the winner's profile. A lower value
// replaces an entry at once, while a higher one moves it by a small step, so the profile follows
// the minimum and rises slowly. Blocks at or below the energy bar change neither the profile nor
// the count; the bar is 1 in mode 3, otherwise 30^2 per sample, for example 14,400 for 16 samples.
void MatchedFilter::UpdateErrorProfile(int winner, float anchor) {
  const bool mode3 = pre_echo_settings_.mode == 3;
  const float energy_threshold = mode3 ? 1.f : 30.f * 30.f * subblock_size_;
  if (anchor > energy_threshold) {
    const float step = mode3 ? 0.015f : 0.01f;
    const float inverse_anchor = 1.f / anchor;
    std::vector<float>& profile = error_profiles_[winner];
    for (size_t k = 0; k < profile.size(); ++k) {
      const float v = block_error_profile_[k] * inverse_anchor;
      if (v < profile[k]) {
        profile[k] = v;
      } else {
        profile[k] += step * (v - profile[k]);
      }
    }
    ++profile_updates_;
  }
  // Outside mode 3 the pre-echo lag is recomputed on every call; in mode 3 only after 50 counted
  // updates. The shift is the winner's window offset, so the search runs on the lag within that
  // filter.
  if (!mode3 || profile_updates_ >= kProfileUpdatesBeforeUse) {
    best_lag_->pre_echo_lag_samples = aec3_internal::PreEchoLag(
        pre_echo_settings_, error_profiles_[winner], *winning_lag_, winner * filter_spacing_);
  }
}

// Each span starts at the filter's offset and ends at the offset plus taps. Both are scaled by the
// downsampling factor, reduced by the shift and divided by 16 samples per ms.
void MatchedFilter::LogFilterCoverage(int shift_band_samples, size_t down_sampling_factor) const {
  const int taps = static_cast<int>(filters_[0].size());
  const int factor = static_cast<int>(down_sampling_factor);
  for (size_t k = 0; k < filters_.size(); ++k) {
    const int a = static_cast<int>(k * filter_spacing_);
    RTC_LOG(LS_VERBOSE) << "Filter " << k << ": start: " << (a * factor - shift_band_samples) / 16
                        << " ms, end: " << ((a + taps) * factor - shift_band_samples) / 16
                        << " ms.";
  }
}

}  // namespace ovelo
}  // namespace vrtc
