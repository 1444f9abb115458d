// Rewrites an H.264 SPS so that its VUI tells the decoder that no frames are
// reordered (max_num_reorder_frames = 0, max_dec_frame_buffering =
// max_num_ref_frames), which lets it output each frame as soon as it is
// decoded, and optionally writes the video signal type of a known colour
// space. Used on encoded frames before sending and on received SPSs.
//
//   rtc::Buffer rewritten;
//   absl::optional<vrtc::H264SpsFields> sps;
//   if (vrtc::SpsVuiRewriter::RewriteSps(data, size, &sps, nullptr, &rewritten,
//                                        vrtc::SpsVuiRewriter::Direction::kIncoming) ==
//       vrtc::SpsVuiRewriter::kVuiRewritten) {
//     ...  // send `rewritten` instead of the SPS payload
//   }
#ifndef COMMON_VIDEO_H264_SPS_VUI_REWRITER_H_
#define COMMON_VIDEO_H264_SPS_VUI_REWRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/video/color_space.h"
#include "common_video/h264/sps_parser.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class SpsVuiRewriter {
 public:
  enum SpsVuiRewriteResult {
    kRewriteFailure = 0,
    kVuiOk = 1,         // nothing to change; no output
    kVuiRewritten = 2,  // the new SPS payload was appended to the destination
  };
  enum class Direction { kIncoming, kOutgoing };

  // `data` is the escaped SPS after its NAL unit header byte. `sps` gets the
  // fields whenever the SPS could be read up to its VUI flag. On
  // kVuiRewritten the escaped new payload (no header byte) is appended to
  // `destination`, which is left alone otherwise. `color_space` may be null.
  static SpsVuiRewriteResult RewriteSps(const uint8_t* data, size_t length,
                                        absl::optional<H264SpsFields>* sps,
                                        const ColorSpace* color_space, rtc::Buffer* destination,
                                        Direction direction);

  // Copies an encoded frame to `output_buffer` with every SPS rewritten.
  // `nalu_offsets` are the payload offsets (behind the start codes) of the
  // `num_nalus` units; the offsets and lengths of the units in the output
  // are written to the two out arrays, which hold `num_nalus` entries.
  static void RewriteOutgoingBitstream(const uint8_t* buffer, size_t buffer_size,
                                       size_t num_nalus, const size_t* nalu_offsets,
                                       const size_t* nalu_lengths, const ColorSpace* color_space,
                                       rtc::Buffer* output_buffer, size_t* output_nalu_offsets,
                                       size_t* output_nalu_lengths);
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_SPS_VUI_REWRITER_H_
