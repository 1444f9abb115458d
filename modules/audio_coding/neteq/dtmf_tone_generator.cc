/*
 * Synthesises a dual tone with two second-order fixed-point resonators. Init maps the rate to an
 * index and validates event and attenuation. It then loads both resonators' coefficients, their
 * starting states and the output gain from tables built once. Generate steps both resonators each
 * sample, mixes the low tone 3 dB under the high one, scales by the gain and copies channel 0 to
 * the other channels. Generate refuses until Init succeeds, and the state carries over between
 * calls, so consecutive calls continue one tone.
 */
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"

#include <math.h>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// The order matches the fs_index that Init assigns.
constexpr int kSampleRates[4] = {8000, 16000, 32000, 48000};
// Tones of events 0-9, *, #, A-D (Hz).
constexpr int kLowTone[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                              852, 852, 941, 941, 697, 770, 852, 941};
constexpr int kHighTone[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                               1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
// -3 dB in Q15 for the low tone.
constexpr int kAmpMultiplier = 23171;
// Full-scale amplitude (Q14) at 0 dB attenuation.
constexpr double kFullAmplitude = 16141.0;
constexpr double kPi = 3.14159265358979323846;

// The resonator tables, computed once: [rate index][event].
struct ToneTables {
  // One pass fills every rate-and-event pair from the static formulas, so Init only indexes
  // tables.
  ToneTables() {
    for (int r = 0; r < 4; ++r) {
      for (int e = 0; e < 16; ++e) {
        coeff_low[r][e] = DtmfToneGenerator::Coefficient(r, kLowTone[e]);
        coeff_high[r][e] = DtmfToneGenerator::Coefficient(r, kHighTone[e]);
        init_low[r][e] = static_cast<int16_t>(DtmfToneGenerator::InitialValue(r, kLowTone[e]));
        init_high[r][e] = static_cast<int16_t>(DtmfToneGenerator::InitialValue(r, kHighTone[e]));
      }
    }
    for (int a = 0; a < 64; ++a) amplitude[a] = DtmfToneGenerator::Amplitude(a);
  }
  int coeff_low[4][16];
  int coeff_high[4][16];
  int16_t init_low[4][16];
  int16_t init_high[4][16];
  int amplitude[64];
};

// The function-local static is initialised once, thread-safely under C++11, and is never
// destroyed.
const ToneTables& Tables() {
  static const ToneTables* const tables = new ToneTables();
  return *tables;
}

}  // namespace

int DtmfToneGenerator::Coefficient(int fs_index, int frequency_hz) {
  return static_cast<int>(
      lround(2.0 * cos(2.0 * kPi * frequency_hz / kSampleRates[fs_index]) * 16384.0));
}

int DtmfToneGenerator::InitialValue(int fs_index, int frequency_hz) {
  return static_cast<int>(lround(sin(2.0 * kPi * frequency_hz / kSampleRates[fs_index]) * 16384.0));
}

int DtmfToneGenerator::Amplitude(int attenuation_db) {
  return static_cast<int>(lround(kFullAmplitude * pow(10.0, -attenuation_db / 20.0)));
}

int DtmfToneGenerator::Init(int fs, int event, int attenuation) {
  initialized_ = false;
  int fs_index;
  if (fs == 8000) {
    fs_index = 0;
  } else if (fs == 16000) {
    fs_index = 1;
  } else if (fs == 32000) {
    fs_index = 2;
  } else if (fs == 48000) {
    fs_index = 3;
  } else {
    // Any other rate falls back to the 16 kHz tables instead of failing.
    fs_index = 1;
  }
  // The cast to unsigned turns negatives into large values, so one comparison rejects both ends.
  // Because initialized_ was cleared above, a failed Init leaves Generate refusing.
  if (static_cast<unsigned>(event) > 15 || static_cast<unsigned>(attenuation) > 63) {
    return kParameterError;
  }
  const ToneTables& tables = Tables();
  coeff1_ = tables.coeff_low[fs_index][event];
  coeff2_ = tables.coeff_high[fs_index][event];
  amplitude_ = tables.amplitude[attenuation];
  // Index [0] holds the older sample and [1] the newer. Older sin(w) and newer 0, both Q14, start
  // the recursion on a sinusoid of amplitude 16384.
  sample_history1_[0] = tables.init_low[fs_index][event];
  sample_history1_[1] = 0;
  sample_history2_[0] = tables.init_high[fs_index][event];
  sample_history2_[1] = 0;
  initialized_ = true;
  return 0;
}

int DtmfToneGenerator::Generate(size_t num_samples, AudioMultiVector* output) {
  if (!initialized_) return kNotInitialized;
  if (!output) return kParameterError;
  output->AssertSize(num_samples);
  AudioVector& channel0 = (*output)[0];
  for (size_t i = 0; i < num_samples; ++i) {
    // y[n] = a y[n-1] - y[n-2]
    const int16_t temp_val_low = static_cast<int16_t>(
        ((coeff1_ * sample_history1_[1] + 8192) >> 14) - sample_history1_[0]);
    const int16_t temp_val_high = static_cast<int16_t>(
        ((coeff2_ * sample_history2_[1] + 8192) >> 14) - sample_history2_[0]);
    sample_history1_[0] = sample_history1_[1];
    sample_history1_[1] = temp_val_low;
    sample_history2_[0] = sample_history2_[1];
    sample_history2_[1] = temp_val_high;
    // 23171 in Q15 is about 0.7071, putting the low tone 3 dB under the high one, whose factor 1
    // << 15 is unity. Adding 16384 rounds the shift back.
    int32_t temp_val = kAmpMultiplier * temp_val_low + temp_val_high * (1 << 15);
    temp_val = (temp_val + 16384) >> 15;
    // The Q14 gain scales the mix. At attenuation 6 it is round(16141 * 10^(-0.3)) = 8090, about
    // half of full scale.
    channel0[i] = static_cast<int16_t>((temp_val * amplitude_ + 8192) >> 14);
  }
  for (size_t channel = 1; channel < output->Channels(); ++channel) {
    output->CopyChannel(0, channel);
  }
  return static_cast<int>(num_samples);
}

}  // namespace vrtc
