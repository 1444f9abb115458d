/*
 * Resets a receive-side frame to fresh values and rebuilds its codec-specific information from RTP
 * video headers, one packet at a time. CopyCodecSpecific merges: the first header of a codec sets
 * defaults, and later headers overwrite only the fields they carry, so the result reflects every
 * header passed in. A header that lacks its codec-specific record, or names a codec not handled
 * here, leaves the type generic.
 */
#include "modules/video_coding/encoded_frame.h"

#include <algorithm>

namespace vrtc {

VCMEncodedFrame::VCMEncodedFrame() { timing_.flags = VideoTimingFlags::kInvalid; }
VCMEncodedFrame::VCMEncodedFrame(const VCMEncodedFrame&) = default;
VCMEncodedFrame& VCMEncodedFrame::operator=(const VCMEncodedFrame&) = default;
VCMEncodedFrame::~VCMEncodedFrame() = default;

void VCMEncodedFrame::Reset() {
  SetTimestamp(0);
  SetSpatialIndex(absl::nullopt);
  set_size(0);
  _encodedWidth = 0;
  _encodedHeight = 0;
  content_type_ = VideoContentType::UNSPECIFIED;
  _completeFrame = false;
  _frameType = VideoFrameType::kVideoFrameDelta;
  rotation_ = kVideoRotation_0;
  timing_.flags = VideoTimingFlags::kInvalid;
  _renderTimeMs = -1;
  _missingFrame = false;
  _rotation_set = false;
  _codecSpecificInfo.codecType = kVideoCodecGeneric;
  _codec = kVideoCodecGeneric;
}

void VCMEncodedFrame::CopyCodecSpecific(const RTPVideoHeader* header) {
  if (!header) return;
  CodecSpecificInfo& info = _codecSpecificInfo;
  switch (header->codec) {
    case kVideoCodecVP8: {
      const auto* vp8 = absl::get_if<RTPVideoHeaderVP8>(&header->video_type_header);
      if (!vp8) break;
      // The first packet is detected by type, so a frame that turned generic in between starts
      // over with defaults on its next VP8 header.
      if (info.codecType != kVideoCodecVP8) {
        // The first packet of this frame.
        info.codecType = kVideoCodecVP8;
        info.codecSpecific.VP8.temporalIdx = 0;
        info.codecSpecific.VP8.layerSync = false;
        info.codecSpecific.VP8.keyIdx = -1;
      }
      info.codecSpecific.VP8.nonReference = vp8->nonReference;
      // Layer sync goes with a temporal index, so the two are copied together; a header without an
      // index keeps the values from earlier packets.
      if (vp8->temporalIdx != kNoTemporalIdx) {
        info.codecSpecific.VP8.temporalIdx = vp8->temporalIdx;
        info.codecSpecific.VP8.layerSync = vp8->layerSync;
      }
      if (vp8->keyIdx != kNoKeyIdx) {
        info.codecSpecific.VP8.keyIdx = static_cast<int8_t>(vp8->keyIdx);
      }
      return;
    }
    case kVideoCodecVP9: {
      const auto* vp9 = absl::get_if<RTPVideoHeaderVP9>(&header->video_type_header);
      if (!vp9) break;
      CodecSpecificInfoVP9& out = info.codecSpecific.VP9;
      if (info.codecType != kVideoCodecVP9) {
        info.codecType = kVideoCodecVP9;
        out.temporal_idx = 0;
        out.temporal_up_switch = false;
        out.inter_layer_predicted = false;
        out.gof_idx = 0;
      }
      out.inter_pic_predicted = vp9->inter_pic_predicted;
      out.flexible_mode = vp9->flexible_mode;
      // Headers come from the network: never copy more differences than the
      // record holds.
      out.num_ref_pics = static_cast<uint8_t>(
          std::min<size_t>(vp9->num_ref_pics, kMaxVp9RefPics));
      // The loop runs to the clamped count, so 200 claimed references become kMaxVp9RefPics
      // copies.
      for (uint8_t r = 0; r < out.num_ref_pics; ++r) out.p_diff[r] = vp9->pid_diff[r];
      out.ss_data_available = vp9->ss_data_available;
      if (vp9->temporal_idx != kNoTemporalIdx) {
        out.temporal_idx = vp9->temporal_idx;
        out.temporal_up_switch = vp9->temporal_up_switch;
      }
      // Only a header that names its spatial layer updates the frame's spatial index and the
      // inter-layer flag.
      if (vp9->spatial_idx != kNoSpatialIdx) {
        out.inter_layer_predicted = vp9->inter_layer_predicted;
        SetSpatialIndex(vp9->spatial_idx);
      }
      // 0xFF means the count is not given, and the previous count stays.
      if (vp9->num_spatial_layers != 0xFF) {
        out.num_spatial_layers = static_cast<uint8_t>(vp9->num_spatial_layers);
      }
      if (vp9->ss_data_available) {
        out.num_spatial_layers = static_cast<uint8_t>(vp9->num_spatial_layers);
        out.spatial_layer_resolution_present = vp9->spatial_layer_resolution_present;
        if (vp9->spatial_layer_resolution_present) {
          // Widths and heights are copied for at most kMaxVp9NumberOfSpatialLayers layers,
          // whatever count the header claims.
          const size_t layers =
              std::min<size_t>(vp9->num_spatial_layers, kMaxVp9NumberOfSpatialLayers);
          for (size_t i = 0; i < layers; ++i) {
            out.width[i] = vp9->width[i];
            out.height[i] = vp9->height[i];
          }
        }
        out.gof.CopyGofInfoVP9(vp9->gof);
      }
      return;
    }
    case kVideoCodecH264: {
      info.codecType = kVideoCodecH264;
      // Every H.264 header resets the temporal index, while the base layer sync and IDR flags are
      // written only when frame marking carries a temporal id.
      info.codecSpecific.H264.temporal_idx = kNoTemporalIdx;
      if (header->frame_marking.temporal_id != kNoTemporalIdx) {
        info.codecSpecific.H264.temporal_idx = header->frame_marking.temporal_id;
        info.codecSpecific.H264.base_layer_sync = header->frame_marking.base_layer_sync;
        info.codecSpecific.H264.idr_frame = header->frame_marking.independent_frame;
      }
      return;
    }
    case kVideoCodecH265:
      info.codecType = kVideoCodecH265;
      return;
    default:
      break;
  }
  // Unknown codecs, and VP8 or VP9 headers without their record, end here as generic, and the
  // codec-specific union keeps whatever it held.
  info.codecType = kVideoCodecGeneric;
}

}  // namespace vrtc
