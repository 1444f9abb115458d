// A processing component as the quality report drives it: 10 ms blocks of
// 16-bit mono audio, the microphone processed in place, with the far end
// (what the loudspeaker played) beside it for echo control.
//
//   std::unique_ptr<QualityComponent> c = MakeSpeexEchoCanceller(16000, 128);
//   c->Process(far_block, mic_block);   // mic_block now holds the output
#ifndef TOOLS_AUDIO_QUALITY_QUALITY_COMPONENT_H_
#define TOOLS_AUDIO_QUALITY_QUALITY_COMPONENT_H_

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace audio_quality {

class QualityComponent {
 public:
  virtual ~QualityComponent() = default;
  virtual std::string name() const = 0;
  // One 10 ms block at the rate the component was made for.
  virtual void Process(const int16_t* far, int16_t* mic) = 0;
  // The echo return loss (dB) the component reports of the echo path, for
  // those that estimate one; NaN for the others.
  virtual double ReportedErlDb() const { return std::nan(""); }
  // The echo delay (ms) the component has aligned the far end by, for those
  // that estimate one; NaN for the others.
  virtual double ReportedDelayMs() const { return std::nan(""); }
};

// speexdsp's echo canceller with a `tail_ms` filter, followed by its
// preprocessor with the echo state attached (residual echo and noise
// suppression).
std::unique_ptr<QualityComponent> MakeSpeexEchoCanceller(int rate, int tail_ms);
// speexdsp's preprocessor: noise suppression only.
std::unique_ptr<QualityComponent> MakeSpeexDenoise(int rate);
// speexdsp's preprocessor: automatic gain control only (its default level).
std::unique_ptr<QualityComponent> MakeSpeexAgc(int rate);

// This project's fixed-point noise suppressor at a policy (0..3).
std::unique_ptr<QualityComponent> MakeFixedNoiseSuppression(int rate, int policy);
// The legacy gain control as production runs it: fixed digital, target 15,
// compression 6, limiter on.
std::unique_ptr<QualityComponent> MakeLegacyFixedDigitalAgc(int rate);
// The second-generation gain controller with adaptive digital gain.
std::unique_ptr<QualityComponent> MakeAgc2Adaptive(int rate);
// The audio engine library's second-generation gain controller with
// adaptive digital gain and its own voice detector (the same trained
// weights as the SDK's).
std::unique_ptr<QualityComponent> MakeEngineAgc2Adaptive(int rate);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_QUALITY_COMPONENT_H_
