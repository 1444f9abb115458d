// Follows an H.265 Annex B stream NAL unit by NAL unit and reports the QP of
// the last slice segment. One parser belongs to one codec instance (no
// locks); it keeps the last SPS and PPS across calls, as a decoder would.
//
//   vrtc::H265BitstreamParser parser;
//   parser.ParseBitstream(frame.data(), frame.size());
//   if (absl::optional<int32_t> qp = parser.GetLastSliceQp()) image.qp = *qp;
#ifndef COMMON_VIDEO_H265_H265_BITSTREAM_PARSER_H_
#define COMMON_VIDEO_H265_H265_BITSTREAM_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "common_video/bitstream_parser.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"

namespace vrtc {

class H265BitstreamParser : public BitstreamParser {
 public:
  H265BitstreamParser() = default;
  ~H265BitstreamParser() override = default;

  void ParseBitstream(const uint8_t* bitstream, size_t length) override;
  using BitstreamParser::GetLastSliceQp;
  // 26 + init_qp_minus26 + slice_qp_delta of the last slice segment read.
  absl::optional<int32_t> GetLastSliceQp() const override;

 protected:
  void ParseNalu(const uint8_t* nalu, size_t length);
  // `previous_qp_delta` is what a dependent slice segment inherits.
  H264ParseResult ParseNonParameterSetNalu(const uint8_t* nalu, size_t length,
                                           absl::optional<int32_t> previous_qp_delta);

 private:
  absl::optional<H265SpsFields> sps_;
  absl::optional<H265PpsFields> pps_;
  absl::optional<int32_t> last_slice_qp_delta_;
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_H265_H265_BITSTREAM_PARSER_H_
