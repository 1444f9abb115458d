// vrtc::Vp8TemporalLayers: one vrtc::Vp8FrameBufferController per simulcast
// stream behind a single controller, so a simulcast VP8 encoder talks to one
// object. Each per-stream call goes to that stream's controller as its stream
// 0; updates that concern all streams go to every controller in order.
//
//   std::vector<std::unique_ptr<vrtc::Vp8FrameBufferController>> per_stream;
//   per_stream.push_back(MakeTemporalLayers(/*layers=*/3));
//   per_stream.push_back(MakeScreenshareLayers());
//   vrtc::Vp8TemporalLayers layers(std::move(per_stream), fec_override);
//   vrtc::Vp8FrameConfig config = layers.NextFrameConfig(/*stream_index=*/1, ts);
#ifndef API_VIDEO_CODECS_VP8_TEMPORAL_LAYERS_H_
#define API_VIDEO_CODECS_VP8_TEMPORAL_LAYERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/fec_controller_override.h"
#include "api/video_codecs/vp8_frame_buffer_controller.h"

namespace vrtc {

class Vp8TemporalLayers final : public Vp8FrameBufferController {
 public:
  // Takes ownership of the controllers. When `fec_controller_override` is
  // given it is told at once that FEC is allowed.
  Vp8TemporalLayers(std::vector<std::unique_ptr<Vp8FrameBufferController>>&& controllers,
                    FecControllerOverride* fec_controller_override);
  ~Vp8TemporalLayers() override;

  // A stream index without a controller is a fatal check.
  void SetQpLimits(size_t stream_index, int min_qp, int max_qp) override;
  size_t StreamCount() const override;
  bool SupportsEncoderFrameDropping(size_t stream_index) const override;
  void OnRatesUpdated(size_t stream_index, const std::vector<uint32_t>& bitrates_bps,
                      int framerate_fps) override;
  Vp8EncoderConfig UpdateConfiguration(size_t stream_index) override;
  Vp8FrameConfig NextFrameConfig(size_t stream_index, uint32_t rtp_timestamp) override;
  void OnEncodeDone(size_t stream_index, uint32_t rtp_timestamp, size_t size_bytes,
                    bool is_keyframe, int qp, CodecSpecificInfo* info) override;
  void OnFrameDropped(size_t stream_index, uint32_t rtp_timestamp) override;

  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const VideoEncoder::LossNotification& loss_notification) override;

 private:
  Vp8FrameBufferController& ControllerOf(size_t stream_index) const;

  std::vector<std::unique_ptr<Vp8FrameBufferController>> controllers_;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VP8_TEMPORAL_LAYERS_H_
