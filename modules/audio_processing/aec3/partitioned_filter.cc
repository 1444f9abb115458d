/*
 * Implements a multi-channel frequency-domain filter split into one-block partitions: H_ holds
 * max_partitions times render-channel complex spectra, of which the first current_size_partitions_
 * are used. Filter sums, over those partitions and all channels, the product of each partition
 * with the render FFT ring slot the same number of steps after the ring's read position. Adapt
 * first advances any pending size change, then adds the conjugate render times the gain spectrum
 * G, then constrains one partition to a causal impulse response, cycling through partitions over
 * successive calls. Size changes from SetSizePartitions are blended over
 * size_change_duration_blocks Adapt calls.
 */
#include "modules/audio_processing/aec3/partitioned_filter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace aec3_internal {

// Clears S and accumulates the complex product x·h; every render channel adds into the single
// output spectrum.
void ApplyFilterPlain(const RenderFftRing& X, size_t num_partitions, const FilterCoefficients& H,
                      ComplexSpectrum* S) {
  S->Clear();
  int index = X.read;
  for (size_t p = 0; p < num_partitions; ++p) {
    const std::vector<ComplexSpectrum>& X_p = X.buffer[index];
    for (size_t ch = 0; ch < X_p.size(); ++ch) {
      const ComplexSpectrum& x = X_p[ch];
      const ComplexSpectrum& h = H[p][ch];
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        S->re[k] += x.re[k] * h.re[k] - x.im[k] * h.im[k];
        S->im[k] += x.re[k] * h.im[k] + x.im[k] * h.re[k];
      }
    }
    // Partition p reads the slot reached by p Inc steps from X.read.
    index = X.Inc(index);
  }
}

// Adds conj(x)·G to each partition, with real part xr·gr + xi·gi and imaginary part xr·gi − xi·gr.
// It uses the same partition-to-slot pairing as ApplyFilterPlain.
void AdaptFilterPlain(const RenderFftRing& X, size_t num_partitions, const ComplexSpectrum& G,
                      FilterCoefficients* H) {
  int index = X.read;
  for (size_t p = 0; p < num_partitions; ++p) {
    const std::vector<ComplexSpectrum>& X_p = X.buffer[index];
    for (size_t ch = 0; ch < X_p.size(); ++ch) {
      const ComplexSpectrum& x = X_p[ch];
      ComplexSpectrum& h = (*H)[p][ch];
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        h.re[k] += x.re[k] * G.re[k] + x.im[k] * G.im[k];
        h.im[k] += x.re[k] * G.im[k] - x.im[k] * G.re[k];
      }
    }
    index = X.Inc(index);
  }
}

#if defined(__SSE2__)
// Bins 0..63 four at a time, bin 64 alone.
void ApplyFilterSse2(const RenderFftRing& X, size_t num_partitions, const FilterCoefficients& H,
                     ComplexSpectrum* S) {
  // Unaligned loads and stores mean the spectra need no 16-byte alignment; each lane computes the
  // same products as ApplyFilterPlain.
  S->Clear();
  int index = X.read;
  for (size_t p = 0; p < num_partitions; ++p) {
    const std::vector<ComplexSpectrum>& X_p = X.buffer[index];
    for (size_t ch = 0; ch < X_p.size(); ++ch) {
      const ComplexSpectrum& x = X_p[ch];
      const ComplexSpectrum& h = H[p][ch];
      for (size_t k = 0; k < kFftLengthBy2; k += 4) {
        const __m128 xr = _mm_loadu_ps(&x.re[k]);
        const __m128 xi = _mm_loadu_ps(&x.im[k]);
        const __m128 hr = _mm_loadu_ps(&h.re[k]);
        const __m128 hi = _mm_loadu_ps(&h.im[k]);
        const __m128 sr = _mm_loadu_ps(&S->re[k]);
        const __m128 si = _mm_loadu_ps(&S->im[k]);
        _mm_storeu_ps(&S->re[k],
                      _mm_add_ps(sr, _mm_sub_ps(_mm_mul_ps(xr, hr), _mm_mul_ps(xi, hi))));
        _mm_storeu_ps(&S->im[k],
                      _mm_add_ps(si, _mm_add_ps(_mm_mul_ps(xr, hi), _mm_mul_ps(xi, hr))));
      }
      const size_t k = kFftLengthBy2;
      S->re[k] += x.re[k] * h.re[k] - x.im[k] * h.im[k];
      S->im[k] += x.re[k] * h.im[k] + x.im[k] * h.re[k];
    }
    index = X.Inc(index);
  }
}

// Performs the same conj(x)·G update as AdaptFilterPlain, four bins per step, with the last bin in
// scalar code.
void AdaptFilterSse2(const RenderFftRing& X, size_t num_partitions, const ComplexSpectrum& G,
                     FilterCoefficients* H) {
  int index = X.read;
  for (size_t p = 0; p < num_partitions; ++p) {
    const std::vector<ComplexSpectrum>& X_p = X.buffer[index];
    for (size_t ch = 0; ch < X_p.size(); ++ch) {
      const ComplexSpectrum& x = X_p[ch];
      ComplexSpectrum& h = (*H)[p][ch];
      for (size_t k = 0; k < kFftLengthBy2; k += 4) {
        const __m128 xr = _mm_loadu_ps(&x.re[k]);
        const __m128 xi = _mm_loadu_ps(&x.im[k]);
        const __m128 gr = _mm_loadu_ps(&G.re[k]);
        const __m128 gi = _mm_loadu_ps(&G.im[k]);
        const __m128 hr = _mm_loadu_ps(&h.re[k]);
        const __m128 hi = _mm_loadu_ps(&h.im[k]);
        _mm_storeu_ps(&h.re[k],
                      _mm_add_ps(hr, _mm_add_ps(_mm_mul_ps(xr, gr), _mm_mul_ps(xi, gi))));
        _mm_storeu_ps(&h.im[k],
                      _mm_add_ps(hi, _mm_sub_ps(_mm_mul_ps(xr, gi), _mm_mul_ps(xi, gr))));
      }
      const size_t k = kFftLengthBy2;
      h.re[k] += x.re[k] * G.re[k] + x.im[k] * G.im[k];
      h.im[k] += x.re[k] * G.im[k] - x.im[k] * G.re[k];
    }
    index = X.Inc(index);
  }
}
#endif

}  // namespace aec3_internal

// The reciprocal divides by at least 1, so a zero duration cannot divide by zero. An initial size
// above max_partitions is clamped to it. Either size being zero aborts at the CHECKs.
PartitionedFilter::PartitionedFilter(size_t max_partitions, size_t initial_partitions,
                                     size_t size_change_duration_blocks,
                                     size_t num_render_channels, Aec3Optimization optimization,
                                     FilterCopyLimit copy_limit)
    : optimization_(optimization),
      copy_limit_(copy_limit),
      max_size_partitions_(max_partitions),
      size_change_duration_blocks_(static_cast<int>(size_change_duration_blocks)),
      one_by_size_change_duration_blocks_(1.f / std::max<size_t>(1, size_change_duration_blocks)),
      H_(max_partitions, std::vector<ComplexSpectrum>(num_render_channels, ComplexSpectrum{})),
      current_size_partitions_(std::min(initial_partitions, max_partitions)),
      target_size_partitions_(current_size_partitions_),
      old_target_size_partitions_(current_size_partitions_) {
  RTC_CHECK_GT(max_partitions, 0u);
  RTC_CHECK_GT(initial_partitions, 0u);
  for (auto& partition : H_) {
    for (auto& channel : partition)
      channel.Clear();
  }
}

// Does nothing when from >= to, so shrinking zeroes nothing and only partitions brought into use
// start from zero; indices past H_ are skipped.
void PartitionedFilter::ZeroPartitions(size_t from, size_t to) {
  for (size_t p = from; p < to && p < H_.size(); ++p) {
    for (auto& channel : H_[p])
      channel.Clear();
  }
}

void PartitionedFilter::SetSizePartitions(size_t size, bool immediate_effect) {
  target_size_partitions_ = std::min(size, max_size_partitions_);
  if (immediate_effect) {
    const size_t old_size = current_size_partitions_;
    // Jumps straight to the target, zeroes newly added partitions and keeps the next partition to
    // constrain inside the new size.
    current_size_partitions_ = old_target_size_partitions_ = target_size_partitions_;
    ZeroPartitions(old_size, current_size_partitions_);
    partition_to_constrain_ = std::min(partition_to_constrain_, current_size_partitions_ - 1);
    size_change_counter_ = 0;
  } else {
    // When deferred, UpdateSize blends from old_target_size_partitions_. That value changes only
    // when a blend finishes or on an immediate change, so a change made mid-blend starts from the
    // earlier target, not from the current size.
    size_change_counter_ = size_change_duration_blocks_;
  }
}

void PartitionedFilter::UpdateSize() {
  const size_t old_size = current_size_partitions_;
  if (size_change_counter_ > 0) {
    --size_change_counter_;
    // For example, with duration 4, old target 12 and target 20, successive calls give factors
    // 0.75, 0.5, 0.25 and 0 and sizes 14, 16, 18 and 20; the cast truncates any fraction.
    const float change_factor = size_change_counter_ * one_by_size_change_duration_blocks_;
    current_size_partitions_ = static_cast<size_t>(old_target_size_partitions_ * change_factor +
                                                   target_size_partitions_ * (1.f - change_factor));
    partition_to_constrain_ = std::min(partition_to_constrain_, current_size_partitions_ - 1);
  } else {
    // Once the counter is zero, the target becomes the start point of the next blend.
    current_size_partitions_ = old_target_size_partitions_ = target_size_partitions_;
  }
  // Zeroes only the partitions this step added.
  ZeroPartitions(old_size, current_size_partitions_);
}

// Uses the current size without advancing it; a deferred size change moves only on Adapt calls.
void PartitionedFilter::Filter(const RenderHistoryView& history, ComplexSpectrum* S) const {
#if defined(__SSE2__)
  if (optimization_ == Aec3Optimization::kSse2) {
    aec3_internal::ApplyFilterSse2(history.fft_ring(), current_size_partitions_, H_, S);
    return;
  }
#endif
  aec3_internal::ApplyFilterPlain(history.fft_ring(), current_size_partitions_, H_, S);
}

void PartitionedFilter::Adapt(const RenderHistoryView& history, const ComplexSpectrum& G) {
  Adapt(history, G, nullptr);
}

void PartitionedFilter::Adapt(const RenderHistoryView& history, const ComplexSpectrum& G,
                              std::vector<float>* impulse_response) {
  // The size is advanced first, so any partitions added this call are adapted and the constraint
  // index lies within range.
  UpdateSize();
#if defined(__SSE2__)
  if (optimization_ == Aec3Optimization::kSse2) {
    aec3_internal::AdaptFilterSse2(history.fft_ring(), current_size_partitions_, G, &H_);
  } else
#endif
  {
    aec3_internal::AdaptFilterPlain(history.fft_ring(), current_size_partitions_, G, &H_);
  }
  ConstrainPartition(impulse_response);
}

void PartitionedFilter::ConstrainPartition(std::vector<float>* impulse_response) {
  // Constrains one partition per call, round-robin: with 12 partitions, each is constrained once
  // every 12 Adapt calls.
  const size_t p = partition_to_constrain_;
  if (impulse_response) {
    // The other partitions' segments keep their values from earlier calls, and only partition p's
    // segment is rewritten here; shrinking drops the tail.
    impulse_response->resize(kBlockSize * current_size_partitions_, 0.f);
    std::fill(impulse_response->begin() + p * kBlockSize,
              impulse_response->begin() + (p + 1) * kBlockSize, 0.f);
  }
  std::array<float, kFftLength> h;
  for (size_t ch = 0; ch < H_[p].size(); ++ch) {
    // Back to the time domain; only the first half is scaled because the second half is zeroed
    // next.
    fft_.Ifft(H_[p][ch], &h);
    // Only the first half may be non-zero for a causal 64-tap partition.
    constexpr float kScale = 1.0f / kFftLengthBy2;
    for (size_t i = 0; i < kFftLengthBy2; ++i)
      h[i] *= kScale;
    std::fill(h.begin() + kFftLengthBy2, h.end(), 0.f);
    if (impulse_response) {
      float* out = impulse_response->data() + p * kBlockSize;
      for (size_t i = 0; i < kBlockSize; ++i) {
        // Channel 0 overwrites the previous value, and later channels replace it only when larger
        // in magnitude, so each tap holds the strongest channel's value.
        if (ch == 0 || std::fabs(h[i]) > std::fabs(out[i]))
          out[i] = h[i];
      }
    }
    // The truncated response goes back into H_, so the constraint changes the filter itself and
    // not only the reported response.
    fft_.Fft(&h, &H_[p][ch]);
  }
  // Wraps to 0 at the current size.
  partition_to_constrain_ =
      p + 1 < current_size_partitions_ ? p + 1 : 0;
}

void PartitionedFilter::ComputeFrequencyResponse(
    std::vector<std::array<float, kFftLengthBy2Plus1>>* frequency_response) const {
  // Gives, per partition and bin, the largest |H|² over render channels.
  frequency_response->resize(current_size_partitions_);
  for (size_t p = 0; p < current_size_partitions_; ++p) {
    std::array<float, kFftLengthBy2Plus1>& H2 = (*frequency_response)[p];
    H2.fill(0.f);
    for (const ComplexSpectrum& h : H_[p]) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        H2[k] = std::max(H2[k], h.re[k] * h.re[k] + h.im[k] * h.im[k]);
    }
  }
}

void PartitionedFilter::ScaleFilter(float factor) {
  // Scales every allocated partition, including those beyond the current size.
  for (auto& partition : H_) {
    for (auto& h : partition) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        h.re[k] *= factor;
        h.im[k] *= factor;
      }
    }
  }
}

void PartitionedFilter::SetFilter(size_t num_partitions, const FilterCoefficients& H) {
  // kMaxPartitions lets a copy fill partitions not yet in use. For example, with num_partitions
  // 20, current size 12, max 30 and H.size() 25, it copies 20 partitions with kMaxPartitions and
  // 12 otherwise; partitions past the count keep their coefficients.
  const size_t limit = copy_limit_ == FilterCopyLimit::kMaxPartitions ? max_size_partitions_
                                                                      : current_size_partitions_;
  const size_t count = std::min({num_partitions, limit, H.size()});
  for (size_t p = 0; p < count; ++p) {
    // Render channel counts must match, or the CHECK aborts.
    RTC_CHECK_EQ(H[p].size(), H_[p].size());
    H_[p] = H[p];
  }
}

void PartitionedFilter::HandleEchoPathChange() {
  // Clears only the partitions beyond the current size; the active ones keep their coefficients.
  ZeroPartitions(current_size_partitions_, max_size_partitions_);
}

}  // namespace vrtc
