// Finding NAL units in an Annex B byte stream (H.264, and H.265, whose start
// codes are the same): every unit starts after a 3-byte (00 00 01) or 4-byte
// (00 00 00 01) start code and runs to the next start code or the end.
//
//   for (const vrtc::H264::NaluIndex& nalu : vrtc::H264::FindNaluIndices(data, size)) {
//     uint8_t type = data[nalu.payload_start_offset] & 0x1F;
//     ...
//   }
#ifndef COMMON_VIDEO_H264_H264_COMMON_H_
#define COMMON_VIDEO_H264_H264_COMMON_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vrtc {
namespace H264 {

struct NaluIndex {
  // Where the start code begins.
  size_t start_offset;
  // The first byte after the start code (the NAL unit header).
  size_t payload_start_offset;
  // Bytes from payload_start_offset to the next start code or the end.
  size_t payload_size;
};

// Every NAL unit of `buffer`, in order; empty when there is no start code.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size);

}  // namespace H264
}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_H264_COMMON_H_
