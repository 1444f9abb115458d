// vrtc::DefaultTemporalLayers: the frame-buffer controller of one ordinary
// VP8 stream with 1 to 4 temporal layers. A fixed, repeating pattern says for
// each frame which of the three reference buffers it reads and refreshes and
// which layer it belongs to; buffers whose refreshing frame was dropped are
// not referenced until refreshed again, so a receiver that drops upper layers
// still decodes the rest.
//
//   vrtc::DefaultTemporalLayers layers(/*number_of_temporal_layers=*/3);
//   layers.OnRatesUpdated(0, {250000, 100000}, 30);
//   vrtc::Vp8EncoderConfig config = layers.UpdateConfiguration(0);  // 250/350/350 kbps
//   vrtc::Vp8FrameConfig frame = layers.NextFrameConfig(0, rtp_timestamp);
//   ... encode ...
//   layers.OnEncodeDone(0, rtp_timestamp, size, is_key, qp, &codec_specific_info);
//
// Used from the encoder's queue only.
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_DEFAULT_TEMPORAL_LAYERS_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_DEFAULT_TEMPORAL_LAYERS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/optional.h"
#include "api/video/generic_frame_info.h"
#include "api/video_codecs/vp8_frame_buffer_controller.h"
#include "api/video_codecs/vp8_frame_config.h"

namespace vrtc {

class DefaultTemporalLayers final : public Vp8FrameBufferController {
 public:
  static constexpr int kMaxLayers = 4;

  // One frame position of a pattern: what it serves and how it uses buffers.
  struct DependencyInfo {
    DependencyInfo() = default;
    DependencyInfo(absl::string_view indication_pattern, const Vp8FrameConfig& frame_config);

    absl::InlinedVector<DecodeTargetIndication, 10> decode_target_indications;
    Vp8FrameConfig frame_config;
  };

  // `number_of_temporal_layers` below 1 counts as 1; above 4 is a caller
  // error (the factory clamps).
  explicit DefaultTemporalLayers(int number_of_temporal_layers);
  ~DefaultTemporalLayers() override;

  void SetQpLimits(size_t stream_index, int min_qp, int max_qp) override;
  size_t StreamCount() const override;
  bool SupportsEncoderFrameDropping(size_t stream_index) const override;
  void OnRatesUpdated(size_t stream_index, const std::vector<uint32_t>& bitrates_bps,
                      int framerate_fps) override;
  Vp8EncoderConfig UpdateConfiguration(size_t stream_index) override;
  Vp8FrameConfig NextFrameConfig(size_t stream_index, uint32_t rtp_timestamp) override;
  // A timestamp with no configured frame is logged and ignored.
  void OnEncodeDone(size_t stream_index, uint32_t rtp_timestamp, size_t size_bytes,
                    bool is_keyframe, int qp, CodecSpecificInfo* info) override;
  void OnFrameDropped(size_t stream_index, uint32_t rtp_timestamp) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const VideoEncoder::LossNotification& loss_notification) override;

  // The template structure sent on key frames for `num_layers` layers.
  static FrameDependencyStructure GetTemplateStructure(int num_layers);

 private:
  struct PendingFrame {
    bool expired = false;
    uint8_t updated_buffer_mask = 0;
    DependencyInfo dependency_info;
  };

  bool IsSyncFrame(const Vp8FrameConfig& config) const;
  void ValidateReferences(Vp8FrameConfig::BufferFlags* flags,
                          Vp8FrameConfig::Vp8BufferReference ref) const;
  void UpdateSearchOrder(Vp8FrameConfig* config);

  const size_t num_layers_;
  const std::vector<unsigned int> temporal_ids_;
  const std::vector<DependencyInfo> temporal_pattern_;
  // Buffers that only ever hold the last key frame.
  std::set<Vp8FrameConfig::Vp8BufferReference> kf_buffers_;
  uint8_t pattern_idx_ = 255;
  absl::optional<std::vector<uint32_t>> new_bitrates_bps_;
  std::map<uint32_t, PendingFrame> pending_frames_;
  std::map<Vp8FrameConfig::Vp8BufferReference, size_t> frames_since_buffer_refresh_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_DEFAULT_TEMPORAL_LAYERS_H_
