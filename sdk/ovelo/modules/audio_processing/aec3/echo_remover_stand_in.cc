#include "modules/audio_processing/aec3/echo_remover_stand_in.h"

namespace vrtc {
namespace ovelo {
namespace {

// Leaves the capture as it is; see the header for why it exists.
class PassThroughEchoRemover final : public EchoRemover {
 public:
  void ReportMetrics(EchoMetrics* metrics) const override {
    metrics->erl_db = 0.0;
    metrics->erle_db = 0.0;
  }
  void ProcessCaptureBlock(const EchoPathChange& /*echo_path_change*/,
                           bool /*capture_signal_saturation*/,
                           const absl::optional<EchoDelayEstimate>& /*external_delay*/,
                           const RenderHistoryView& /*aligned_render*/, Aec3Block* linear_output,
                           Aec3Block* capture) override {
    if (linear_output == nullptr)
      return;
    for (size_t ch = 0; ch < (*linear_output)[0].size() && ch < (*capture)[0].size(); ++ch)
      (*linear_output)[0][ch] = (*capture)[0][ch];
  }
  void SetEchoLeakageDetected(bool /*leakage_detected*/) override {}
  void SetCaptureOutputUsed(bool /*capture_output_used*/) override {}
};

}  // namespace

std::unique_ptr<EchoRemover> EchoRemover::Create(const EchoCanceller3Config& /*config*/,
                                                 int /*sample_rate_hz*/,
                                                 size_t /*num_render_channels*/,
                                                 size_t /*num_capture_channels*/) {
  return std::make_unique<PassThroughEchoRemover>();
}

}  // namespace ovelo
}  // namespace vrtc
