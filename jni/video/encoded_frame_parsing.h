// What the Java encoder wrapper reads from each encoded frame a Java encoder
// hands back, in plain C++ (no JNI) so the sanitizers and libFuzzer reach
// it: the fragmentation table of H.264 and H.265 output (one fragment per NAL
// unit payload) and the frame's QP when the encoder did not report one.
//
//   vrtc::RTPFragmentationHeader fragments =
//       vrtc::jni::FragmentEncodedFrame(vrtc::kVideoCodecH264, data, size);
//   vrtc::jni::EncodedFrameQpParser qp_parser;
//   qp_parser.ResetLayers(simulcast_streams);               // at every init
//   image.qp_ = qp_parser.ParseQp(vrtc::kVideoCodecH264, image.SpatialIndex(), data, size);
//
// Work is linear in the frame size. EncodedFrameQpParser has no lock: its
// owner serialises ResetLayers against ParseQp.
#ifndef JNI_VIDEO_ENCODED_FRAME_PARSING_H_
#define JNI_VIDEO_ENCODED_FRAME_PARSING_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video/video_codec_type.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h265/h265_bitstream_parser.h"

namespace vrtc {
namespace jni {

// H.264 and H.265: one fragment per NAL unit (offset and size of its payload,
// after the start code); none, with two error lines ("Start code is not
// found!" and the first bytes), when there is no start code or more NAL
// units than a table holds. Other codecs: one fragment over the whole frame.
RTPFragmentationHeader FragmentEncodedFrame(VideoCodecType codec, const uint8_t* data,
                                            size_t size);

class EncodedFrameQpParser {
 public:
  EncodedFrameQpParser();
  ~EncodedFrameQpParser();

  // One H.264 parser per simulcast layer (at least one); the old ones and
  // what they learned go.
  void ResetLayers(size_t layer_count);

  // The QP read from the frame: VP8 and VP9 from their headers, H.264 with
  // the parser of the frame's layer (layer 0 for a frame without one or with
  // an index beyond the layers), H.265 with the one H.265 parser; -1 when it
  // cannot be read.
  int ParseQp(VideoCodecType codec, absl::optional<int> spatial_index, const uint8_t* data,
              size_t size);

 private:
  std::vector<std::unique_ptr<H264BitstreamParser>> h264_parsers_;
  H265BitstreamParser h265_parser_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_ENCODED_FRAME_PARSING_H_
