// Reading the user-data SEI messages this system writes into H.264 streams
// (user_data_unregistered with its own UUID), so the receiving side can hand
// the text on with the decoded frame.
//
//   // `sei` points at the byte after the SEI NAL unit header.
//   absl::optional<vrtc::H264UserDataSei> message = vrtc::H264::ReadUserDataSei(sei, size);
//   if (message) Deliver(message->payload, message->payload_size);
#ifndef COMMON_VIDEO_H264_USER_DATA_SEI_H_
#define COMMON_VIDEO_H264_USER_DATA_SEI_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

// The UUID in front of every message the system's SEI writer inserts.
constexpr uint8_t kUserDataSeiUuid[16] = {0x08, 0x6F, 0x36, 0x93, 0x70, 0x30, 0x4F, 0x2C,
                                          0x60, 0x30, 0x21, 0x49, 0x2F, 0xEE, 0xE5, 0xB8};

// One message, held by value so storing it never allocates.
struct H264UserDataSei {
  static constexpr size_t kMaxPayloadSize = 4096;
  uint8_t uuid[16] = {};
  // The payload, followed by zero bytes up to the end of the area.
  uint8_t payload[kMaxPayloadSize] = {};
  int32_t payload_size = 0;
};

namespace H264 {

// The first message of the SEI unit that is a user-data message with the
// system's UUID and whose payload fits the area. Payload type and size may
// use the 0xFF-continued form of the standard (payloads above 239 bytes).
// `data` is escaped as carried in the stream.
absl::optional<H264UserDataSei> ReadUserDataSei(const uint8_t* data, size_t length);

}  // namespace H264
}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_USER_DATA_SEI_H_
