// The flat record of a received RTP header and its parsed header extensions.
//
// The RTP packet code fills one from a received packet; receive paths hand it
// on to jitter buffers, bandwidth estimators and statistics, and
// vrtc::RtpPacketInfo keeps the parts a frame needs to remember.
//
//   vrtc::ParsedRtpHeader header;   // everything zero, no extension present
//   header.ssrc = 0x1234;
//   header.extension.has_audio_level = true;
//   header.extension.audio_level = 30;
//   vrtc::RtpPacketInfo info(header, /*receive_time_ms=*/now_ms);
#ifndef API_RTP_HEADERS_H_
#define API_RTP_HEADERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "api/video/color_space.h"

namespace vrtc {

// The RTP header carries at most 15 contributing sources.
constexpr size_t kRtpCsrcSize = 15;

// Absolute capture time: the Q32.32 NTP time at which the first sample was
// captured, and the sender's estimate of its capture clock's offset.
struct AbsoluteCaptureTime {
  uint64_t absolute_capture_timestamp = 0;
  absl::optional<int64_t> estimated_capture_clock_offset;

  bool operator==(const AbsoluteCaptureTime& o) const {
    return absolute_capture_timestamp == o.absolute_capture_timestamp &&
           estimated_capture_clock_offset == o.estimated_capture_clock_offset;
  }
  bool operator!=(const AbsoluteCaptureTime& o) const { return !(*this == o); }
};

// The feedback request of the version-02 transport-wide sequence number.
struct FeedbackRequest {
  bool include_timestamps = false;
  int sequence_count = 0;  // 15 bits on the wire
};

// Six millisecond deltas from the capture time and a flags byte.
struct VideoSendTiming {
  uint16_t encode_start_delta_ms = 0;
  uint16_t encode_finish_delta_ms = 0;
  uint16_t packetization_finish_delta_ms = 0;
  uint16_t pacer_exit_delta_ms = 0;
  uint16_t network_timestamp_delta_ms = 0;
  uint16_t network2_timestamp_delta_ms = 0;
  uint8_t flags = 0;
};

struct FrameMarking {
  bool start_of_frame = false;
  bool end_of_frame = false;
  bool independent_frame = false;
  bool discardable_frame = false;
  bool base_layer_sync = false;
  uint8_t temporal_id = 255;  // 255: no temporal id
  uint8_t layer_id = 0;
  uint8_t tl0_pic_idx = 0;
};

// Minimum and maximum playout delay in ms; -1 means "not given".
struct PlayoutDelay {
  int min_ms = -1;
  int max_ms = -1;
};

// One group per header extension the parser knows; a present flag stays false
// until the extension was found in the packet.
struct ParsedRtpHeaderExtension {
  bool has_transmission_time_offset = false;
  int32_t transmission_time_offset = 0;

  bool has_absolute_send_time = false;
  uint32_t absolute_send_time = 0;

  absl::optional<AbsoluteCaptureTime> absolute_capture_time;

  bool has_transport_sequence_number = false;
  uint16_t transport_sequence_number = 0;
  // Only the version-02 extension carries it.
  absl::optional<FeedbackRequest> feedback_request;

  bool has_audio_level = false;
  bool voice_activity = false;
  uint8_t audio_level = 0;  // 0..127, -dBov

  bool has_video_rotation = false;
  int32_t video_rotation = 0;  // 0, 90, 180 or 270

  bool has_video_content_type = false;
  uint8_t video_content_type = 0;

  // Meaningful only while has_video_timing is set; zero otherwise so that
  // copying a fresh record never reads indeterminate bytes.
  bool has_video_timing = false;
  VideoSendTiming video_timing;

  bool has_frame_marking = false;
  FrameMarking frame_marking;

  PlayoutDelay playout_delay;

  std::string stream_id;
  std::string repaired_stream_id;
  std::string mid;

  absl::optional<ColorSpace> color_space;
};

struct ParsedRtpHeader {
  bool marker_bit = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t num_csrcs = 0;
  uint32_t arr_of_csrcs[kRtpCsrcSize] = {};
  size_t padding_length = 0;
  size_t header_length = 0;
  int payload_type_frequency = 0;
  ParsedRtpHeaderExtension extension;
};

}  // namespace vrtc

#endif  // API_RTP_HEADERS_H_
