// Opus packets of a speech-like signal for the handle's tests and
// benchmarks: voiced "syllables" (a few harmonics under a rising and falling
// envelope with a gliding pitch) and pauses, 20 ms a packet at 48 kHz,
// encoded once by libopus.
//
//   std::vector<std::vector<uint8_t>> packets = ovelo::test::OpusSpeechPackets(200, 1);
#ifndef SDK_OVELO_ENGINE_NETEQ_TEST_OPUS_SPEECH_PACKETS_H_
#define SDK_OVELO_ENGINE_NETEQ_TEST_OPUS_SPEECH_PACKETS_H_

#include <math.h>
#include <stdint.h>

#include <vector>

#include <opus/opus.h>

namespace ovelo {
namespace test {

inline std::vector<std::vector<uint8_t>> OpusSpeechPackets(int count, int channels) {
  constexpr int kRate = 48000;
  constexpr int kFrame = 960;
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, channels, OPUS_APPLICATION_VOIP, &error);
  std::vector<std::vector<uint8_t>> packets;
  if (encoder == nullptr) return packets;
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  std::vector<int16_t> pcm(static_cast<size_t>(kFrame * channels));
  double phase = 0.0;
  for (int frame = 0; frame < count; ++frame) {
    for (int i = 0; i < kFrame; ++i) {
      const double t = (frame * kFrame + i) / static_cast<double>(kRate);
      const double syllable = fmod(t, 0.4) / 0.4;  // 250 ms voiced, 150 ms pause
      const double envelope = syllable < 0.625 ? sin(M_PI * syllable / 0.625) : 0.0;
      const double pitch = 120.0 + 40.0 * sin(2 * M_PI * 0.7 * t);
      phase += 2 * M_PI * pitch / kRate;
      double value = 0.0;
      for (int harmonic = 1; harmonic <= 5; ++harmonic) value += sin(harmonic * phase) / harmonic;
      const int16_t sample = static_cast<int16_t>(6000.0 * envelope * value);
      for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i * channels + c)] = sample;
    }
    uint8_t buffer[1500];
    const int length = opus_encode(encoder, pcm.data(), kFrame, buffer, sizeof(buffer));
    if (length <= 0) break;
    packets.emplace_back(buffer, buffer + length);
  }
  opus_encoder_destroy(encoder);
  return packets;
}

}  // namespace test
}  // namespace ovelo

#endif  // SDK_OVELO_ENGINE_NETEQ_TEST_OPUS_SPEECH_PACKETS_H_
