// The check sum of a super-wideband payload's upper-band layer: CRC-32 with
// polynomial 0x04C11DB7 processed most significant bit first, initial value
// 0xFFFFFFFF and the result inverted. (rtc_base/crc32.h is the reflected
// variant, which gives different values.)
//
//   uint32_t crc = vrtc::IsacPayloadCrc(layer + 1, upper_band_bytes + filler);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_INTERNAL_PAYLOAD_CRC_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_INTERNAL_PAYLOAD_CRC_H_

#include <cstddef>
#include <cstdint>

namespace vrtc {

uint32_t IsacPayloadCrc(const uint8_t* data, size_t length);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_INTERNAL_PAYLOAD_CRC_H_
