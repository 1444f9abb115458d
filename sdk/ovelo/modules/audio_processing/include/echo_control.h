// vrtc::ovelo::EchoControl: the echo controller the processing module runs on
// its capture path, and vrtc::ovelo::EchoControlFactory, which the module's
// builder takes to make one per format.
//
//   class MyFactory : public vrtc::ovelo::EchoControlFactory {
//     std::unique_ptr<vrtc::ovelo::EchoControl> Create(int rate, int render_channels,
//                                                      int capture_channels) override;
//   };
//   vrtc::ovelo::AudioProcessingBuilder builder;
//   builder.echo_control_factory = std::make_unique<MyFactory>();
//
// Render calls come from the render thread, every other call from the capture
// thread; the module serialises each side.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_CONTROL_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_CONTROL_H_

#include <memory>

#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace ovelo {

struct EchoMetrics {
  double erl_db = 0.0;
  double erle_db = 0.0;
  int delay_ms = 0;
};

class EchoControl {
 public:
  // One render frame; the controller must not change it.
  virtual void AnalyzeRenderFrame(AudioBuffer* render) = 0;
  // The full-band capture frame before any band split; not changed.
  virtual void AnalyzeCaptureFrame(AudioBuffer* capture) = 0;
  // Removes the echo in place from the band-split capture frame.
  virtual void ProcessCaptureFrame(AudioBuffer* capture, bool level_change) = 0;
  // As above, also writing the linear filter's output (16 kHz) when
  // `linear_output` is given.
  virtual void ProcessCaptureFrame(AudioBuffer* capture, AudioBuffer* linear_output,
                                   bool level_change) = 0;
  virtual EchoMetrics GetEchoMetrics() const = 0;
  // The device buffers' delay between render and capture.
  virtual void ReportAudioBufferDelay(int delay_ms) = 0;
  // False while nobody uses the capture output (muted).
  virtual void SetCaptureOutputUsed(bool capture_output_used) = 0;
  virtual bool AltersSignal() const = 0;
  virtual ~EchoControl() = default;
};

class EchoControlFactory {
 public:
  virtual std::unique_ptr<EchoControl> Create(int sample_rate_hz, int num_render_channels,
                                              int num_capture_channels) = 0;
  virtual ~EchoControlFactory() = default;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_CONTROL_H_
