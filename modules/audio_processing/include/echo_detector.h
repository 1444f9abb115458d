// vrtc::EchoDetector: estimates how likely the processed capture signal
// still holds echo of the played-out signal, from the correlation of their
// chunk powers over a range of delays.
//
//   rtc::scoped_refptr<vrtc::EchoDetector> detector =
//       rtc::make_ref_counted<vrtc::ResidualEchoDetector>();
//   detector->Initialize(16000, 1, 16000, 1);
//   detector->AnalyzeRenderAudio(render);      // each render chunk
//   detector->AnalyzeCaptureAudio(capture);    // each capture chunk
//   double likelihood = detector->GetMetrics().echo_likelihood;
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_DETECTOR_H_

#include "absl/types/span.h"
#include "modules/audio_processing/echo_detector/echo_detector_namespace.h"
#include "rtc_base/ref_count.h"

namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE {

class EchoDetector : public ::NORVANE_NAMESPACE(rtc)::RefCountInterface {
 public:
  struct Metrics {
    double echo_likelihood = 0;
    double echo_likelihood_recent_max = 0;
  };

  virtual void Initialize(int capture_sample_rate_hz, int num_capture_channels,
                          int render_sample_rate_hz, int num_render_channels) = 0;
  // One render chunk: the first channel of the full band, 16-bit scale.
  virtual void AnalyzeRenderAudio(absl::Span<const float> render_audio) = 0;
  // One capture chunk, after the module's processing.
  virtual void AnalyzeCaptureAudio(absl::Span<const float> capture_audio) = 0;
  virtual Metrics GetMetrics() const = 0;

 protected:
  ~EchoDetector() override = default;
};

}  // namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_DETECTOR_H_
