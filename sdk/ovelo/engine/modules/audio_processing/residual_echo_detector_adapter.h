// vrtc::ovelo::ResidualEchoDetector: the residual echo detector the engine
// hands to its processing pipeline. It is the SDK's whole-chunk detector,
// built again into the engine (modules/audio_processing/residual_echo_detector.h,
// namespace vrtc::ovelo::echo_detector_core), behind the engine pipeline's
// own detector interface: it correlates the power of each processed capture
// chunk with earlier playout chunks and reports the likelihood that capture
// still holds echo.
//
//   vrtc::ovelo::AudioProcessingBuilder builder;
//   builder.echo_detector = rtc::ovelo::scoped_refptr<vrtc::ovelo::EchoDetector>(
//       new rtc::ovelo::RefCountedObject<vrtc::ovelo::ResidualEchoDetector>());
//
// The pipeline calls the render side on its render thread and the rest on its
// capture thread.
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_ADAPTER_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_ADAPTER_H_

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/residual_echo_detector.h"

namespace vrtc {
namespace ovelo {

class ResidualEchoDetector : public EchoDetector {
 public:
  ResidualEchoDetector();

  void Initialize(int capture_sample_rate_hz, int num_capture_channels, int render_sample_rate_hz,
                  int num_render_channels) override;
  void AnalyzeRenderAudio(rtc::ArrayView<const float> render_audio) override;
  void AnalyzeCaptureAudio(rtc::ArrayView<const float> capture_audio) override;
  Metrics GetMetrics() const override;

 protected:
  ~ResidualEchoDetector() override;

 private:
  const rtc::ovelo::scoped_refptr<echo_detector_core::ResidualEchoDetector> core_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_ADAPTER_H_
