#include "common_video/h264/user_data_sei.h"

#include <string.h>

namespace vrtc {
namespace H264 {
namespace {

constexpr uint32_t kUserDataUnregistered = 5;

// A payload type or size: 0xFF bytes each add 255, the first other byte ends
// the value. False when the data ends first.
bool ReadSeiValue(const uint8_t* data, size_t length, size_t* offset, uint32_t* value) {
  uint32_t sum = 0;
  while (*offset < length) {
    const uint8_t byte = data[(*offset)++];
    sum += byte;
    if (byte != 0xFF) {
      *value = sum;
      return true;
    }
    // No payload can exceed the area; stop before a run of 0xFF wraps.
    if (sum > H264UserDataSei::kMaxPayloadSize + sizeof(kUserDataSeiUuid)) return false;
  }
  return false;
}

}  // namespace

absl::optional<H264UserDataSei> ReadUserDataSei(const uint8_t* data, size_t length) {
  size_t offset = 0;
  uint32_t payload_type;
  uint32_t payload_size;
  if (!ReadSeiValue(data, length, &offset, &payload_type) ||
      payload_type != kUserDataUnregistered ||
      !ReadSeiValue(data, length, &offset, &payload_size)) {
    return absl::nullopt;
  }
  if (payload_size < sizeof(kUserDataSeiUuid) ||
      payload_size - sizeof(kUserDataSeiUuid) > H264UserDataSei::kMaxPayloadSize ||
      payload_size > length - offset) {
    return absl::nullopt;
  }
  if (memcmp(data + offset, kUserDataSeiUuid, sizeof(kUserDataSeiUuid)) != 0) {
    return absl::nullopt;
  }
  absl::optional<H264UserDataSei> sei(absl::in_place);
  memcpy(sei->uuid, kUserDataSeiUuid, sizeof(kUserDataSeiUuid));
  sei->payload_size = static_cast<int32_t>(payload_size - sizeof(kUserDataSeiUuid));
  memcpy(sei->payload, data + offset + sizeof(kUserDataSeiUuid), sei->payload_size);
  return sei;
}

}  // namespace H264
}  // namespace vrtc
