/*
 * Builds the receive-side frame from the packets assembled for it. The constructor copies the
 * arrival, RTP and header facts into the encoded image's fields and takes the bitstream buffer. It
 * also picks the encoded size and turns the sender's timing deltas into absolute times. The
 * accessors return the stored times, and a frame counts as delayed by retransmission when any
 * packet was nacked.
 */
#include "modules/video_coding/frame_object.h"

#include <utility>

namespace vrtc {
namespace video_coding {

EncodedFrame::EncodedFrame() = default;
EncodedFrame::~EncodedFrame() = default;

// The base frame keeps no nack count, so it reports false; RtpFrameObject overrides this.
bool EncodedFrame::delayed_by_retransmission() const { return false; }

RtpFrameObject::RtpFrameObject(
    uint16_t first_seq_num, uint16_t last_seq_num, bool marker_bit, int times_nacked,
    int64_t first_packet_received_time, int64_t last_packet_received_time,
    uint32_t rtp_timestamp, int64_t ntp_time_ms, const VideoSendTiming& timing,
    uint8_t payload_type, VideoCodecType codec, VideoRotation rotation,
    VideoContentType content_type, const RTPVideoHeader& video_header,
    const absl::optional<ColorSpace>& color_space,
    const absl::optional<RtpGenericFrameDescriptor>& generic_descriptor,
    RtpPacketInfos packet_infos, rtc::scoped_refptr<EncodedImageBuffer> image_buffer)
    : rtp_video_header_(video_header),
      rtp_generic_frame_descriptor_(generic_descriptor),
      codec_type_(codec),
      first_seq_num_(first_seq_num),
      last_seq_num_(last_seq_num),
      last_packet_received_time_(last_packet_received_time),
      first_packet_received_time_(first_packet_received_time),
      times_nacked_(times_nacked) {
  _codec = codec;
  _payloadType = payload_type;
  ntp_time_ms_ = ntp_time_ms;
  SetTimestamp(rtp_timestamp);
  rotation_ = rotation;
  content_type_ = content_type;
  // Any nack marks the frame retransmitted: times_nacked of 1 or more gives true, 0 gives false.
  _retransmitted = times_nacked > 0;
  _firstPacketReceiveTimeMs = first_packet_received_time;
  _lastPacketReceiveTimeMs = last_packet_received_time;
  SetPacketInfos(std::move(packet_infos));

  // The frame is built from all of its packets, so it is marked complete; its type and playout
  // delay come from the first packet's header.
  _completeFrame = true;
  _frameType = rtp_video_header_.frame_type;
  playout_delay_ = rtp_video_header_.playout_delay;

  SetEncodedData(std::move(image_buffer));

  // The video header knows the size of key frames; the generic descriptor
  // may carry it for any frame.
  if (rtp_video_header_.width != 0 && rtp_video_header_.height != 0) {
    _encodedWidth = rtp_video_header_.width;
    _encodedHeight = rtp_video_header_.height;
  } else if (rtp_generic_frame_descriptor_ && rtp_generic_frame_descriptor_->Width() >= 1 &&
             rtp_generic_frame_descriptor_->Height() >= 1) {
    _encodedWidth = rtp_generic_frame_descriptor_->Width();
    _encodedHeight = rtp_generic_frame_descriptor_->Height();
  } else {
    _encodedWidth = 0;
    _encodedHeight = 0;
  }

  if (color_space) SetColorSpace(color_space);

  // The sender's timing offsets are relative to its capture time.
  if (timing.flags != VideoTimingFlags::kInvalid) {
    timing_.encode_start_ms = ntp_time_ms + timing.encode_start_delta_ms;
    timing_.encode_finish_ms = ntp_time_ms + timing.encode_finish_delta_ms;
    timing_.packetization_finish_ms = ntp_time_ms + timing.packetization_finish_delta_ms;
    timing_.pacer_exit_ms = ntp_time_ms + timing.pacer_exit_delta_ms;
    timing_.network_timestamp_ms = ntp_time_ms + timing.network_timestamp_delta_ms;
    timing_.network2_timestamp_ms = ntp_time_ms + timing.network2_timestamp_delta_ms;
  }
  // The flags and the receive times are stored even when the timing is invalid.
  timing_.flags = timing.flags;
  timing_.receive_start_ms = first_packet_received_time;
  timing_.receive_finish_ms = last_packet_received_time;

  // A false marker keeps the frame buffer waiting for a higher spatial layer of the same picture,
  // as the superframe test shows.
  is_last_spatial_layer = marker_bit;
}

RtpFrameObject::~RtpFrameObject() = default;

int64_t RtpFrameObject::ReceivedTime() const { return last_packet_received_time_; }
int64_t RtpFrameObject::FirstPacketReceivedTime() const { return first_packet_received_time_; }
int64_t RtpFrameObject::RenderTime() const { return _renderTimeMs; }
// Follows the same rule as the constructor's retransmitted flag: any nack counts.
bool RtpFrameObject::delayed_by_retransmission() const { return times_nacked_ > 0; }

}  // namespace video_coding
}  // namespace vrtc
