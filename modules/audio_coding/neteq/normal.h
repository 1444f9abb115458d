// vrtc::Normal: moves freshly decoded audio into the jitter buffer's
// algorithm buffer and smooths the join where it follows concealment
// (expand) or RFC 3389 comfort noise. Given the statistics, it also closes
// their concealment event after the codec's own concealment, as the audio
// engine library's jitter buffer does.
//
//   vrtc::Normal normal(16000, &decoder_database, background_noise, &expand);
//   algorithm_buffer.Clear();
//   size_t written = normal.Process(decoded, decoded_length,
//                                   vrtc::Normal::kModeExpand, &algorithm_buffer);
#ifndef MODULES_AUDIO_CODING_NETEQ_NORMAL_H_
#define MODULES_AUDIO_CODING_NETEQ_NORMAL_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/system/library_namespace.h"

namespace vrtc {
class AudioMultiVector;
}  // namespace vrtc

namespace NORVANE_NAMESPACE(vrtc) {

class BackgroundNoise;
class DecoderDatabase;
class Expand;
class StatisticsCalculator;

class Normal {
 public:
  // The jitter buffer's last playout modes this stage reacts to.
  static constexpr int kModeExpand = 1;
  static constexpr int kModeRfc3389Cng = 9;
  static constexpr int kModeCodecPlc = 11;

  // With `statistics`, a block after the codec's concealment (kModeCodecPlc)
  // ends the statistics' concealment event; without, nothing is reported.
  Normal(int fs_hz, DecoderDatabase* decoder_database, const BackgroundNoise& background_noise,
         Expand* expand, StatisticsCalculator* statistics = nullptr);
  Normal(const Normal&) = delete;
  Normal& operator=(const Normal&) = delete;
  virtual ~Normal();

  // Appends `length` interleaved decoded samples to `output` (empty on
  // entry), smoothing the start after `last_mode`. Returns `length`, or 0
  // (output left empty) when length is 0 or not a multiple of the output's
  // channel count.
  int Process(const int16_t* input, size_t length, int last_mode, AudioMultiVector* output);

 private:
  const int fs_hz_;
  DecoderDatabase* const decoder_database_;
  const BackgroundNoise& background_noise_;
  Expand* const expand_;
  const size_t samples_per_ms_;
  const int16_t default_win_slope_q14_;
  StatisticsCalculator* const statistics_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NORMAL_H_
