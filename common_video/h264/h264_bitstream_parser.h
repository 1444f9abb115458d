// Follows an H.264 Annex B stream NAL unit by NAL unit and reports the QP of
// the last slice and the last user-data SEI text of the system's own SEI
// writer. One parser belongs to one codec instance (no locks); it keeps the
// last SPS and PPS across calls, as a decoder would.
//
//   vrtc::H264BitstreamParser parser;
//   parser.ParseBitstream(frame.data(), frame.size());
//   if (absl::optional<int32_t> qp = parser.GetLastSliceQp()) image.qp = *qp;
//   if (absl::optional<std::string> text = parser.TakeLastSei()) Deliver(*text);
#ifndef COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_
#define COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "common_video/bitstream_parser.h"
#include "common_video/h264/pps_parser.h"
#include "common_video/h264/sps_parser.h"
#include "common_video/h264/user_data_sei.h"

namespace vrtc {

// What reading a slice header came to (the number is logged).
enum H264ParseResult {
  kParseOk = 0,
  kParseInvalidStream = 1,
  kParseUnsupportedStream = 2,
};

class H264BitstreamParser : public BitstreamParser {
 public:
  H264BitstreamParser() = default;
  ~H264BitstreamParser() override = default;

  void ParseBitstream(const uint8_t* bitstream, size_t length) override;
  using BitstreamParser::GetLastSliceQp;
  // 26 + pic_init_qp_minus26 + slice_qp_delta of the last slice read.
  absl::optional<int32_t> GetLastSliceQp() const override;

  // The text of a user-data SEI stored since the last call (up to its first
  // zero byte), once; nothing otherwise.
  absl::optional<std::string> TakeLastSei();

 protected:
  void ParseNalu(const uint8_t* nalu, size_t length);
  H264ParseResult ParseNonParameterSetNalu(const uint8_t* nalu, size_t length);

 private:
  absl::optional<H264SpsFields> sps_;
  absl::optional<H264PpsFields> pps_;
  absl::optional<H264UserDataSei> sei_;
  absl::optional<int32_t> last_slice_qp_delta_;
  bool new_sei_ = false;
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_
