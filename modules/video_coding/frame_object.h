// The frames of the video receive path.
//
// vrtc::video_coding::EncodedFrame is an encoded frame with the identity and
// references the reference finder gives it; RtpFrameObject is the one the
// packet buffer assembles from the packets of a frame, keeping the first
// packet's video header and the arrival facts.
//
//   auto frame = std::make_unique<vrtc::video_coding::RtpFrameObject>(
//       first_seq, last_seq, marker, times_nacked, first_receive_ms, last_receive_ms,
//       rtp_timestamp, ntp_time_ms, timing, payload_type, codec, rotation, content_type,
//       first_packet_video_header, color_space, generic_descriptor, std::move(packet_infos),
//       std::move(bitstream));
//   frame->id.picture_id = 42;  // by the reference finder
#ifndef MODULES_VIDEO_CODING_FRAME_OBJECT_H_
#define MODULES_VIDEO_CODING_FRAME_OBJECT_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/rtp_headers.h"
#include "api/rtp_packet_infos.h"
#include "api/scoped_refptr.h"
#include "api/video/color_space.h"
#include "api/video/encoded_image.h"
#include "modules/rtp_rtcp/source/rtp_generic_frame_descriptor.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/encoded_frame.h"

namespace vrtc {
namespace video_coding {

// A frame's identity: the unwrapped picture id and its spatial layer.
struct VideoLayerFrameId {
  VideoLayerFrameId() = default;
  VideoLayerFrameId(int64_t picture_id, uint8_t spatial_layer)
      : picture_id(picture_id), spatial_layer(spatial_layer) {}

  bool operator==(const VideoLayerFrameId& other) const {
    return picture_id == other.picture_id && spatial_layer == other.spatial_layer;
  }
  bool operator!=(const VideoLayerFrameId& other) const { return !(*this == other); }
  bool operator<(const VideoLayerFrameId& other) const {
    if (picture_id == other.picture_id) return spatial_layer < other.spatial_layer;
    return picture_id < other.picture_id;
  }
  bool operator<=(const VideoLayerFrameId& other) const { return !(other < *this); }
  bool operator>(const VideoLayerFrameId& other) const { return other < *this; }
  bool operator>=(const VideoLayerFrameId& other) const { return !(*this < other); }

  int64_t picture_id = -1;
  uint8_t spatial_layer = 0;
};

class EncodedFrame : public VCMEncodedFrame {
 public:
  static constexpr size_t kMaxFrameReferences = 5;

  EncodedFrame();
  ~EncodedFrame() override;

  // When the last packet of the frame arrived, ms.
  virtual int64_t ReceivedTime() const = 0;
  // When the first packet of the frame arrived, ms.
  virtual int64_t FirstPacketReceivedTime() const = 0;
  virtual int64_t RenderTime() const = 0;
  // Whether some packet of the frame had to be asked for again.
  virtual bool delayed_by_retransmission() const;

  bool is_keyframe() const { return num_references == 0; }

  VideoLayerFrameId id;
  // Valid entries of `references`; 0 marks a key frame.
  size_t num_references = 0;
  int64_t references[kMaxFrameReferences] = {};
  bool inter_layer_predicted = false;
  bool is_last_spatial_layer = true;
  // The low 16 bits of the picture id, set before decoding; the decoded
  // picture carries it as its id.
  uint16_t frame_id = 0;
  // The sender's PTP capture stamp from the frame's video header, copied
  // when the reference finder hands the frame on.
  absl::optional<PtpTimeStampInfo> ptp_time_stamp_info;
};

class RtpFrameObject : public EncodedFrame {
 public:
  RtpFrameObject(uint16_t first_seq_num, uint16_t last_seq_num, bool marker_bit,
                 int times_nacked, int64_t first_packet_received_time,
                 int64_t last_packet_received_time, uint32_t rtp_timestamp,
                 int64_t ntp_time_ms, const VideoSendTiming& timing, uint8_t payload_type,
                 VideoCodecType codec, VideoRotation rotation, VideoContentType content_type,
                 const RTPVideoHeader& video_header,
                 const absl::optional<ColorSpace>& color_space,
                 const absl::optional<RtpGenericFrameDescriptor>& generic_descriptor,
                 RtpPacketInfos packet_infos,
                 rtc::scoped_refptr<EncodedImageBuffer> image_buffer);
  ~RtpFrameObject() override;

  uint16_t first_seq_num() const { return first_seq_num_; }
  uint16_t last_seq_num() const { return last_seq_num_; }
  int times_nacked() const { return times_nacked_; }
  VideoFrameType frame_type() const { return _frameType; }
  VideoCodecType codec_type() const { return codec_type_; }
  // The first packet's video header, copied whole (with the sender's
  // capture stamp when the packet carried one).
  const RTPVideoHeader& GetRtpVideoHeader() const { return rtp_video_header_; }
  const absl::optional<RtpGenericFrameDescriptor>& GetGenericFrameDescriptor() const {
    return rtp_generic_frame_descriptor_;
  }

  int64_t ReceivedTime() const override;
  int64_t FirstPacketReceivedTime() const override;
  int64_t RenderTime() const override;
  bool delayed_by_retransmission() const override;

 private:
  RTPVideoHeader rtp_video_header_;
  absl::optional<RtpGenericFrameDescriptor> rtp_generic_frame_descriptor_;
  VideoCodecType codec_type_;
  uint16_t first_seq_num_;
  uint16_t last_seq_num_;
  int64_t last_packet_received_time_;
  int64_t first_packet_received_time_;
  int times_nacked_;
};

}  // namespace video_coding
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_FRAME_OBJECT_H_
