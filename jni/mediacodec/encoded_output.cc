/*
 * Splits one encoder output buffer into fragments and reads its QP, by codec. VP8 and VP9 give one
 * fragment over the whole buffer. H.264 first feeds the caller's parser, which keeps state across
 * calls, then lists each NAL unit's payload. Any other codec returns no fragments and no QP.
 */
#include "jni/mediacodec/encoded_output.h"

#include <algorithm>

#include "common_video/h264/h264_common.h"
#include "common_video/vp8/vp8_header_parser.h"
#include "common_video/vp9/vp9_header_parser.h"

namespace vrtc {
namespace jni {

MediaCodecEncodedOutput ParseMediaCodecEncodedOutput(VideoCodecType type, const uint8_t* payload,
                                                     size_t size,
                                                     H264BitstreamParser* h264_parser) {
  MediaCodecEncodedOutput output;
  if (type == kVideoCodecVP8 || type == kVideoCodecVP9) {
    output.fragments.emplace_back(0, size);
    int qp = 0;
    const bool parsed =
        type == kVideoCodecVP8 ? vp8::GetQp(payload, size, &qp) : vp9::GetQp(payload, size, &qp);
    if (parsed) output.qp = qp;
  } else if (type == kVideoCodecH264) {
    h264_parser->ParseBitstream(payload, size);
    // QP is set only when the parser reports one.
    if (absl::optional<int32_t> qp = h264_parser->GetLastSliceQp()) output.qp = *qp;
    const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(payload, size);
    if (nalus.empty()) {
      output.start_code_found = false;
      // For payload 9 8 7 6 5 4 3 2 this gives "9 8 7 6 5 4"; at size 0 the loop reads nothing, so
      // a null payload is never touched.
      for (size_t i = 0; i < std::min<size_t>(size, 6); ++i) {
        if (i > 0) output.leading_bytes += ' ';
        output.leading_bytes += std::to_string(payload[i]);
      }
      return output;
    }
    output.fragments.reserve(nalus.size());
    for (const H264::NaluIndex& nalu : nalus) {
      // Offsets start after the start code, so fragments hold no start-code bytes.
      output.fragments.emplace_back(nalu.payload_start_offset, nalu.payload_size);
    }
  }
  return output;
}

}  // namespace jni
}  // namespace vrtc
