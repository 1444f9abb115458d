// The base quantiser index (base_q_idx) of a VP9 frame, read from its
// uncompressed header without decoding the frame. Frames that only show an
// earlier frame (show_existing_frame) carry none.
//
//   int qp;
//   if (vrtc::vp9::GetQp(frame.data(), frame.size(), &qp)) image.qp = qp;  // 0..255
#ifndef COMMON_VIDEO_VP9_VP9_HEADER_PARSER_H_
#define COMMON_VIDEO_VP9_VP9_HEADER_PARSER_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace vp9 {

// base_q_idx of one frame (not a superframe); `qp` is written only on success.
bool GetQp(const uint8_t* buf, size_t length, int* qp);

}  // namespace vp9
}  // namespace vrtc

#endif  // COMMON_VIDEO_VP9_VP9_HEADER_PARSER_H_
