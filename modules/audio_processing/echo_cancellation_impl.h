// EchoCancellationImpl: the processing module's driver of the
// floating-point echo canceller (aec/echo_cancellation.h). It keeps one
// canceller per pair of capture and render channel, packs render audio for
// the render-to-capture queue, feeds the queued render data to the
// cancellers, processes the capture bands and maps the canceller's codes to
// the module's.
//
//   EchoCancellationImpl aec;
//   aec.Initialize(16000, render_channels, capture_channels, capture_channels);
//   EchoCancellationImpl::PackRenderAudioBuffer(&render, capture_channels,
//                                               render_channels, &packed);
//   aec.ProcessRenderAudio(packed.data(), packed.size());     // capture thread
//   int error = aec.ProcessCaptureAudio(&capture, delay_ms);
//
// All calls but PackRenderAudioBuffer run under the module's capture lock.
#ifndef MODULES_AUDIO_PROCESSING_ECHO_CANCELLATION_IMPL_H_
#define MODULES_AUDIO_PROCESSING_ECHO_CANCELLATION_IMPL_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {

class EchoCancellationImpl {
 public:
  enum SuppressionLevel { kLowSuppression, kModerateSuppression, kHighSuppression };

  EchoCancellationImpl();
  ~EchoCancellationImpl();
  EchoCancellationImpl(const EchoCancellationImpl&) = delete;
  EchoCancellationImpl& operator=(const EchoCancellationImpl&) = delete;

  void Initialize(int sample_rate_hz,
                  size_t num_reverse_channels,
                  size_t num_output_channels,
                  size_t num_proc_channels);
  void ProcessRenderAudio(const float* packed_render_audio, size_t count);
  int ProcessCaptureAudio(AudioBuffer* audio, int stream_delay_ms);
  static void PackRenderAudioBuffer(const AudioBuffer* audio,
                                    size_t num_output_channels,
                                    size_t num_channels,
                                    std::vector<float>* packed_buffer);

  // Level above kHighSuppression: -6 (bad parameter), level kept.
  int set_suppression_level(int level);
  int suppression_level() const { return suppression_level_; }
  void enable_drift_compensation(bool enable);
  bool is_drift_compensation_enabled() const { return drift_compensation_enabled_; }
  void set_stream_drift_samples(int drift);
  int stream_drift_samples() const { return stream_drift_samples_; }
  void enable_metrics(bool enable);
  void enable_delay_logging(bool enable);
  void set_extended_filter(bool enable);
  void set_delay_agnostic(bool enable);
  void set_refined_adaptive_filter(bool enable);
  void enforce_zero_stream_delay(bool enforce) { enforce_zero_stream_delay_ = enforce; }
  bool is_extended_filter_enabled() const { return extended_filter_enabled_; }
  bool is_delay_agnostic_enabled() const { return delay_agnostic_enabled_; }
  bool is_refined_adaptive_filter_enabled() const { return refined_adaptive_filter_enabled_; }
  bool stream_has_echo() const { return stream_has_echo_; }
  std::string GetExperimentsDescription() const;
  size_t num_cancellers() const { return cancellers_.size(); }
  // The canceller of capture channel c and render channel r.
  Aec* canceller(size_t capture_channel, size_t render_channel) const;

 private:
  struct AecDeleter {
    void operator()(Aec* aec) const { VrtcAec_Free(aec); }
  };
  void Configure();

  bool drift_compensation_enabled_ = false;
  bool metrics_enabled_ = true;
  int suppression_level_ = kHighSuppression;
  int stream_drift_samples_ = 0;
  bool was_stream_drift_set_ = false;
  bool stream_has_echo_ = false;
  bool delay_logging_enabled_ = true;
  bool extended_filter_enabled_ = false;
  bool delay_agnostic_enabled_ = false;
  bool refined_adaptive_filter_enabled_ = false;
  bool enforce_zero_stream_delay_ = false;

  std::vector<std::unique_ptr<Aec, AecDeleter>> cancellers_;
  int sample_rate_hz_ = 16000;
  size_t num_reverse_channels_ = 0;
  size_t num_output_channels_ = 0;
  size_t num_proc_channels_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ECHO_CANCELLATION_IMPL_H_
