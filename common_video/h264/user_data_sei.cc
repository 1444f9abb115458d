#include "common_video/h264/user_data_sei.h"

#include <string.h>

#include <vector>

#include "common_video/h264/h264_common.h"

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
    // A value cannot exceed the unit's size; stop before a run of 0xFF wraps.
    if (sum > length) return false;
  }
  return false;
}

}  // namespace

absl::optional<H264UserDataSei> ReadUserDataSei(const uint8_t* data, size_t length) {
  // Other writers put their messages into one SEI unit together with an
  // encoder's own (x264's version message comes first), so every message
  // of the unit is looked at, not only the first.
  const std::vector<uint8_t> rbsp = UnescapeRbsp(data, length);
  size_t offset = 0;
  // The last byte holds the rbsp trailing bits.
  while (rbsp.size() - offset > 1) {
    uint32_t payload_type;
    uint32_t payload_size;
    if (!ReadSeiValue(rbsp.data(), rbsp.size(), &offset, &payload_type) ||
        !ReadSeiValue(rbsp.data(), rbsp.size(), &offset, &payload_size) ||
        payload_size > rbsp.size() - offset) {
      return absl::nullopt;
    }
    const uint8_t* payload = rbsp.data() + offset;
    offset += payload_size;
    if (payload_type != kUserDataUnregistered || payload_size < sizeof(kUserDataSeiUuid) ||
        payload_size - sizeof(kUserDataSeiUuid) > H264UserDataSei::kMaxPayloadSize ||
        memcmp(payload, kUserDataSeiUuid, sizeof(kUserDataSeiUuid)) != 0) {
      continue;
    }
    absl::optional<H264UserDataSei> sei(absl::in_place);
    memcpy(sei->uuid, kUserDataSeiUuid, sizeof(kUserDataSeiUuid));
    sei->payload_size = static_cast<int32_t>(payload_size - sizeof(kUserDataSeiUuid));
    memcpy(sei->payload, payload + sizeof(kUserDataSeiUuid), sei->payload_size);
    return sei;
  }
  return absl::nullopt;
}

}  // namespace H264
}  // namespace vrtc
