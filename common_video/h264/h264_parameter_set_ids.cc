/*
 * Thin wrappers that give the RTP layer the PPS reader and the SPS VUI rewriter, turning the
 * rewriter's field struct and result enum into the smaller types the header declares.
 */
#include "common_video/h264/h264_parameter_set_ids.h"

#include "common_video/h264/pps_parser.h"
#include "common_video/h264/sps_vui_rewriter.h"

namespace vrtc {

bool H264PpsAndSpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id) {
  return H264PpsReader::ReadPpsIds(data, length, pps_id, sps_id);
}

absl::optional<uint32_t> H264PpsIdFromSlice(const uint8_t* data, size_t length) {
  return H264PpsReader::ReadSlicePpsId(data, length);
}

H264SpsVuiRewrite H264RewriteSpsVui(const uint8_t* data, size_t length,
                                    absl::optional<H264SpsInfo>* sps,
                                    rtc::Buffer* destination) {
  absl::optional<H264SpsFields> fields;
  // No colour space is passed, so the video signal type is copied unchanged and only the bitstream
  // restriction can cause a rewrite; kIncoming picks the received-SPS histogram buckets.
  const SpsVuiRewriter::SpsVuiRewriteResult result = SpsVuiRewriter::RewriteSps(
      data, length, &fields, nullptr, destination, SpsVuiRewriter::Direction::kIncoming);
  if (sps) {
    // Reset first, so a failed parse leaves `sps` empty instead of holding an earlier SPS.
    sps->reset();
    if (fields) *sps = H264SpsInfo{fields->width, fields->height, fields->id};
  }
  switch (result) {
    case SpsVuiRewriter::kVuiRewritten:
      return H264SpsVuiRewrite::kVuiRewritten;
    case SpsVuiRewriter::kVuiOk:
      return H264SpsVuiRewrite::kVuiOk;
    case SpsVuiRewriter::kRewriteFailure:
      break;
  }
  return H264SpsVuiRewrite::kFailure;
}

}  // namespace vrtc
