// vrtc::ovelo::EchoCanceller3: the engine's block-based echo canceller behind
// the processing module's EchoControl. It carries render frames from the
// render thread to the capture thread through a 100-frame queue, cuts both
// directions' 10 ms band frames into 64-sample blocks for the block
// processor and writes the processed capture blocks back. It follows the
// render content: while the far end's channels do not persistently differ it
// cancels against one render channel (averaging them while they differ only
// momentarily), and it rebuilds the block processor with all channels, and
// the multichannel settings when given, once they do.
//
// At construction the settings are adjusted from field trials and checked.
// The capture can be delayed by a fixed number of samples, the render
// high-passed, and the linear filter's output exported.
//
//   vrtc::ovelo::EchoCanceller3 aec(vrtc::ovelo::EchoCanceller3Config(),
//                                   vrtc::ovelo::EchoCanceller3::MultichannelDefaultConfig(),
//                                   48000, /*render=*/2, /*capture=*/1);
//   aec.AnalyzeRenderFrame(&render);                    // render thread, split bands
//   aec.AnalyzeCaptureFrame(&capture);                  // capture thread, full band
//   aec.ProcessCaptureFrame(&capture, /*level_change=*/false);   // split bands
//
// AnalyzeRenderFrame runs on the render thread; every other call runs on the
// capture thread. The render queue is the only state the two share.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_processor.h"
#include "modules/audio_processing/aec3/internal/echo_canceller3_parts.h"
#include "modules/audio_processing/aec3/stereo_content_detector.h"
#include "modules/audio_processing/high_pass_filter.h"
#include "modules/audio_processing/include/echo_control.h"

namespace vrtc {
namespace ovelo {

// Which of the two settings records is in force: the multichannel one (when
// given) while the render content is multichannel, else the main one.
class EchoConfigSelector {
 public:
  EchoConfigSelector(const EchoCanceller3Config& config,
                     const absl::optional<EchoCanceller3Config>& multichannel_config,
                     size_t num_render_input_channels);
  void SelectFor(bool multichannel_content);
  const EchoCanceller3Config& ActiveConfig() const { return *active_config_; }

 private:
  const EchoCanceller3Config config_;
  const absl::optional<EchoCanceller3Config> multichannel_config_;
  const EchoCanceller3Config* active_config_ = &config_;
};

class EchoCanceller3 : public EchoControl {
 public:
  // Makes the block processor whenever the render channel layout changes;
  // tests give their own.
  using BlockProcessorFactory = std::function<std::unique_ptr<BlockProcessor>(
      const EchoCanceller3Config& config, int sample_rate_hz, size_t num_render_channels,
      size_t num_capture_channels)>;

  // The rate must be 16000, 32000 or 48000 Hz; frames handed in must have
  // these channel counts.
  EchoCanceller3(const EchoCanceller3Config& config,
                 const absl::optional<EchoCanceller3Config>& multichannel_config,
                 int sample_rate_hz, size_t num_render_channels, size_t num_capture_channels);
  EchoCanceller3(const EchoCanceller3Config& config,
                 const absl::optional<EchoCanceller3Config>& multichannel_config,
                 int sample_rate_hz, size_t num_render_channels, size_t num_capture_channels,
                 BlockProcessorFactory block_processor_factory);
  ~EchoCanceller3() override;
  EchoCanceller3(const EchoCanceller3&) = delete;
  EchoCanceller3& operator=(const EchoCanceller3&) = delete;

  // The defaults with faster coarse filters and a suppressor that opens more
  // slowly: stereo render makes the filters' task harder.
  static EchoCanceller3Config MultichannelDefaultConfig();

  void AnalyzeRenderFrame(AudioBuffer* render) override;
  void AnalyzeCaptureFrame(AudioBuffer* capture) override;
  void ProcessCaptureFrame(AudioBuffer* capture, bool level_change) override;
  void ProcessCaptureFrame(AudioBuffer* capture, AudioBuffer* linear_output,
                           bool level_change) override;
  EchoMetrics GetEchoMetrics() const override;
  void ReportAudioBufferDelay(int delay_ms) override;
  void SetCaptureOutputUsed(bool capture_output_used) override;
  bool AltersSignal() const override { return true; }

  // The record after the field-trial adjustment and the check.
  const EchoCanceller3Config& config() const { return config_; }
  const EchoCanceller3Config& active_config() const { return config_selector_.ActiveConfig(); }
  size_t num_processed_render_channels() const { return num_processed_render_channels_; }

 private:
  // Render thread: copies (and optionally high-passes) one frame and queues
  // it; a full queue drops it.
  class RenderFrameWriter {
   public:
    RenderFrameWriter(bool high_pass_echo_reference, size_t num_bands, size_t num_channels,
                      aec3_internal::RenderTransferQueue* queue);
    void PushFrame(const AudioBuffer& render);

   private:
    const size_t num_bands_;
    const size_t num_channels_;
    std::unique_ptr<HighPassFilter> high_pass_filter_;
    aec3_internal::BandFrames staging_frame_;
    aec3_internal::RenderTransferQueue* const queue_;
  };

  void ConfigureForRenderChannels();
  void DrainRenderQueue();
  void BufferRenderSubFrame(size_t sub_frame, bool downmix);
  void ProcessCaptureSubFrame(AudioBuffer* capture, AudioBuffer* linear_output, size_t sub_frame,
                              bool echo_path_gain_change);

  const BlockProcessorFactory block_processor_factory_;
  const EchoCanceller3Config config_;
  const int sample_rate_hz_;
  const size_t num_bands_;
  const size_t num_render_channels_;
  const size_t num_capture_channels_;
  size_t num_processed_render_channels_ = 1;
  EchoConfigSelector config_selector_;
  StereoContentDetector stereo_detector_;
  aec3_internal::BlockToFrameConverter capture_assembler_;
  std::unique_ptr<aec3_internal::BlockToFrameConverter> linear_output_assembler_;
  aec3_internal::FrameToBlockConverter capture_blocker_;
  std::unique_ptr<aec3_internal::FrameToBlockConverter> render_blocker_;
  aec3_internal::RenderTransferQueue render_queue_;
  std::unique_ptr<RenderFrameWriter> render_frame_writer_;
  std::unique_ptr<BlockProcessor> block_processor_;
  aec3_internal::BandFrames drained_render_frame_;
  bool capture_saturated_ = false;
  Aec3Block render_block_;
  Aec3Block capture_block_;
  std::unique_ptr<Aec3Block> linear_output_block_;
  // Where the linear output goes when the caller asked for none, so that
  // its assembler stays in step with the capture's.
  aec3_internal::BandFrames linear_output_scratch_;
  std::vector<std::vector<float*>> render_views_;
  std::vector<std::vector<float*>> capture_views_;
  std::vector<std::vector<float*>> linear_output_views_;
  // One delay line per capture channel; empty without a fixed delay.
  std::vector<aec3_internal::CaptureDelayLine> capture_delay_lines_;
  aec3_internal::CallJitterStatistics call_jitter_metrics_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_H_
