// What the hardware encoder makes of one platform-codec output buffer before
// handing it on: the RTP fragmentation (one entry per H.264 NAL unit, one
// entry over a VP8/VP9 frame, none for other codecs) and the frame's QP.
// Plain C++: the bytes come from the device, so this is what the fuzzer
// drives; its cost is linear in the payload.
//
//   vrtc::H264BitstreamParser parser;
//   vrtc::jni::MediaCodecEncodedOutput output =
//       vrtc::jni::ParseMediaCodecEncodedOutput(vrtc::kVideoCodecH264, data, size, &parser);
//   if (!output.start_code_found) LOG << "Data:" << output.leading_bytes;
#ifndef JNI_MEDIACODEC_ENCODED_OUTPUT_H_
#define JNI_MEDIACODEC_ENCODED_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"
#include "common_video/h264/h264_bitstream_parser.h"

namespace vrtc {
namespace jni {

struct MediaCodecEncodedOutput {
  // False for H.264 output without a single start code: a codec error.
  bool start_code_found = true;
  // The first bytes (at most six) as decimal numbers separated by spaces:
  // what the error log shows of such output.
  std::string leading_bytes;
  absl::optional<int> qp;
  // (offset, length) of each fragment in the payload.
  std::vector<std::pair<size_t, size_t>> fragments;
};

// `h264_parser` keeps the stream's parameter sets between outputs (H.264 only).
MediaCodecEncodedOutput ParseMediaCodecEncodedOutput(VideoCodecType type, const uint8_t* payload,
                                                     size_t size,
                                                     H264BitstreamParser* h264_parser);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_MEDIACODEC_ENCODED_OUTPUT_H_
