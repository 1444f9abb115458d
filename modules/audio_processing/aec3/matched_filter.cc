#include "modules/audio_processing/aec3/matched_filter.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace aec3_internal {
namespace {

// Captures at or beyond this magnitude are clipped and would teach the
// filters a wrong echo.
constexpr float kSaturationLimit = 32000.f;

bool Saturated(float y) {
  return y >= kSaturationLimit || y <= -kSaturationLimit;
}

}  // namespace

bool MatchedFilterCorePlain(size_t x_start, float x2_threshold, float smoothing,
                            rtc::ArrayView<const float> x, rtc::ArrayView<const float> y,
                            rtc::ArrayView<float> h, float* error_sum) {
  const size_t taps = h.size();
  bool updated = false;
  for (size_t i = 0; i < y.size(); ++i) {
    // The tap walk over the ring as at most two contiguous runs.
    const size_t run1 = std::min(taps, x.size() - x_start);
    const size_t run2 = taps - run1;
    float x2_sum = 0.f;
    float prediction = 0.f;
    for (size_t k = 0; k < run1; ++k) {
      const float v = x[x_start + k];
      x2_sum += v * v;
      prediction += h[k] * v;
    }
    for (size_t k = 0; k < run2; ++k) {
      const float v = x[k];
      x2_sum += v * v;
      prediction += h[run1 + k] * v;
    }
    const float e = y[i] - prediction;
    *error_sum += e * e;
    if (x2_sum > x2_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      for (size_t k = 0; k < run1; ++k)
        h[k] += alpha * x[x_start + k];
      for (size_t k = 0; k < run2; ++k)
        h[run1 + k] += alpha * x[k];
      updated = true;
    }
    x_start = x_start > 0 ? x_start - 1 : x.size() - 1;
  }
  return updated;
}

#if defined(__SSE2__)
namespace {

float HorizontalSum(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Sums x^2 and h.x over one run, eight values at a time in two independent
// accumulator pairs so that the additions do not wait on each other.
void AccumulateRun(const float* x, const float* h, size_t n, __m128* x2, __m128* s,
                   float* x2_tail, float* s_tail) {
  __m128 x2_b = _mm_setzero_ps();
  __m128 s_b = _mm_setzero_ps();
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128 xa = _mm_loadu_ps(x + k);
    const __m128 xb = _mm_loadu_ps(x + k + 4);
    const __m128 ha = _mm_loadu_ps(h + k);
    const __m128 hb = _mm_loadu_ps(h + k + 4);
    *x2 = _mm_add_ps(*x2, _mm_mul_ps(xa, xa));
    x2_b = _mm_add_ps(x2_b, _mm_mul_ps(xb, xb));
    *s = _mm_add_ps(*s, _mm_mul_ps(ha, xa));
    s_b = _mm_add_ps(s_b, _mm_mul_ps(hb, xb));
  }
  for (; k + 4 <= n; k += 4) {
    const __m128 xv = _mm_loadu_ps(x + k);
    const __m128 hv = _mm_loadu_ps(h + k);
    *x2 = _mm_add_ps(*x2, _mm_mul_ps(xv, xv));
    *s = _mm_add_ps(*s, _mm_mul_ps(hv, xv));
  }
  *x2 = _mm_add_ps(*x2, x2_b);
  *s = _mm_add_ps(*s, s_b);
  for (; k < n; ++k) {
    *x2_tail += x[k] * x[k];
    *s_tail += h[k] * x[k];
  }
}

void UpdateRun(const float* x, float* h, size_t n, float alpha) {
  const __m128 a = _mm_set1_ps(alpha);
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 hv = _mm_add_ps(_mm_loadu_ps(h + k), _mm_mul_ps(a, _mm_loadu_ps(x + k)));
    _mm_storeu_ps(h + k, hv);
  }
  for (; k < n; ++k)
    h[k] += alpha * x[k];
}

}  // namespace

bool MatchedFilterCoreSse2(size_t x_start, float x2_threshold, float smoothing,
                           rtc::ArrayView<const float> x, rtc::ArrayView<const float> y,
                           rtc::ArrayView<float> h, float* error_sum) {
  const size_t taps = h.size();
  bool updated = false;
  for (size_t i = 0; i < y.size(); ++i) {
    const size_t run1 = std::min(taps, x.size() - x_start);
    const size_t run2 = taps - run1;
    __m128 x2v = _mm_setzero_ps();
    __m128 sv = _mm_setzero_ps();
    float x2_tail = 0.f;
    float s_tail = 0.f;
    AccumulateRun(&x[x_start], &h[0], run1, &x2v, &sv, &x2_tail, &s_tail);
    if (run2 > 0)
      AccumulateRun(&x[0], &h[run1], run2, &x2v, &sv, &x2_tail, &s_tail);
    const float x2_sum = HorizontalSum(x2v) + x2_tail;
    const float prediction = HorizontalSum(sv) + s_tail;
    const float e = y[i] - prediction;
    *error_sum += e * e;
    if (x2_sum > x2_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      UpdateRun(&x[x_start], &h[0], run1, alpha);
      if (run2 > 0)
        UpdateRun(&x[0], &h[run1], run2, alpha);
      updated = true;
    }
    x_start = x_start > 0 ? x_start - 1 : x.size() - 1;
  }
  return updated;
}
#endif

}  // namespace aec3_internal

MatchedFilterBank::MatchedFilterBank(size_t sub_block_size, size_t window_sub_blocks,
                                     size_t num_filters, size_t alignment_shift_sub_blocks,
                                     float excitation_limit, float smoothing,
                                     float detection_threshold, Aec3Optimization optimization)
    : sub_block_size_(sub_block_size),
      filter_spacing_(alignment_shift_sub_blocks * sub_block_size),
      excitation_limit_(excitation_limit),
      smoothing_(smoothing),
      detection_threshold_(detection_threshold),
      optimization_(optimization),
      filters_(num_filters, std::vector<float>(window_sub_blocks * sub_block_size, 0.f)),
      lag_estimates_(num_filters) {
  RTC_CHECK_GT(num_filters, 0u);
  RTC_CHECK_GT(sub_block_size, 0u);
  const size_t down_sampling_factor = kBlockSize / sub_block_size;
  for (size_t k = 0; k < num_filters; ++k) {
    // 16 samples per ms at 16 kHz.
    RTC_LOG(LS_INFO) << "Filter " << k << ": start: "
                     << (k * filter_spacing_ * down_sampling_factor) / 16
                     << " ms, end: "
                     << ((k * filter_spacing_ + filters_[k].size()) * down_sampling_factor) / 16
                     << " ms.";
  }
}

void MatchedFilterBank::Reset() {
  for (auto& filter : filters_)
    std::fill(filter.begin(), filter.end(), 0.f);
  for (auto& estimate : lag_estimates_)
    estimate = MatchedFilterLagEstimate();
}

void MatchedFilterBank::Update(const DownsampledRenderRing& render,
                               rtc::ArrayView<const float> capture) {
  RTC_CHECK_EQ(capture.size(), sub_block_size_);
  RTC_CHECK_GE(render.buffer.size(), filters_[0].size());
  const float x2_threshold =
      static_cast<float>(filters_[0].size()) * excitation_limit_ * excitation_limit_;
  float anchor = 0.f;
  for (float y : capture)
    anchor += y * y;
  const rtc::ArrayView<const float> x(render.buffer);
  for (size_t n = 0; n < filters_.size(); ++n) {
    const size_t offset = n * filter_spacing_;
    const size_t x_start = static_cast<size_t>(
        render.Offset(render.read, static_cast<int>(offset + sub_block_size_ - 1)));
    float error_sum = 0.f;
    bool updated;
#if defined(__SSE2__)
    if (optimization_ == Aec3Optimization::kSse2) {
      updated = aec3_internal::MatchedFilterCoreSse2(x_start, x2_threshold, smoothing_, x,
                                                     capture, absl::MakeSpan(filters_[n]), &error_sum);
    } else
#endif
    {
      updated = aec3_internal::MatchedFilterCorePlain(x_start, x2_threshold, smoothing_, x,
                                                      capture, absl::MakeSpan(filters_[n]), &error_sum);
    }
    const std::vector<float>& h = filters_[n];
    size_t peak = 0;
    float peak_h2 = h[0] * h[0];
    for (size_t k = 1; k < h.size(); ++k) {
      const float h2 = h[k] * h[k];
      if (h2 > peak_h2) {
        peak_h2 = h2;
        peak = k;
      }
    }
    MatchedFilterLagEstimate& estimate = lag_estimates_[n];
    estimate.accuracy = anchor - error_sum;
    // A peak at the filter's very ends may belong to a neighbouring filter.
    estimate.reliable = peak > 2 && peak < h.size() - 10 &&
                        error_sum < detection_threshold_ * anchor;
    estimate.lag = peak + offset;
    estimate.updated = updated;
  }
}

}  // namespace vrtc
