// Per-RTP-stream numbering of a video sender and the RTPVideoHeader of each
// encoded frame: codec header fields from the encoder's CodecSpecificInfo,
// frame properties from the EncodedImage, a 15-bit picture id and an 8-bit
// TL0 picture index that run on across encoder restarts, and (with the
// "VRTC-GenericDescriptor" trial) the generic frame descriptor.
//
//   vrtc::RtpPayloadParams params(ssrc, saved_state ? &*saved_state : nullptr);
//   vrtc::RTPVideoHeader header =
//       params.GetRtpVideoHeader(image, &codec_specific_info, shared_frame_id);
//   ...
//   saved_state = params.state();  // handed to the next object for this SSRC
//
// One object per SSRC, used from the encoder's task queue only.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_PARAMS_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_PARAMS_H_

#include <stdint.h>

#include <array>

#include "absl/types/optional.h"
#include "api/video/encoded_image.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace vrtc {

// What the video sender keeps per SSRC when it re-creates its payload
// parameters.
struct RtpPayloadState {
  int16_t picture_id = -1;
  uint8_t tl0_pic_idx = 0;
  int64_t shared_frame_id = 0;
};

class RtpPayloadParams final {
 public:
  // Without a state the numbering starts at random values.
  RtpPayloadParams(uint32_t ssrc, const RtpPayloadState* state);
  RtpPayloadParams(const RtpPayloadParams&) = default;
  RtpPayloadParams& operator=(const RtpPayloadParams&) = default;
  ~RtpPayloadParams();

  // Advances the numbering; `codec_specific_info` may be null.
  RTPVideoHeader GetRtpVideoHeader(const EncodedImage& image,
                                   const CodecSpecificInfo* codec_specific_info,
                                   int64_t shared_frame_id);

  uint32_t ssrc() const { return ssrc_; }
  RtpPayloadState state() const { return state_; }

 private:
  // The generic descriptor's limits: 8 spatial x 8 temporal layers.
  static constexpr int kMaxSpatialLayers = 8;
  static constexpr int kMaxTemporalLayers = 8;
  static constexpr size_t kVp8Buffers = CodecSpecificInfoVP8::kBuffersCount;

  void SetCodecSpecific(RTPVideoHeader* rtp_video_header, bool first_frame_in_picture);
  void SetGeneric(const CodecSpecificInfo* codec_specific_info, int64_t frame_id,
                  bool is_keyframe, RTPVideoHeader* rtp_video_header);
  void GenericToGeneric(int64_t shared_frame_id, bool is_keyframe,
                        RTPVideoHeader* rtp_video_header);
  void Vp8ToGeneric(const CodecSpecificInfoVP8& vp8_info, int64_t shared_frame_id,
                    bool is_keyframe, RTPVideoHeader* rtp_video_header);
  void H264ToGeneric(const CodecSpecificInfoH264& h264_info, int64_t shared_frame_id,
                     bool is_keyframe, RTPVideoHeader* rtp_video_header);
  // Dependencies from the per-temporal-layer table (row 0), then the frame
  // becomes the last one of its layer.
  void SetDependenciesByTemporalLayer(int64_t shared_frame_id, bool is_keyframe, int temporal,
                                      bool layer_sync, RTPVideoHeader::GenericDescriptorInfo* generic);
  void SetDependenciesVp8Explicit(const CodecSpecificInfoVP8& vp8_info, int64_t shared_frame_id,
                                  bool is_keyframe, RTPVideoHeader::GenericDescriptorInfo* generic);

  std::array<std::array<int64_t, kMaxTemporalLayers>, kMaxSpatialLayers> last_shared_frame_id_;
  std::array<int64_t, kVp8Buffers> buffer_id_to_frame_id_;
  // Whether the last VP8 frame used the encoder's explicit buffer
  // dependencies; a switch of scheme invalidates the other scheme's table.
  absl::optional<bool> vp8_explicit_dependencies_used_;
  uint32_t ssrc_;
  RtpPayloadState state_;
  bool generic_picture_id_experiment_;
  bool generic_descriptor_experiment_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_PARAMS_H_
