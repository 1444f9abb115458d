/*
 * Turns SID payloads into comfort noise. ApplySid stores a target level and target reflection
 * coefficients. Each Generate call moves the used level and coefficients toward those targets and
 * builds a direct-form filter from them. It then scales white noise to the used level and runs it
 * through an all-pole filter whose state carries over from call to call. Reset restarts the seed
 * and clears all state, and the constructor calls it.
 */
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"

#include <string.h>

#include <algorithm>

#include "common_audio/signal_processing/signal_processing_library.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Q15 reflection coefficients to a Q12 direct-form polynomial a[0..12]
// (a[0] = 4096) by the step-up recursion, rounding at each stage.
void ReflectionToDirectForm(const int16_t* k, int16_t* a) {
  // Only next[1..m+1] is written, and only those entries are read.
  int16_t next[kCngMaxLpcOrder + 1];
  a[0] = 4096;
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  // Always runs all 12 stages. A zero coefficient leaves `a` unchanged, because its rounded
  // products are 0, so stages past the SID's order do nothing.
  for (size_t m = 1; m < kCngMaxLpcOrder; ++m) {
    // Q15 to Q12 with rounding: k = 16384 (0.5) gives (16384 + 4) >> 3 = 2048.
    next[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    for (size_t i = 1; i <= m; ++i)
      next[i] = static_cast<int16_t>(a[i] + ((a[m + 1 - i] * k[m] + 16384) >> 15));
    // The new values are staged in `next` because stage m reads a[m + 1 - i] from the previous
    // stage. Updating `a` in place would mix the two stages.
    for (size_t i = 1; i <= m + 1; ++i) a[i] = next[i];
  }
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

ComfortNoiseDecoder::ComfortNoiseDecoder() {
  Reset();
}

void ComfortNoiseDecoder::Reset() {
  // Restoring the seed makes the noise after a Reset repeat the same random sequence.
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
  // Returns before order_ or any target changes, so the previous description stays.
  if (sid.empty()) return;
  // At most 13 bytes are read, so order_ is 0..12. A 1-byte SID gives order 0.
  const size_t length = std::min(sid.size(), kCngMaxLpcOrder + 1);
  order_ = static_cast<uint16_t>(length - 1);
  const uint8_t level = std::min<uint8_t>(sid[0], 93);
  // Five eighths of the table level: level 0 gives 540554987 + 135138746 = 675693733.
  target_energy_ = (kSidEnergyLevels[level] >> 1) + (kSidEnergyLevels[level] >> 3);
  for (size_t j = 0; j < kCngMaxLpcOrder; ++j) {
    int32_t coefficient = 0;
    // Coefficients past the payload's order are zeroed, so a shorter SID also clears those left by
    // a longer one.
    if (j >= order_) {
      coefficient = 0;
    } else if (order_ == kCngMaxLpcOrder) {
      // Two's complement Q7: byte 128 is -1.0.
      coefficient = static_cast<int16_t>(static_cast<uint16_t>(sid[j + 1] << 8));
    } else {
      // Offset by 127: byte 255 is +1.0.
      coefficient = (sid[j + 1] - 127) * 256;
    }
    // A reflection coefficient of magnitude 1.0 makes the synthesis filter
    // unstable (and its gain negative); a peer can send one, so it is kept
    // just inside.
    target_reflection_coefs_[j] =
        static_cast<int16_t>(std::max<int32_t>(-32767, std::min<int32_t>(coefficient, 32767)));
  }
}

bool ComfortNoiseDecoder::Generate(absl::Span<int16_t> out_data, bool new_period) {
  const size_t num_samples = out_data.size();
  // Refused before any state changes, so a failed call leaves the decoder exactly as it was.
  if (num_samples > kCngMaxOutsizeOrder) return false;

  // A new period takes the description over faster.
  const int16_t keep = new_period ? 19661 : 26214;
  // keep + take is 32768 (0.6 + 0.4 in Q15) for a new period and 32767 (about 0.8 + 0.2)
  // otherwise.
  const int16_t take = new_period ? 13107 : 6553;

  // The level moves halfway to the target on every call, whatever new_period says: from 0 toward
  // 1000 it reads 500, 750, 875.
  used_energy_ = (target_energy_ >> 1) + (used_energy_ >> 1);
  for (size_t i = 0; i < kCngMaxLpcOrder; ++i) {
    // Each call blends the used coefficient with its target, so repeated calls converge on the
    // SID's envelope.
    used_reflection_coefs_[i] =
        static_cast<int16_t>(cng_internal::MulQ15(used_reflection_coefs_[i], keep) +
                             cng_internal::MulQ15(target_reflection_coefs_[i], take));
  }
  int16_t a[kCngMaxLpcOrder + 1];
  ReflectionToDirectForm(used_reflection_coefs_, a);

  // The synthesis filter's power gain is 1 / prod(1 - k^2); scale the
  // excitation by its inverse square root times the wanted level.
  int16_t gain_energy = 8192;  // Q13
  // With all coefficients 0, each step lowers the Q13 value by 1 (8192 * 32767 >> 15 = 8191),
  // ending at 8180.
  for (size_t i = 0; i < kCngMaxLpcOrder; ++i) {
    const int32_t k = used_reflection_coefs_[i];
    const int32_t one_minus_k2 = 32767 - ((k * k) >> 15);
    gain_energy = static_cast<int16_t>((gain_energy * one_minus_k2) >> 15);
  }
  // Keeps the square root's argument non-negative.
  gain_energy = std::max<int16_t>(gain_energy, 0);
  int16_t gain = static_cast<int16_t>(VrtcSpl_Sqrt(gain_energy) << 6);
  // Multiplies the gain by 1.5.
  gain = static_cast<int16_t>((gain * 3) >> 1);
  // The filter-gain correction times the square root of the used energy, shifted down by 12.
  used_scale_ = static_cast<int16_t>((gain * VrtcSpl_Sqrt(used_energy_)) >> 12);

  int16_t excitation[kCngMaxOutsizeOrder];
  for (size_t i = 0; i < num_samples; ++i)
    excitation[i] = static_cast<int16_t>(VrtcSpl_RandN(&seed_) >> 1);
  VrtcSpl_ScaleVector(excitation, excitation, used_scale_, num_samples, 13);

  int16_t low[kCngMaxOutsizeOrder];
  // filter_state_ and filter_state_low_ persist between calls, so consecutive blocks join without
  // a break.
  VrtcSpl_FilterAR(a, kCngMaxLpcOrder + 1, excitation, num_samples, filter_state_,
                   kCngMaxLpcOrder, filter_state_low_, out_data.data(), low);
  return true;
}

}  // namespace vrtc
