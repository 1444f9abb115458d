// The third-generation echo canceller behind vrtc::EchoControl. It moves
// render chunks from the render thread to the capture thread, cuts the
// 160-sample band frames of both directions into 64-sample blocks for the
// block processor and writes the processed capture blocks back; it also
// detects microphone saturation, can delay the capture by a fixed amount and
// high-passes the render.
//
//   vrtc::EchoCanceller3 aec(vrtc::Aec3Settings(), 48000, /*render=*/1, /*capture=*/1);
//   aec.BufferRenderAudio(&render);          // render thread, split bands
//   aec.InspectCapture(&capture);            // capture thread, full band
//   aec.RemoveEcho(&capture, false);         // capture thread, split bands
//
// BufferRenderAudio runs on the render thread; every other call, including
// GetEchoMetrics and SetAudioBufferDelayMs, must run on the capture thread.
// The render queue is the only state the two threads share.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/block_processor.h"
#include "modules/audio_processing/aec3/internal/echo_canceller3_parts.h"
#include "modules/audio_processing/high_pass_filter.h"
#include "modules/audio_processing/include/echo_control.h"

namespace vrtc {

class EchoCanceller3 : public EchoControl {
 public:
  // The rate must be 16000, 32000 or 48000 Hz.
  EchoCanceller3(const Aec3Settings& settings, int sample_rate_hz, size_t num_render_channels,
                 size_t num_capture_channels);
  // With a given block processor (the settings are used as given).
  EchoCanceller3(const Aec3Settings& settings, int sample_rate_hz, size_t num_render_channels,
                 size_t num_capture_channels, std::unique_ptr<BlockProcessor> block_processor);
  ~EchoCanceller3() override;
  EchoCanceller3(const EchoCanceller3&) = delete;
  EchoCanceller3& operator=(const EchoCanceller3&) = delete;

  void BufferRenderAudio(AudioBuffer* render) override;
  void InspectCapture(AudioBuffer* capture) override;
  void RemoveEcho(AudioBuffer* capture, bool level_change) override;
  Metrics GetEchoMetrics() const override;
  void SetAudioBufferDelayMs(int delay_ms) override;
  bool IsActive() const override { return true; }

  bool saturated_capture() const { return saturated_capture_; }
  const aec3_internal::CallJitterStatistics& jitter_statistics() const { return jitter_; }

 private:
  // Render side: copies and high-passes one chunk and queues it.
  class RenderQueueWriter {
   public:
    RenderQueueWriter(size_t num_bands, size_t num_channels,
                      aec3_internal::RenderTransferQueue* queue);
    void Insert(const AudioBuffer& render);

   private:
    const size_t num_bands_;
    const size_t num_channels_;
    HighPassFilter high_pass_;
    aec3_internal::BandFrames item_;
    aec3_internal::RenderTransferQueue* const queue_;
  };

  void EmptyRenderQueue();
  void ProcessCaptureSubFrame(AudioBuffer* capture, size_t sub_frame, bool level_change);

  std::unique_ptr<RenderQueueWriter> render_writer_;
  const Aec3Settings settings_;
  const size_t num_bands_;
  const size_t num_render_channels_;
  const size_t num_capture_channels_;
  aec3_internal::BlockToFrameConverter output_converter_;
  aec3_internal::FrameToBlockConverter capture_converter_;
  aec3_internal::FrameToBlockConverter render_converter_;
  aec3_internal::RenderTransferQueue render_queue_;
  std::unique_ptr<BlockProcessor> block_processor_;
  aec3_internal::BandFrames render_chunk_;
  bool saturated_capture_ = false;
  Aec3Block render_block_;
  Aec3Block capture_block_;
  std::vector<std::vector<float*>> render_views_;
  std::vector<std::vector<float*>> capture_views_;
  aec3_internal::CaptureDelayLine delay_line_;
  aec3_internal::CallJitterStatistics jitter_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_H_
