// Test signals for the Opus tests: a deterministic speech-like signal
// (voiced syllables with a gliding pitch and formant-shaped harmonics,
// separated by pauses) and helpers around it.
//
//   std::vector<int16_t> pcm = opus_test::SpeechLike(48000, 1, /*duration_ms=*/1000);
//   double snr = opus_test::SnrDb(reference, decoded);
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_TEST_OPUS_TEST_AUDIO_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_TEST_OPUS_TEST_AUDIO_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace opus_test {

// Interleaved; each channel a differently pitched talker. `seed` varies the
// pitch contour and the noise.
std::vector<int16_t> SpeechLike(int sample_rate_hz, size_t channels, int duration_ms,
                                uint32_t seed = 1);

// 10 log10(energy(reference) / energy(reference - test)) over the shorter
// length, after shifting `test` by `delay` samples (test[i + delay] is
// compared with reference[i]).
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
             size_t delay = 0);

// Opus packets of `frame_ms` mono speech at 48 kHz from libopus through
// the function interface, with in-band FEC and an expected loss of 20 % when
// `fec` is set.
std::vector<std::string> EncodeSpeechPackets(int bitrate_bps, int frame_ms, bool fec,
                                             size_t count, size_t channels = 1);

}  // namespace opus_test

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_TEST_OPUS_TEST_AUDIO_H_
