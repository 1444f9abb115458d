// vrtc::RTPVideoHeader: the RTP layer's per-frame (and per-packet) video
// header, handed from the video send path to the packetizers and from the
// depacketizers to the frame assembly.
//
//   vrtc::RTPVideoHeader header;
//   header.codec = vrtc::kVideoCodecVP8;
//   auto& vp8 = header.video_type_header.emplace<vrtc::RTPVideoHeaderVP8>();
//   vp8.InitRTPVideoHeaderVP8();
//   vp8.temporalIdx = 0;
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_VIDEO_HEADER_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_VIDEO_HEADER_H_

#include <stdint.h>

#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/optional.h"
#include "absl/types/variant.h"
#include "api/rtp_headers.h"
#include "api/video/color_space.h"
#include "api/video/generic_frame_info.h"
#include "api/video/video_codec_type.h"
#include "api/video/video_frame_type.h"
#include "api/video/video_rotation.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/video_coding/codecs/h264/include/h264_globals.h"
#include "modules/video_coding/codecs/h265/include/h265_globals.h"
#include "modules/video_coding/codecs/vp8/include/vp8_globals.h"
#include "modules/video_coding/codecs/vp9/include/vp9_globals.h"

namespace vrtc {

using RTPVideoTypeHeader = absl::variant<absl::monostate, RTPVideoHeaderVP8, RTPVideoHeaderVP9,
                                         RTPVideoHeaderH264, RTPVideoHeaderH265>;

struct RTPVideoHeader {
  // The frame dependencies of the generic frame descriptor.
  struct GenericDescriptorInfo {
    int64_t frame_id = 0;
    int spatial_index = 0;
    int temporal_index = 0;
    absl::InlinedVector<DecodeTargetIndication, 10> decode_target_indications;
    absl::InlinedVector<int64_t, 5> dependencies;
    absl::InlinedVector<int, 4> chain_diffs;
    absl::InlinedVector<int, 5> higher_spatial_layers;
    bool discardable = false;
  };

  absl::optional<GenericDescriptorInfo> generic;

  VideoFrameType frame_type = VideoFrameType::kEmptyFrame;
  uint16_t width = 0;
  uint16_t height = 0;
  VideoRotation rotation = kVideoRotation_0;
  VideoContentType content_type = VideoContentType::UNSPECIFIED;
  bool is_first_packet_in_frame = false;
  bool is_last_packet_in_frame = false;
  uint8_t simulcastIdx = 0;
  VideoCodecType codec = kVideoCodecGeneric;

  PlayoutDelay playout_delay;
  VideoSendTiming video_timing;
  FrameMarking frame_marking;
  absl::optional<ColorSpace> color_space;
  RTPVideoTypeHeader video_type_header;
  // The sender's PTP capture stamp of the packet, when it carried one; the
  // receive side passes it through to the assembled frame unchanged.
  absl::optional<PtpTimeStampInfo> ptp_time_stamp_info;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_VIDEO_HEADER_H_
