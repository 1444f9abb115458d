// Test signals and comparisons for the iSAC codec's tests: a generated
// voiced, speech-like signal, and the correlation and signal-to-noise ratio
// of a decoded signal against its input after the codec delay.
//
//   std::vector<int16_t> in = vrtc::test::SpeechLikeSignal(16000, 1.0);
//   double c = vrtc::test::BestAlignedCorrelation(in, decoded, 800, 1600);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_TEST_ISAC_TEST_SIGNALS_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_TEST_ISAC_TEST_SIGNALS_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrtc {
namespace test {

// A voiced, speech-like test signal: a glottal pulse train with a gliding
// pitch through three formant resonators, in syllable-like bursts, plus
// some noise above 8 kHz when the rate allows it.
inline std::vector<int16_t> SpeechLikeSignal(int rate_hz, double seconds) {
  const size_t length = static_cast<size_t>(rate_hz * seconds);
  std::vector<int16_t> out(length);
  const double formants[3] = {700.0, 1200.0, 2600.0};
  const double bandwidths[3] = {90.0, 110.0, 160.0};
  double state[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  double phase = 0.0;
  uint32_t seed = 99;
  double previous_noise = 0.0;
  for (size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) / rate_hz;
    const double pitch = 120.0 + 25.0 * std::sin(2.0 * M_PI * 1.3 * t);
    phase += pitch / rate_hz;
    double excitation = 0.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      excitation = 1.0;
    }
    double voiced = 0.0;
    for (int f = 0; f < 3; ++f) {
      const double r = std::exp(-M_PI * bandwidths[f] / rate_hz);
      const double c = 2.0 * r * std::cos(2.0 * M_PI * formants[f] / rate_hz);
      const double y = excitation + c * state[f][0] - r * r * state[f][1];
      state[f][1] = state[f][0];
      state[f][0] = y;
      voiced += y;
    }
    const double envelope = 0.55 + 0.45 * std::sin(2.0 * M_PI * 3.0 * t);
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
    // A first difference pushes the noise towards high frequencies.
    const double hiss = rate_hz > 16000 ? 600.0 * (noise - previous_noise) : 0.0;
    previous_noise = noise;
    out[n] = static_cast<int16_t>(std::lround(std::clamp(2500.0 * voiced * envelope + hiss, -32000.0, 32000.0)));
  }
  return out;
}

// The first sample index at or past the end of the samples compared at
// `delay`: both `reference[n]` and `decoded[n + delay]` must exist.
inline size_t AlignedEnd(const std::vector<int16_t>& reference,
                         const std::vector<int16_t>& decoded,
                         size_t delay) {
  return std::min(reference.size(), decoded.size() > delay ? decoded.size() - delay : 0);
}

// The comparisons below run over every delay up to a few thousand and every
// sample of seconds of audio, in an unoptimised test build: they read the
// samples through raw pointers and work the loop bound out once per delay.
// The sums keep their order, so the figures are the same to the last bit.

// The best normalised correlation of `decoded` against `reference` over
// codec delays up to `max_delay` samples, skipping the start-up.
inline double BestAlignedCorrelation(const std::vector<int16_t>& reference,
                                     const std::vector<int16_t>& decoded,
                                     size_t max_delay,
                                     size_t skip) {
  const int16_t* const ref = reference.data();
  double best = -1.0;
  for (size_t delay = 0; delay <= max_delay; ++delay) {
    const size_t end = AlignedEnd(reference, decoded, delay);
    // Past the decoded samples (end 0) there is nothing to point at.
    const int16_t* const dec = end > 0 ? decoded.data() + delay : nullptr;
    double cross = 0.0, energy_ref = 0.0, energy_dec = 0.0;
    for (size_t n = skip; n < end; ++n) {
      const double a = ref[n];
      const double b = dec[n];
      cross += a * b;
      energy_ref += a * a;
      energy_dec += b * b;
    }
    if (energy_ref > 0.0 && energy_dec > 0.0)
      best = std::max(best, cross / std::sqrt(energy_ref * energy_dec));
  }
  return best;
}

// The best signal-to-noise ratio in dB of `decoded` against `reference`
// over codec delays up to `max_delay` samples, skipping the start-up: the
// noise is the sample-wise difference at that delay.
inline double BestAlignedSnrDb(const std::vector<int16_t>& reference,
                               const std::vector<int16_t>& decoded,
                               size_t max_delay,
                               size_t skip) {
  const int16_t* const ref = reference.data();
  // The signal energy of samples skip ... end - 1 is signal_upto[end - skip],
  // summed in sample order as a loop per delay would sum it; only the
  // noise needs a pass per delay.
  std::vector<double> signal_upto(1, 0.0);
  for (size_t n = skip; n < reference.size(); ++n) {
    const double a = ref[n];
    signal_upto.push_back(signal_upto.back() + a * a);
  }
  double best = -1e9;
  for (size_t delay = 0; delay <= max_delay; ++delay) {
    const size_t end = AlignedEnd(reference, decoded, delay);
    // Past the decoded samples (end 0) there is nothing to point at.
    const int16_t* const dec = end > 0 ? decoded.data() + delay : nullptr;
    const double signal = end > skip ? signal_upto[end - skip] : 0.0;
    double noise = 0.0;
    for (size_t n = skip; n < end; ++n) {
      const double e = ref[n] - static_cast<double>(dec[n]);
      noise += e * e;
    }
    if (signal > 0.0 && noise > 0.0) best = std::max(best, 10.0 * std::log10(signal / noise));
  }
  return best;
}

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_TEST_ISAC_TEST_SIGNALS_H_
