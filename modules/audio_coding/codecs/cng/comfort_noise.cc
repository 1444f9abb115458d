#include "modules/audio_coding/codecs/cng/comfort_noise.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// Lag window (Q15) that widens the analysed spectral peaks a little, so the
// generated noise does not ring.
constexpr int16_t kSidLagWindow[kCngMaxLpcOrder] = {32702, 32636, 32570, 32505, 32439, 32374,
                                                    32309, 32244, 32179, 32114, 32049, 31985};

}  // namespace

uint8_t SidEnergyIndex(int32_t energy) {
  for (uint8_t i = 1; i <= 92; ++i) {
    if (energy > kSidEnergyLevels[i]) return i;
  }
  return 94;
}

ComfortNoiseSidEncoder::ComfortNoiseSidEncoder(int sample_rate_hz, int16_t sid_interval_ms,
                                               int quality)
    : lpc_order_(static_cast<size_t>(quality)),
      sample_rate_hz_(sample_rate_hz),
      sid_interval_ms_(sid_interval_ms) {
  RTC_CHECK(quality > 0);
  RTC_CHECK(quality <= 12);
  RTC_CHECK(sample_rate_hz > 0);
}

size_t ComfortNoiseSidEncoder::Encode(absl::Span<const int16_t> speech, bool force_sid,
                                      rtc::Buffer* output) {
  const size_t num_samples = speech.size();
  RTC_CHECK(num_samples <= kCngMaxOutsizeOrder);
  RTC_CHECK(num_samples > 0);
  int16_t block[kCngMaxOutsizeOrder];
  memcpy(block, speech.data(), num_samples * sizeof(int16_t));

  // Mean energy per sample. The sum came with a right shift; up to five of
  // its bits are taken back from the divisor, the rest go back into the sum.
  int shift = 0;
  int32_t energy = VrtcSpl_Energy(block, num_samples, &shift);
  int16_t factor = static_cast<int16_t>(num_samples);
  while (shift > 0) {
    if (shift > 5) {
      // Saturate rather than wrap: a loud block gives the largest energy.
      const int64_t restored = static_cast<int64_t>(energy) << (shift - 5);
      energy = static_cast<int32_t>(
          std::min<int64_t>(restored, std::numeric_limits<int32_t>::max()));
      shift = 5;
    } else {
      factor = static_cast<int16_t>(factor / 2);
      --shift;
    }
  }

  int16_t new_coefs[kCngMaxLpcOrder] = {};
  bool analyse = true;
  if (factor == 0) {
    energy = std::numeric_limits<int32_t>::max();
  } else {
    energy = VrtcSpl_DivW32W16(energy, factor);
    // A silent block has no spectrum to describe.
    if (energy <= 1) analyse = false;
  }

  if (analyse) {
    // Hann window over the block, mirrored from its rising half.
    int16_t window[kCngMaxOutsizeOrder] = {};
    const size_t half = num_samples / 2;
    VrtcSpl_GetHanningWindow(window, half);
    for (size_t i = 0; i < half; ++i) window[num_samples - 1 - i] = window[i];
    if (num_samples % 2 == 1) window[half] = 16384;
    VrtcSpl_ElementwiseVectorMult(block, block, window, num_samples, 14);

    int scale = 0;
    VrtcSpl_AutoCorrelation(block, num_samples, lpc_order_, correlation_, &scale);
    if (correlation_[0] == 0) correlation_[0] = 32767;
    for (size_t i = 0; i < lpc_order_; ++i) {
      const int64_t magnitude = llabs(static_cast<int64_t>(correlation_[i]));
      const int32_t windowed = static_cast<int32_t>((magnitude * kSidLagWindow[i]) >> 15);
      correlation_[i] = correlation_[i] < 0 ? -windowed : windowed;
    }
    int16_t direct_form[kCngMaxLpcOrder + 1];
    if (VrtcSpl_LevinsonDurbin(correlation_, direct_form, new_coefs, lpc_order_) != 1) {
      // An unstable filter would make noise of no use; skip this block.
      return 0;
    }
  }

  // Smooth: 0.6 of the old description and 0.4 of the new one, unless a
  // SID is forced, which takes the new one as it is.
  if (force_sid) {
    for (size_t i = 0; i < lpc_order_; ++i) reflection_coefs_[i] = new_coefs[i];
    energy_ = energy;
  } else {
    for (size_t i = 0; i < lpc_order_; ++i) {
      reflection_coefs_[i] =
          static_cast<int16_t>(cng_internal::MulQ15(reflection_coefs_[i], 19661) +
                               cng_internal::MulQ15(new_coefs[i], 13107));
    }
    energy_ = (energy >> 2) + (energy_ >> 1) + (energy_ >> 2);
  }
  if (energy_ < 1) energy_ = 1;

  const int16_t block_ms = static_cast<int16_t>(1000 * static_cast<int64_t>(num_samples) /
                                                sample_rate_hz_);
  if (!force_sid && ms_since_sid_ < sid_interval_ms_) {
    // Saturating: near the largest interval a wrap would stop SIDs for good.
    ms_since_sid_ = static_cast<int16_t>(
        std::min<int32_t>(ms_since_sid_ + block_ms, std::numeric_limits<int16_t>::max()));
    return 0;
  }

  const size_t sid_bytes = lpc_order_ + 1;
  const size_t old_size = output->size();
  output->SetSize(old_size + sid_bytes);
  uint8_t* sid = output->data() + old_size;
  sid[0] = SidEnergyIndex(energy_);
  for (size_t i = 0; i < lpc_order_; ++i) {
    // Q15 to Q7, rounded; below order 12 the byte carries a +127 offset.
    const int32_t q7 = (reflection_coefs_[i] + 128) >> 8;
    sid[i + 1] = static_cast<uint8_t>(lpc_order_ == kCngMaxLpcOrder ? q7 : q7 + 127);
  }
  ms_since_sid_ = block_ms;
  return sid_bytes;
}

}  // namespace vrtc
