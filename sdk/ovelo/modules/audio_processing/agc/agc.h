// vrtc::ovelo::Agc: the level analyser of the engine's analog gain control
// manager. Every 10 ms chunk goes through the pitch-based voice activity
// detector; its (RMS, voice probability) pairs fill a loudness histogram over
// the last 100 results, and once about a second of voiced audio is in, the
// analyser tells how many dB the speech lies below the target level.
//
//   vrtc::ovelo::Agc agc;
//   agc.Process(chunk);  // 160 samples at 16 kHz, every 10 ms
//   int error_db;
//   if (agc.GetLevelErrorDb(&error_db)) { /* raise the gain by error_db */ }
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_AGC_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_AGC_H_

#include <cstdint>
#include <memory>

#include "absl/types/span.h"
#include "modules/audio_processing/agc/loudness_histogram.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace vrtc {
namespace ovelo {

class Agc {
 public:
  Agc();
  virtual ~Agc();
  Agc(const Agc&) = delete;
  Agc& operator=(const Agc&) = delete;

  // One 10 ms chunk of mono audio; the rate is 100 × its length.
  virtual void Process(absl::Span<const int16_t> audio);
  // The distance in dB from the measured speech loudness to the target,
  // once 100 results holding 30 (in probability units) of voiced content
  // are in; the histogram then starts over. False, `error` untouched, before.
  virtual bool GetLevelErrorDb(int* error);
  virtual void Reset();
  // -1 (nothing changes) unless -100 < level < 0; else 0.
  virtual int set_target_level_dbfs(int level);
  virtual int target_level_dbfs() const { return target_dbfs_; }
  virtual float voice_probability() const;

 private:
  double target_loudness_;
  int target_dbfs_;
  std::unique_ptr<LoudnessHistogram> histogram_;
  std::unique_ptr<VoiceActivityDetector> voice_detector_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_AGC_H_
