// Big-endian reads and writes of unsigned integers at a byte pointer, for the
// RTP and RTCP wire formats. Callers check the bounds first.
//
//   uint16_t sequence_number = vrtc::ReadBigEndian16(data + 2);
//   vrtc::WriteBigEndian32(data + 8, ssrc);
#ifndef MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
#define MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_

#include <stdint.h>

namespace vrtc {

inline uint16_t ReadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadBigEndian24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t ReadBigEndian64(const uint8_t* p) {
  return (uint64_t{ReadBigEndian32(p)} << 32) | ReadBigEndian32(p + 4);
}

inline void WriteBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void WriteBigEndian24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void WriteBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void WriteBigEndian64(uint8_t* p, uint64_t v) {
  WriteBigEndian32(p, static_cast<uint32_t>(v >> 32));
  WriteBigEndian32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
