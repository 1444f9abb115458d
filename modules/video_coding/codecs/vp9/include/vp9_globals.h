// The VP9 payload descriptor fields the RTP layer carries per frame,
// including the scalability structure (per-layer resolutions) and the
// group-of-frames table.
//
//   vrtc::RTPVideoHeaderVP9 vp9;
//   vp9.InitRTPVideoHeaderVP9();
//   vp9.ss_data_available = true;
//   vp9.num_spatial_layers = 2;
//   vp9.gof.SetGofInfoVP9(vrtc::kTemporalStructureMode1);
#ifndef MODULES_VIDEO_CODING_CODECS_VP9_INCLUDE_VP9_GLOBALS_H_
#define MODULES_VIDEO_CODING_CODECS_VP9_INCLUDE_VP9_GLOBALS_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/video_coding/codecs/vp8/include/vp8_globals.h"

namespace vrtc {

constexpr int16_t kMaxOneBytePictureId = 0x7F;
constexpr int16_t kMaxTwoBytePictureId = 0x7FFF;
constexpr uint8_t kNoSpatialIdx = 0xFF;
constexpr uint8_t kNoGofIdx = 0xFF;
constexpr uint8_t kNumVp9Buffers = 8;
constexpr size_t kMaxVp9RefPics = 3;
constexpr size_t kMaxVp9FramesInGof = 0xFF;  // 8 bits
constexpr size_t kMaxVp9NumberOfSpatialLayers = 8;

enum TemporalStructureMode {
  kTemporalStructureMode1,  // 1 temporal layer: 0...
  kTemporalStructureMode2,  // 2 temporal layers: 0-1-0-1...
};

// The group-of-frames table: per frame its temporal layer, up-switch flag and
// references as picture-id differences.
struct GofInfoVP9 {
  void SetGofInfoVP9(TemporalStructureMode tm) {
    switch (tm) {
      case kTemporalStructureMode1:
        num_frames_in_gof = 1;
        temporal_idx[0] = 0;
        temporal_up_switch[0] = false;
        num_ref_pics[0] = 1;
        pid_diff[0][0] = 1;
        break;
      case kTemporalStructureMode2:
        num_frames_in_gof = 2;
        temporal_idx[0] = 0;
        temporal_up_switch[0] = false;
        num_ref_pics[0] = 1;
        pid_diff[0][0] = 2;
        temporal_idx[1] = 1;
        temporal_up_switch[1] = true;
        num_ref_pics[1] = 1;
        pid_diff[1][0] = 1;
        break;
    }
  }

  void CopyGofInfoVP9(const GofInfoVP9& src) {
    num_frames_in_gof = src.num_frames_in_gof;
    for (size_t i = 0; i < num_frames_in_gof && i < kMaxVp9FramesInGof; ++i) {
      temporal_idx[i] = src.temporal_idx[i];
      temporal_up_switch[i] = src.temporal_up_switch[i];
      num_ref_pics[i] = src.num_ref_pics[i];
      for (uint8_t r = 0; r < num_ref_pics[i] && r < kMaxVp9RefPics; ++r) {
        pid_diff[i][r] = src.pid_diff[i][r];
      }
    }
  }

  size_t num_frames_in_gof = 0;
  uint8_t temporal_idx[kMaxVp9FramesInGof] = {};
  bool temporal_up_switch[kMaxVp9FramesInGof] = {};
  uint8_t num_ref_pics[kMaxVp9FramesInGof] = {};
  uint8_t pid_diff[kMaxVp9FramesInGof][kMaxVp9RefPics] = {};
  uint16_t pid_start = 0;
};

struct RTPVideoHeaderVP9 {
  void InitRTPVideoHeaderVP9() {
    *this = RTPVideoHeaderVP9();
  }

  bool inter_pic_predicted = false;  // this frame references earlier pictures
  bool flexible_mode = false;        // references signalled per frame
  bool beginning_of_frame = false;
  bool end_of_frame = false;
  bool ss_data_available = false;    // a scalability structure follows
  bool non_ref_for_inter_layer_pred = false;
  int16_t picture_id = kNoPictureId;
  int16_t max_picture_id = kMaxTwoBytePictureId;
  int16_t tl0_pic_idx = kNoTl0PicIdx;
  uint8_t temporal_idx = kNoTemporalIdx;
  uint8_t spatial_idx = kNoSpatialIdx;
  bool temporal_up_switch = false;
  bool inter_layer_predicted = false;
  uint8_t gof_idx = kNoGofIdx;

  // Flexible mode: up to three references as picture-id differences.
  uint8_t num_ref_pics = 0;
  uint8_t pid_diff[kMaxVp9RefPics] = {};
  int16_t ref_picture_id[kMaxVp9RefPics] = {};

  // The scalability structure.
  size_t num_spatial_layers = 0;
  bool spatial_layer_resolution_present = false;
  uint16_t width[kMaxVp9NumberOfSpatialLayers] = {};
  uint16_t height[kMaxVp9NumberOfSpatialLayers] = {};
  GofInfoVP9 gof;

  bool end_of_picture = true;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP9_INCLUDE_VP9_GLOBALS_H_
