// Assembled frames (as the packet buffer would hand them on) for the tests,
// fuzz targets and benchmarks of the reference finder and the frame buffer.
//
//   test::FrameSpec spec;
//   spec.first_seq = spec.last_seq = 10;
//   spec.key = true;
//   spec.codec = vrtc::kVideoCodecVP8;
//   spec.video_header.video_type_header = vp8_header;
//   std::unique_ptr<vrtc::video_coding::RtpFrameObject> frame = test::MakeFrame(spec);
//
//   // A frame for the frame buffer, identity and references already set:
//   auto frame = test::MakeFrameWithIds(/*picture_id=*/3, /*spatial_layer=*/0, {1, 2});
#ifndef MODULES_VIDEO_CODING_TEST_FRAME_MAKER_H_
#define MODULES_VIDEO_CODING_TEST_FRAME_MAKER_H_

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "absl/types/optional.h"
#include "modules/video_coding/frame_object.h"

namespace test {

struct FrameSpec {
  uint16_t first_seq = 0;
  uint16_t last_seq = 0;
  bool key = false;
  vrtc::VideoCodecType codec = vrtc::kVideoCodecGeneric;
  uint32_t timestamp = 0;
  uint8_t payload_type = 96;
  int times_nacked = 0;
  int64_t receive_ms = 0;
  int64_t ntp_time_ms = 0;
  size_t size = 10;
  uint8_t fill = 0;
  // frame_type and codec are set from the fields above.
  vrtc::RTPVideoHeader video_header;
  absl::optional<vrtc::RtpGenericFrameDescriptor> descriptor;
};

inline std::unique_ptr<vrtc::video_coding::RtpFrameObject> MakeFrame(const FrameSpec& spec) {
  vrtc::RTPVideoHeader header = spec.video_header;
  header.frame_type =
      spec.key ? vrtc::VideoFrameType::kVideoFrameKey : vrtc::VideoFrameType::kVideoFrameDelta;
  header.codec = spec.codec;
  auto buffer = vrtc::EncodedImageBuffer::Create(spec.size);
  for (size_t i = 0; i < spec.size; ++i) buffer->data()[i] = spec.fill;
  return std::make_unique<vrtc::video_coding::RtpFrameObject>(
      spec.first_seq, spec.last_seq, /*marker_bit=*/true, spec.times_nacked, spec.receive_ms,
      spec.receive_ms, spec.timestamp, spec.ntp_time_ms, header.video_timing, spec.payload_type,
      spec.codec, header.rotation, header.content_type, header, header.color_space,
      spec.descriptor, vrtc::RtpPacketInfos(), std::move(buffer));
}

// A frame as the reference finder hands it to the frame buffer.
struct IdFrameSpec {
  int64_t picture_id = 0;
  uint8_t spatial_layer = 0;
  std::initializer_list<int64_t> references = {};
  uint32_t timestamp = 0;
  bool inter_layer_predicted = false;
  bool last_spatial_layer = true;
  int times_nacked = 0;
  int64_t receive_ms = 0;
  size_t size = 10;
  uint8_t fill = 0;
};

inline std::unique_ptr<vrtc::video_coding::RtpFrameObject> MakeFrameWithIds(
    const IdFrameSpec& spec) {
  FrameSpec frame_spec;
  frame_spec.key = spec.references.size() == 0;
  frame_spec.timestamp = spec.timestamp;
  frame_spec.times_nacked = spec.times_nacked;
  frame_spec.receive_ms = spec.receive_ms;
  frame_spec.size = spec.size;
  frame_spec.fill = spec.fill;
  auto frame = MakeFrame(frame_spec);
  frame->id = vrtc::video_coding::VideoLayerFrameId(spec.picture_id, spec.spatial_layer);
  frame->SetSpatialIndex(spec.spatial_layer);
  frame->num_references = 0;
  for (int64_t reference : spec.references)
    if (frame->num_references < vrtc::video_coding::EncodedFrame::kMaxFrameReferences)
      frame->references[frame->num_references++] = reference;
  frame->inter_layer_predicted = spec.inter_layer_predicted;
  frame->is_last_spatial_layer = spec.last_spatial_layer;
  return frame;
}

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_FRAME_MAKER_H_
