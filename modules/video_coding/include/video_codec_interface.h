// vrtc::CodecSpecificInfo: what an encoder reports with each encoded frame
// beyond the image itself (per-codec layering fields and the generic
// frame-dependency records), and what a received frame rebuilds from its RTP
// video header.
//
//   vrtc::CodecSpecificInfo info;            // generic, everything zero
//   info.codecType = vrtc::kVideoCodecVP8;
//   info.codecSpecific.VP8.temporalIdx = 1;
//   info.generic_frame_info = vrtc::GenericFrameInfoRecord();
//   callback->OnEncodedImage(image, &info, nullptr);
#ifndef MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
#define MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "absl/types/optional.h"
#include "api/video/generic_frame_info.h"
#include "api/video/video_codec_type.h"
#include "modules/video_coding/codecs/h264/include/h264_globals.h"
#include "modules/video_coding/codecs/vp9/include/vp9_globals.h"

namespace vrtc {

// The VP8 payload descriptor (RFC 7741) plus the encoder's buffer use.
struct CodecSpecificInfoVP8 {
  bool nonReference;
  uint8_t temporalIdx;  // 255: none
  bool layerSync;
  int8_t keyIdx;  // -1: none
  bool useExplicitDependencies;
  static constexpr size_t kBuffersCount = 3;
  size_t referencedBuffers[kBuffersCount];
  size_t referencedBuffersCount;
  size_t updatedBuffers[kBuffersCount];
  size_t updatedBuffersCount;
};

// The VP9 payload descriptor with its scalability structure and
// group-of-frames table.
struct CodecSpecificInfoVP9 {
  bool first_frame_in_picture;
  bool inter_pic_predicted;
  bool flexible_mode;
  bool ss_data_available;
  bool non_ref_for_inter_layer_pred;
  uint8_t temporal_idx;
  bool temporal_up_switch;
  bool inter_layer_predicted;
  uint8_t gof_idx;
  uint8_t num_spatial_layers;
  uint8_t first_active_layer;
  bool spatial_layer_resolution_present;
  uint16_t width[kMaxVp9NumberOfSpatialLayers];
  uint16_t height[kMaxVp9NumberOfSpatialLayers];
  GofInfoVP9 gof;
  uint8_t num_ref_pics;
  uint8_t p_diff[kMaxVp9RefPics];
  bool end_of_picture;
};

// Temporal index (255: none), then the two flags a received frame takes from
// the frame-marking extension.
struct CodecSpecificInfoH264 {
  H264PacketizationMode packetization_mode;
  uint8_t temporal_idx;
  bool base_layer_sync;
  bool idr_frame;
};

struct CodecSpecificInfoH265 {
  H264PacketizationMode packetization_mode;
};

// One area shared by the codec variants; codecType says which is valid.
union CodecSpecificInfoUnion {
  CodecSpecificInfoUnion() { memset(static_cast<void*>(this), 0, sizeof(*this)); }

  CodecSpecificInfoVP8 VP8;
  CodecSpecificInfoVP9 VP9;
  CodecSpecificInfoH264 H264;
  CodecSpecificInfoH265 H265;
};

struct CodecSpecificInfo {
  CodecSpecificInfo();
  CodecSpecificInfo(const CodecSpecificInfo&);
  CodecSpecificInfo& operator=(const CodecSpecificInfo&);
  ~CodecSpecificInfo();

  VideoCodecType codecType = kVideoCodecGeneric;
  CodecSpecificInfoUnion codecSpecific;
  absl::optional<GenericFrameInfoRecord> generic_frame_info;
  absl::optional<FrameDependencyStructure> template_structure;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
