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

// Q15 reflection coefficients to a Q12 direct-form polynomial a[0..12]
// (a[0] = 4096) by the step-up recursion, rounding at each stage.
void ReflectionToDirectForm(const int16_t* k, int16_t* a) {
  int16_t next[kCngMaxLpcOrder + 1];
  a[0] = 4096;
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  for (size_t m = 1; m < kCngMaxLpcOrder; ++m) {
    next[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    for (size_t i = 1; i <= m; ++i)
      next[i] = static_cast<int16_t>(a[i] + ((a[m + 1 - i] * k[m] + 16384) >> 15));
    for (size_t i = 1; i <= m + 1; ++i) a[i] = next[i];
  }
}

// ((x * factor) >> 15), kept to 16 bits.
int16_t MulQ15(int16_t x, int16_t factor) {
  return static_cast<int16_t>((static_cast<int32_t>(x) * factor) >> 15);
}

}  // namespace

const int32_t kSidEnergyLevels[94] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992,
    271562548, 215709799, 171344384, 136103682, 108110997, 85875618,
    68213428, 54183852, 43039763, 34187699, 27156255, 21570980,
    17134438, 13610368, 10811100, 8587562, 6821343, 5418385,
    4303976, 3418770, 2715625, 2157098, 1713444, 1361037,
    1081110, 858756, 682134, 541839, 430398, 341877,
    271563, 215710, 171344, 136104, 108111, 85876,
    68213, 54184, 43040, 34188, 27156, 21571,
    17134, 13610, 10811, 8588, 6821, 5418,
    4304, 3419, 2716, 2157, 1713, 1361,
    1081, 859, 682, 542, 430, 342,
    272, 216, 171, 136, 108, 86,
    68, 54, 43, 34, 27, 22,
    17, 14, 11, 9, 7, 5,
    4, 3, 3, 2, 2, 1,
    1, 1, 1, 1};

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
      reflection_coefs_[i] = static_cast<int16_t>(MulQ15(reflection_coefs_[i], 19661) +
                                                   MulQ15(new_coefs[i], 13107));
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

ComfortNoiseDecoder::ComfortNoiseDecoder() {
  Reset();
}

void ComfortNoiseDecoder::Reset() {
  seed_ = 7777;
  target_energy_ = 0;
  used_energy_ = 0;
  memset(target_reflection_coefs_, 0, sizeof(target_reflection_coefs_));
  memset(used_reflection_coefs_, 0, sizeof(used_reflection_coefs_));
  memset(filter_state_, 0, sizeof(filter_state_));
  memset(filter_state_low_, 0, sizeof(filter_state_low_));
  order_ = 5;
  target_scale_ = 0;
  used_scale_ = 0;
}

void ComfortNoiseDecoder::ApplySid(absl::Span<const uint8_t> sid) {
  if (sid.empty()) return;
  const size_t length = std::min(sid.size(), kCngMaxLpcOrder + 1);
  order_ = static_cast<uint16_t>(length - 1);
  const uint8_t level = std::min<uint8_t>(sid[0], 93);
  target_energy_ = (kSidEnergyLevels[level] >> 1) + (kSidEnergyLevels[level] >> 3);
  for (size_t j = 0; j < kCngMaxLpcOrder; ++j) {
    if (j >= order_) {
      target_reflection_coefs_[j] = 0;
    } else if (order_ == kCngMaxLpcOrder) {
      target_reflection_coefs_[j] = static_cast<int16_t>(static_cast<uint16_t>(sid[j + 1] << 8));
    } else {
      target_reflection_coefs_[j] = static_cast<int16_t>((sid[j + 1] - 127) * 256);
    }
  }
}

bool ComfortNoiseDecoder::Generate(absl::Span<int16_t> out_data, bool new_period) {
  const size_t num_samples = out_data.size();
  if (num_samples > kCngMaxOutsizeOrder) return false;

  // A new period takes the description over faster.
  const int16_t keep = new_period ? 19661 : 26214;
  const int16_t take = new_period ? 13107 : 6553;

  used_energy_ = (target_energy_ >> 1) + (used_energy_ >> 1);
  for (size_t i = 0; i < kCngMaxLpcOrder; ++i) {
    used_reflection_coefs_[i] = static_cast<int16_t>(MulQ15(used_reflection_coefs_[i], keep) +
                                                     MulQ15(target_reflection_coefs_[i], take));
  }
  int16_t a[kCngMaxLpcOrder + 1];
  ReflectionToDirectForm(used_reflection_coefs_, a);

  // The synthesis filter's power gain is 1 / prod(1 - k^2); scale the
  // excitation by its inverse square root times the wanted level.
  int16_t gain_energy = 8192;  // Q13
  for (size_t i = 0; i < kCngMaxLpcOrder; ++i) {
    const int32_t k = used_reflection_coefs_[i];
    const int32_t one_minus_k2 = 32767 - ((k * k) >> 15);
    gain_energy = static_cast<int16_t>((gain_energy * one_minus_k2) >> 15);
  }
  int16_t gain = static_cast<int16_t>(VrtcSpl_Sqrt(gain_energy) << 6);
  gain = static_cast<int16_t>((gain * 3) >> 1);
  used_scale_ = static_cast<int16_t>((gain * VrtcSpl_Sqrt(used_energy_)) >> 12);

  int16_t excitation[kCngMaxOutsizeOrder];
  for (size_t i = 0; i < num_samples; ++i)
    excitation[i] = static_cast<int16_t>(VrtcSpl_RandN(&seed_) >> 1);
  VrtcSpl_ScaleVector(excitation, excitation, used_scale_, num_samples, 13);

  int16_t low[kCngMaxOutsizeOrder];
  VrtcSpl_FilterAR(a, kCngMaxLpcOrder + 1, excitation, num_samples, filter_state_,
                   kCngMaxLpcOrder, filter_state_low_, out_data.data(), low);
  return true;
}

}  // namespace vrtc
