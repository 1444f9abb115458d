// What the codec wrappers ask of a bitstream parser: feed it every encoded
// or decoded frame, then read the QP of the frame's last slice.
//
//   vrtc::H264BitstreamParser parser;
//   parser.ParseBitstream(frame.data(), frame.size());
//   absl::optional<int> qp = parser.GetLastSliceQp();
#ifndef COMMON_VIDEO_BITSTREAM_PARSER_H_
#define COMMON_VIDEO_BITSTREAM_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

class BitstreamParser {
 public:
  virtual ~BitstreamParser() = default;

  // Follows the stream through every NAL unit of `bitstream` (Annex B).
  virtual void ParseBitstream(const uint8_t* bitstream, size_t length) = 0;

  // The QP of the last slice read, when it could be read and is in range.
  virtual absl::optional<int32_t> GetLastSliceQp() const = 0;

  // The same for callers that keep the QP in an out value; `qp` is written
  // only when the result is true.
  bool GetLastSliceQp(int* qp) const {
    const absl::optional<int32_t> last = GetLastSliceQp();
    if (!last) return false;
    *qp = *last;
    return true;
  }
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_BITSTREAM_PARSER_H_
