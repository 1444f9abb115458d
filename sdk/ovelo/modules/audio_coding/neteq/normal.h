// vrtc::ovelo::Normal: moves freshly decoded audio into the engine jitter
// buffer's algorithm buffer and smooths the join where it follows
// concealment (expand) or RFC 3389 comfort noise; after the codec's own
// concealment it closes the statistics' concealment event.
//
//   vrtc::ovelo::Normal normal(16000, &decoder_database, background_noise, &expand,
//                              &statistics);
//   algorithm_buffer.Clear();
//   size_t written = normal.Process(decoded, decoded_length, vrtc::ovelo::Mode::kExpand,
//                                   &algorithm_buffer);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NORMAL_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NORMAL_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/neteq_modes.h"

namespace vrtc {
class AudioMultiVector;

namespace ovelo {

class BackgroundNoise;
class DecoderDatabase;
class Expand;
class StatisticsCalculator;

class Normal {
 public:
  // One instance per sample rate (8, 16, 32 or 48 kHz).
  Normal(int fs_hz, DecoderDatabase* decoder_database, const BackgroundNoise& background_noise,
         Expand* expand, StatisticsCalculator* statistics);
  Normal(const Normal&) = delete;
  Normal& operator=(const Normal&) = delete;
  virtual ~Normal();

  // Appends `length` interleaved decoded samples to `output` (empty on
  // entry), smoothing the start after `last_mode`. Returns `length`, or 0
  // (output left empty) when length is 0 or not a multiple of the output's
  // channel count.
  int Process(const int16_t* input, size_t length, Mode last_mode, vrtc::AudioMultiVector* output);

 private:
  const int fs_hz_;
  DecoderDatabase* const decoder_database_;
  const BackgroundNoise& background_noise_;
  Expand* const expand_;
  const size_t samples_per_ms_;
  const int16_t default_win_slope_q14_;
  StatisticsCalculator* const statistics_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NORMAL_H_
