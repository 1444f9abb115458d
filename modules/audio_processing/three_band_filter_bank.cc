#include "modules/audio_processing/three_band_filter_bank.h"

#include <cmath>

#include "rtc_base/checks.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr size_t kSparsity = 4;
constexpr size_t kNumCoeffs = 4;
constexpr size_t kNumFilters = ThreeBandFilterBank::kNumBands * kSparsity;

// Rows of a lowpass prototype with its cut-off at a sixth of the band,
// ordered so that row i * 3 + j is the polyphase filter of phase j and
// sparse offset i.
constexpr float kLowpassCoeffs[kNumFilters][kNumCoeffs] = {
    {-0.00047749f, -0.00496888f, +0.16547118f, +0.00425496f},
    {-0.00173287f, -0.01585778f, +0.14989004f, +0.00994113f},
    {-0.00304815f, -0.02536082f, +0.12154542f, +0.01157993f},
    {-0.00383509f, -0.02982767f, +0.08543175f, +0.00983212f},
    {-0.00346946f, -0.02587886f, +0.04760441f, +0.00607594f},
    {-0.00154717f, -0.01136076f, +0.01387458f, +0.00186353f},
    {+0.00186353f, +0.01387458f, -0.01136076f, -0.00154717f},
    {+0.00607594f, +0.04760441f, -0.02587886f, -0.00346946f},
    {+0.00983212f, +0.08543175f, -0.02982767f, -0.00383509f},
    {+0.01157993f, +0.12154542f, -0.02536082f, -0.00304815f},
    {+0.00994113f, +0.14989004f, -0.01585778f, -0.00173287f},
    {+0.00425496f, +0.16547118f, -0.00496888f, -0.00047749f}};

}  // namespace

ThreeBandFilterBank::ThreeBandFilterBank(size_t length)
    : in_buffer_(rtc::CheckedDivExact(length, kNumBands)), out_buffer_(in_buffer_.size()) {
  for (size_t i = 0; i < kSparsity; ++i) {
    for (size_t j = 0; j < kNumBands; ++j) {
      const float* row = kLowpassCoeffs[i * kNumBands + j];
      analysis_filters_.emplace_back(new SparseFIRFilter(row, kNumCoeffs, kSparsity, i));
      synthesis_filters_.emplace_back(new SparseFIRFilter(row, kNumCoeffs, kSparsity, i));
    }
  }
  dct_modulation_.resize(kNumFilters, std::vector<float>(kNumBands));
  constexpr double kTwoPi = 6.283185307179586;
  for (size_t r = 0; r < kNumFilters; ++r) {
    for (size_t k = 0; k < kNumBands; ++k) {
      dct_modulation_[r][k] =
          static_cast<float>(2.0 * std::cos(kTwoPi * r * (2.0 * k + 1.0) / kNumFilters));
    }
  }
}

ThreeBandFilterBank::~ThreeBandFilterBank() = default;

// Each phase i of the input (every third sample, starting at 2 - i) runs
// through the four polyphase filters of that phase; their outputs are
// modulated into the three bands.
void ThreeBandFilterBank::Analysis(const float* in, size_t length, float* const* out) {
  RTC_CHECK_EQ(in_buffer_.size(), rtc::CheckedDivExact(length, kNumBands));
  const size_t split = in_buffer_.size();
  for (size_t k = 0; k < kNumBands; ++k)
    std::fill(out[k], out[k] + split, 0.f);
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t n = 0; n < split; ++n)
      in_buffer_[n] = in[kNumBands - 1 - i + kNumBands * n];
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t r = i + j * kNumBands;
      analysis_filters_[r]->Filter(in_buffer_.data(), split, out_buffer_.data());
      for (size_t k = 0; k < kNumBands; ++k) {
        const float m = dct_modulation_[r][k];
        for (size_t n = 0; n < split; ++n)
          out[k][n] += m * out_buffer_[n];
      }
    }
  }
}

// The reverse: the bands are demodulated per polyphase filter, filtered and
// interleaved back into the full band (times 3 for the upsampling).
void ThreeBandFilterBank::Synthesis(const float* const* in, size_t split_length, float* out) {
  RTC_CHECK_EQ(in_buffer_.size(), split_length);
  std::fill(out, out + kNumBands * split_length, 0.f);
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t r = i + j * kNumBands;
      std::fill(in_buffer_.begin(), in_buffer_.end(), 0.f);
      for (size_t k = 0; k < kNumBands; ++k) {
        const float m = dct_modulation_[r][k];
        for (size_t n = 0; n < split_length; ++n)
          in_buffer_[n] += m * in[k][n];
      }
      synthesis_filters_[r]->Filter(in_buffer_.data(), split_length, out_buffer_.data());
      for (size_t n = 0; n < split_length; ++n)
        out[kNumBands * n + i] += kNumBands * out_buffer_[n];
    }
  }
}

}  // namespace vrtc
