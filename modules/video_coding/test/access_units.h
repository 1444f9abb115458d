// test::SplitAccessUnits: an H.264 or H.265 Annex B stream written with
// access unit delimiters (x264's aud=1, x265's aud=1) cut into its access
// units, each with its start codes.
//
//   std::vector<std::vector<uint8_t>> units =
//       test::SplitAccessUnits(stream, vrtc::kVideoCodecH264);
#ifndef MODULES_VIDEO_CODING_TEST_ACCESS_UNITS_H_
#define MODULES_VIDEO_CODING_TEST_ACCESS_UNITS_H_

#include <stdint.h>

#include <vector>

#include "api/video/video_codec_type.h"
#include "common_video/h264/h264_common.h"

namespace test {

inline bool IsAccessUnitDelimiter(vrtc::VideoCodecType codec, uint8_t header) {
  return codec == vrtc::kVideoCodecH264 ? (header & 0x1F) == 9 : ((header >> 1) & 0x3F) == 35;
}

inline std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream,
                                                          vrtc::VideoCodecType codec) {
  std::vector<std::vector<uint8_t>> units;
  size_t unit_start = 0;
  for (const vrtc::H264::NaluIndex& nalu : vrtc::H264::FindNaluIndices(stream.data(), stream.size())) {
    if (IsAccessUnitDelimiter(codec, stream[nalu.payload_start_offset]) &&
        nalu.start_offset > unit_start) {
      units.emplace_back(stream.begin() + unit_start, stream.begin() + nalu.start_offset);
      unit_start = nalu.start_offset;
    }
  }
  if (unit_start < stream.size()) units.emplace_back(stream.begin() + unit_start, stream.end());
  return units;
}

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_ACCESS_UNITS_H_
