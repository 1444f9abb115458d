/*
 * Forwards each echo-detector call from the pipeline's interface to a reference-counted core
 * detector created in the constructor. ArrayView arguments are rewrapped as absl::Span over the
 * same data and size. The core's metrics are copied field by field into the pipeline's Metrics
 * type.
 */
#include "engine/modules/audio_processing/residual_echo_detector_adapter.h"

#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace ovelo {

ResidualEchoDetector::ResidualEchoDetector()
    : core_(new rtc::ovelo::RefCountedObject<echo_detector_core::ResidualEchoDetector>()) {}

ResidualEchoDetector::~ResidualEchoDetector() = default;

void ResidualEchoDetector::Initialize(int capture_sample_rate_hz, int num_capture_channels,
                                      int render_sample_rate_hz, int num_render_channels) {
  core_->Initialize(capture_sample_rate_hz, num_capture_channels, render_sample_rate_hz, num_render_channels);
}

void ResidualEchoDetector::AnalyzeRenderAudio(rtc::ArrayView<const float> render_audio) {
  core_->AnalyzeRenderAudio(absl::Span<const float>(render_audio.data(), render_audio.size()));
}

void ResidualEchoDetector::AnalyzeCaptureAudio(rtc::ArrayView<const float> capture_audio) {
  core_->AnalyzeCaptureAudio(absl::Span<const float>(capture_audio.data(), capture_audio.size()));
}

// Only echo_likelihood and echo_likelihood_recent_max are copied; any other field keeps what
// Metrics' default construction gives it.
EchoDetector::Metrics ResidualEchoDetector::GetMetrics() const {
  const echo_detector_core::EchoDetector::Metrics core_metrics = core_->GetMetrics();
  Metrics metrics;
  metrics.echo_likelihood = core_metrics.echo_likelihood;
  metrics.echo_likelihood_recent_max = core_metrics.echo_likelihood_recent_max;
  return metrics;
}

}  // namespace ovelo
}  // namespace vrtc
