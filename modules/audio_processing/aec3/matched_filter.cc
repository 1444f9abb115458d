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

// Sums h.x over one run, sixteen values at a time in four independent
// accumulators so that the additions do not wait on each other.
void AccumulateRun(const float* x, const float* h, size_t n, __m128* s, float* s_tail) {
  __m128 s_b = _mm_setzero_ps();
  __m128 s_c = _mm_setzero_ps();
  __m128 s_d = _mm_setzero_ps();
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    *s = _mm_add_ps(*s, _mm_mul_ps(_mm_loadu_ps(h + k), _mm_loadu_ps(x + k)));
    s_b = _mm_add_ps(s_b, _mm_mul_ps(_mm_loadu_ps(h + k + 4), _mm_loadu_ps(x + k + 4)));
    s_c = _mm_add_ps(s_c, _mm_mul_ps(_mm_loadu_ps(h + k + 8), _mm_loadu_ps(x + k + 8)));
    s_d = _mm_add_ps(s_d, _mm_mul_ps(_mm_loadu_ps(h + k + 12), _mm_loadu_ps(x + k + 12)));
  }
  for (; k + 4 <= n; k += 4)
    *s = _mm_add_ps(*s, _mm_mul_ps(_mm_loadu_ps(h + k), _mm_loadu_ps(x + k)));
  *s = _mm_add_ps(*s, _mm_add_ps(_mm_add_ps(s_b, s_c), s_d));
  for (; k < n; ++k)
    *s_tail += h[k] * x[k];
}

// Sum of x^2 over n ring samples from `start` (wrapping).
float RingPower(const float* x, size_t ring, size_t start, size_t n) {
  float sum = 0.f;
  __m128 a = _mm_setzero_ps();
  __m128 b = _mm_setzero_ps();
  while (n > 0) {
    const size_t run = std::min(n, ring - start);
    const float* p = x + start;
    size_t k = 0;
    for (; k + 8 <= run; k += 8) {
      const __m128 u = _mm_loadu_ps(p + k);
      const __m128 v = _mm_loadu_ps(p + k + 4);
      a = _mm_add_ps(a, _mm_mul_ps(u, u));
      b = _mm_add_ps(b, _mm_mul_ps(v, v));
    }
    for (; k < run; ++k)
      sum += p[k] * p[k];
    n -= run;
    start = 0;
  }
  return sum + HorizontalSum(_mm_add_ps(a, b));
}

// The render power of every capture sample's window. Successive windows move
// one sample older; all of them share the taps from x_start to x_start +
// taps - y_size, summed once, and each adds its few samples at either end.
void WindowPowers(const float* x, size_t ring, size_t x_start, size_t taps, size_t y_size,
                  float* powers) {
  const size_t shared = taps - (y_size - 1);
  const float common = RingPower(x, ring, x_start, shared);
  // Newer end: window i also covers ring samples x_start - 1 ... x_start - i.
  float newer = 0.f;
  size_t p = x_start;
  for (size_t i = 0; i < y_size; ++i) {
    if (i > 0) {
      p = p > 0 ? p - 1 : ring - 1;
      newer += x[p] * x[p];
    }
    powers[i] = newer;
  }
  // Older end: window i also covers the y_size - 1 - i samples after the
  // shared part.
  float older = 0.f;
  size_t q = (x_start + shared) % ring;
  for (size_t i = y_size; i-- > 0;) {
    powers[i] += common + older;
    if (i > 0) {
      older += x[q] * x[q];
      q = q + 1 < ring ? q + 1 : 0;
    }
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

// UpdateRun over `x` followed by AccumulateRun over `x_next` (from zero sums),
// in one pass: each updated tap is summed while it is still in a register
// instead of being read back. The sums are formed exactly as AccumulateRun
// forms them, so the prediction is the same to the bit.
void UpdateAndAccumulateRun(const float* x, const float* x_next, float* h, size_t n, float alpha,
                            __m128* s, float* s_tail) {
  const __m128 a = _mm_set1_ps(alpha);
  __m128 s_a = _mm_setzero_ps();
  __m128 s_b = _mm_setzero_ps();
  __m128 s_c = _mm_setzero_ps();
  __m128 s_d = _mm_setzero_ps();
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128 h_a = _mm_add_ps(_mm_loadu_ps(h + k), _mm_mul_ps(a, _mm_loadu_ps(x + k)));
    const __m128 h_b =
        _mm_add_ps(_mm_loadu_ps(h + k + 4), _mm_mul_ps(a, _mm_loadu_ps(x + k + 4)));
    const __m128 h_c =
        _mm_add_ps(_mm_loadu_ps(h + k + 8), _mm_mul_ps(a, _mm_loadu_ps(x + k + 8)));
    const __m128 h_d =
        _mm_add_ps(_mm_loadu_ps(h + k + 12), _mm_mul_ps(a, _mm_loadu_ps(x + k + 12)));
    _mm_storeu_ps(h + k, h_a);
    _mm_storeu_ps(h + k + 4, h_b);
    _mm_storeu_ps(h + k + 8, h_c);
    _mm_storeu_ps(h + k + 12, h_d);
    s_a = _mm_add_ps(s_a, _mm_mul_ps(h_a, _mm_loadu_ps(x_next + k)));
    s_b = _mm_add_ps(s_b, _mm_mul_ps(h_b, _mm_loadu_ps(x_next + k + 4)));
    s_c = _mm_add_ps(s_c, _mm_mul_ps(h_c, _mm_loadu_ps(x_next + k + 8)));
    s_d = _mm_add_ps(s_d, _mm_mul_ps(h_d, _mm_loadu_ps(x_next + k + 12)));
  }
  for (; k + 4 <= n; k += 4) {
    const __m128 h_a = _mm_add_ps(_mm_loadu_ps(h + k), _mm_mul_ps(a, _mm_loadu_ps(x + k)));
    _mm_storeu_ps(h + k, h_a);
    s_a = _mm_add_ps(s_a, _mm_mul_ps(h_a, _mm_loadu_ps(x_next + k)));
  }
  *s = _mm_add_ps(s_a, _mm_add_ps(_mm_add_ps(s_b, s_c), s_d));
  float tail = 0.f;
  for (; k < n; ++k) {
    h[k] += alpha * x[k];
    tail += h[k] * x_next[k];
  }
  *s_tail = tail;
}

}  // namespace

bool MatchedFilterCoreSse2(size_t x_start, float x2_threshold, float smoothing,
                           rtc::ArrayView<const float> x, rtc::ArrayView<const float> y,
                           rtc::ArrayView<float> h, float* error_sum) {
  const size_t taps = h.size();
  // The render powers from the windows' shared part (they need at least as
  // many taps as capture samples; otherwise each window sums its own).
  constexpr size_t kMaxShared = 64;
  float powers[kMaxShared];
  const bool shared_powers = y.size() <= kMaxShared && y.size() <= taps && taps <= x.size();
  if (shared_powers)
    WindowPowers(x.data(), x.size(), x_start, taps, y.size(), powers);
  bool updated = false;
  // The next sample's sums when the last update already formed them.
  bool summed = false;
  __m128 sv = _mm_setzero_ps();
  float s_tail = 0.f;
  for (size_t i = 0; i < y.size(); ++i) {
    const size_t run1 = std::min(taps, x.size() - x_start);
    const size_t run2 = taps - run1;
    if (!summed) {
      sv = _mm_setzero_ps();
      s_tail = 0.f;
      AccumulateRun(&x[x_start], &h[0], run1, &sv, &s_tail);
      if (run2 > 0)
        AccumulateRun(&x[0], &h[run1], run2, &sv, &s_tail);
    }
    summed = false;
    const float x2_sum =
        shared_powers ? powers[i] : RingPower(x.data(), x.size(), x_start, taps);
    const float prediction = HorizontalSum(sv) + s_tail;
    const float e = y[i] - prediction;
    *error_sum += e * e;
    if (x2_sum > x2_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      if (run2 == 0 && x_start > 0 && i + 1 < y.size()) {
        // Neither this window nor the next (one ring sample lower) wraps: the
        // update and the next prediction share a pass over the taps.
        UpdateAndAccumulateRun(&x[x_start], &x[x_start - 1], &h[0], taps, alpha, &sv, &s_tail);
        summed = true;
      } else {
        UpdateRun(&x[x_start], &h[0], run1, alpha);
        if (run2 > 0)
          UpdateRun(&x[0], &h[run1], run2, alpha);
      }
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
