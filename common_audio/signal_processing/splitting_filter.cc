// The two-band quadrature mirror filter bank: each band is the sum or the
// difference of the two polyphase streams after all-pass cascades.

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/checks.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

constexpr size_t kSplQmfMaxBandLength = 320;
// All-pass coefficients in Q16.
constexpr uint16_t kSplQmfAllPassCoefficients1[3] = {6418, 36982, 57261};
constexpr uint16_t kSplQmfAllPassCoefficients2[3] = {21333, 49062, 63010};

// d * a for a Q16 coefficient a, computed exactly as the 16.16 product the
// filter bank is defined with.
int32_t SplQmfScaledProduct(int32_t d, uint16_t a) {
  const int32_t high = (d >> 16) * static_cast<int32_t>(a);
  const int32_t low = static_cast<int32_t>((static_cast<uint32_t>(d & 0xFFFF) * a) >> 16);
  return static_cast<int32_t>(static_cast<uint32_t>(high) + static_cast<uint32_t>(low));
}

// One first-order section y[n] = x[n-1] + a * (x[n] - y[n-1]), in place;
// state[0] holds the last input, state[1] the last output.
void SplQmfAllPassSection(int32_t* data, size_t length, uint16_t a, int32_t* state) {
  int32_t last_in = state[0];
  int32_t last_out = state[1];
  for (size_t n = 0; n < length; ++n) {
    const int32_t in = data[n];
    const int32_t difference = VrtcSpl_SubSatW32(in, last_out);
    const int32_t out = static_cast<int32_t>(static_cast<uint32_t>(last_in) +
                                             static_cast<uint32_t>(SplQmfScaledProduct(difference, a)));
    data[n] = out;
    last_in = in;
    last_out = out;
  }
  state[0] = last_in;
  state[1] = last_out;
}

// Three sections in cascade, in place; `state` holds 6 values.
void SplQmfAllPassCascade(int32_t* data, size_t length, const uint16_t* coefficients, int32_t* state) {
  for (int section = 0; section < 3; ++section)
    SplQmfAllPassSection(data, length, coefficients[section], state + 2 * section);
}

int16_t SplQmfSaturate(int64_t value) {
  if (value > 32767)
    return 32767;
  if (value < -32768)
    return -32768;
  return static_cast<int16_t>(value);
}

}  // namespace

void VrtcSpl_AnalysisQMF(const int16_t* in,
                         size_t in_length,
                         int16_t* low,
                         int16_t* high,
                         int32_t* state1,
                         int32_t* state2) {
  // A longer block would leave part of the output unwritten.
  RTC_CHECK(in_length <= 2 * kSplQmfMaxBandLength);
  RTC_CHECK(in_length % 2 == 0);
  const size_t band_length = in_length / 2;
  int32_t odd[kSplQmfMaxBandLength];
  int32_t even[kSplQmfMaxBandLength];
  for (size_t i = 0; i < band_length; ++i) {
    even[i] = static_cast<int32_t>(in[2 * i]) * 1024;
    odd[i] = static_cast<int32_t>(in[2 * i + 1]) * 1024;
  }
  SplQmfAllPassCascade(odd, band_length, kSplQmfAllPassCoefficients1, state1);
  SplQmfAllPassCascade(even, band_length, kSplQmfAllPassCoefficients2, state2);
  for (size_t i = 0; i < band_length; ++i) {
    const int64_t f1 = odd[i];
    const int64_t f2 = even[i];
    low[i] = SplQmfSaturate((f1 + f2 + 1024) >> 11);
    high[i] = SplQmfSaturate((f1 - f2 + 1024) >> 11);
  }
}

void VrtcSpl_SynthesisQMF(const int16_t* low,
                          const int16_t* high,
                          size_t band_length,
                          int16_t* out,
                          int32_t* state1,
                          int32_t* state2) {
  RTC_CHECK(band_length <= kSplQmfMaxBandLength);
  int32_t sum[kSplQmfMaxBandLength];
  int32_t difference[kSplQmfMaxBandLength];
  for (size_t i = 0; i < band_length; ++i) {
    sum[i] = (static_cast<int32_t>(low[i]) + high[i]) * 1024;
    difference[i] = (static_cast<int32_t>(low[i]) - high[i]) * 1024;
  }
  SplQmfAllPassCascade(sum, band_length, kSplQmfAllPassCoefficients2, state1);
  SplQmfAllPassCascade(difference, band_length, kSplQmfAllPassCoefficients1, state2);
  for (size_t i = 0; i < band_length; ++i) {
    out[2 * i] = SplQmfSaturate((static_cast<int64_t>(difference[i]) + 512) >> 10);
    out[2 * i + 1] = SplQmfSaturate((static_cast<int64_t>(sum[i]) + 512) >> 10);
  }
}

NORVANE_SPL_NAMESPACE_END
