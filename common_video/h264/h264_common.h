// Annex B byte streams of H.264 (and H.265, whose start codes and
// emulation prevention are the same): finding NAL units behind 3-byte
// (00 00 01) or 4-byte (00 00 00 01) start codes, the type of an H.264 NAL
// unit, and removing or inserting emulation-prevention bytes (00 00 03).
//
//   for (const vrtc::H264::NaluIndex& nalu : vrtc::H264::FindNaluIndices(data, size)) {
//     vrtc::H264::NaluType type = vrtc::H264::ParseNaluType(data[nalu.payload_start_offset]);
//     std::vector<uint8_t> rbsp = vrtc::H264::UnescapeRbsp(
//         data + nalu.payload_start_offset + 1, nalu.payload_size - 1);
//     ...
//   }
#ifndef COMMON_VIDEO_H264_H264_COMMON_H_
#define COMMON_VIDEO_H264_H264_COMMON_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "rtc_base/buffer.h"

namespace vrtc {
namespace H264 {

// The NAL unit types the readers tell apart (low five bits of the header).
enum NaluType : uint8_t {
  kSlice = 1,
  kIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAud = 9,
  kEndOfSequence = 10,
  kEndOfStream = 11,
  kFiller = 12,
  kPrefix = 14,
  kSliceExtension = 20,
  kSliceDepthExtension = 21,
};

struct NaluIndex {
  // Where the start code begins.
  size_t start_offset;
  // The first byte after the start code (the NAL unit header).
  size_t payload_start_offset;
  // Bytes from payload_start_offset to the next start code or the end.
  size_t payload_size;
};

// Every NAL unit of `buffer`, in order; empty when there is no start code.
// A start code with nothing behind it (at the very end) is no unit, and
// buffers of 3 bytes or fewer hold none.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size);

// nal_unit_type of an H.264 NAL unit header byte.
inline NaluType ParseNaluType(uint8_t header_byte) {
  return static_cast<NaluType>(header_byte & 0x1F);
}

// The RBSP of escaped bytes: every 03 after 00 00 is dropped.
std::vector<uint8_t> UnescapeRbsp(const uint8_t* data, size_t length);

// Appends `data` to `destination` with an 03 in front of every byte <= 3
// that follows two zero bytes, so no start code can appear inside a unit.
void EscapeRbsp(const uint8_t* data, size_t length, rtc::Buffer* destination);

}  // namespace H264
}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_H264_COMMON_H_
