// The base quantiser index (QP) of a VP8 frame, read from its frame header
// without decoding the frame.
//
//   int qp;
//   if (vrtc::vp8::GetQp(frame.data(), frame.size(), &qp)) image.qp = qp;  // 0..127
#ifndef COMMON_VIDEO_VP8_VP8_HEADER_PARSER_H_
#define COMMON_VIDEO_VP8_VP8_HEADER_PARSER_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace vp8 {

// y_ac_qi of the frame; false (with a warning) when the header cannot be
// read as far. `qp` is written only on success.
bool GetQp(const uint8_t* buf, size_t length, int* qp);

}  // namespace vp8
}  // namespace vrtc

#endif  // COMMON_VIDEO_VP8_VP8_HEADER_PARSER_H_
