// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF), used for STUN fingerprints and packet checksums.
//
//   uint32_t crc = rtc::ComputeCrc32(data, size);
//   // or incrementally:
//   uint32_t c = rtc::UpdateCrc32(0, first, first_size);
//   c = rtc::UpdateCrc32(c, second, second_size);
#ifndef RTC_BASE_CRC32_H_
#define RTC_BASE_CRC32_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace rtc {

// Continues `previous` (the result of an earlier call, or 0) over more bytes.
uint32_t UpdateCrc32(uint32_t previous, const void* data, size_t length);

inline uint32_t ComputeCrc32(const void* data, size_t length) {
  return UpdateCrc32(0, data, length);
}
inline uint32_t ComputeCrc32(const std::string& data) {
  return ComputeCrc32(data.data(), data.size());
}

}  // namespace rtc

#endif  // RTC_BASE_CRC32_H_
