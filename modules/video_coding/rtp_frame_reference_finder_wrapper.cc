/*
 * Sends the finder's sequence-number and H.264 paths through this object's own group map, whose
 * keys are sequence numbers unwrapped by key_unwrapper_ and narrowed to int32_t; frames with a
 * picture id take the base picture-id path and leave the map untouched.
 */
#include "modules/video_coding/rtp_frame_reference_finder_wrapper.h"

namespace vrtc {
namespace video_coding {

RtpFrameReferenceFinderWraper::RtpFrameReferenceFinderWraper(
    OnCompleteFrameCallback* frame_callback)
    : RtpFrameReferenceFinder(frame_callback, /*picture_id_offset=*/0) {}

RtpFrameReferenceFinderWraper::~RtpFrameReferenceFinderWraper() = default;

void RtpFrameReferenceFinderWraper::UpdateLastWithPadding(uint16_t seq_num) {
  // Padding goes through the same unwrapper as frames, so padding and frame keys share one key
  // space in unwrapped_gop_.
  UpdateGroupWithPadding(&unwrapped_gop_, static_cast<int32_t>(key_unwrapper_.Unwrap(seq_num)));
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinderWraper::ManageFrameByIdOrSequence(
    RtpFrameObject* frame, int picture_id) {
  // Only -1 means there is no picture id; any other value, negative ones included, takes the
  // picture-id path.
  if (picture_id != -1) return ManageFrameByPictureId(frame, picture_id);
  // A frame is keyed by its last sequence number.
  const int32_t key = static_cast<int32_t>(key_unwrapper_.Unwrap(frame->last_seq_num()));
  return ManageFrameBySequence(frame, &unwrapped_gop_, key, /*report_drops=*/false);
}

// The H.264 hooks hand over the same map, so H.264 frames and padding are grouped alongside the
// sequence-number path's groups.
RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinderWraper::ManageFrameH264(
    RtpFrameObject* frame) {
  return ManageFrameH264With(frame, &unwrapped_gop_);
}

void RtpFrameReferenceFinderWraper::UpdateLastWithPaddingH264() {
  UpdateLastWithPaddingH264With(&unwrapped_gop_);
}

void RtpFrameReferenceFinderWraper::UpdateH264State(RtpFrameObject* frame, int64_t unwrapped_tl0,
                                                    uint8_t temporal_idx) {
  UpdateH264StateWith(frame, &unwrapped_gop_, unwrapped_tl0, temporal_idx);
}

}  // namespace video_coding
}  // namespace vrtc
