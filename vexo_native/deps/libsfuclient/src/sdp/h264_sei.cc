#include "vexo_native/deps/libsfuclient/src/sdp/h264_sei.h"

#include <string.h>

#include "vexo_native/deps/libsfuclient/include/logger.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "H264Sei"

namespace sfuclient {

const uint8_t kH264SeiUuid[16] = {0x08, 0x6F, 0x36, 0x93, 0x70, 0x30, 0x4F, 0x2C,
                                  0x60, 0x30, 0x21, 0x49, 0x2F, 0xEE, 0xE5, 0xB8};

namespace {

constexpr size_t kStartCodeAndHeader = 5;
constexpr size_t kNotFound = static_cast<size_t>(-1);

size_t CodedValueLength(size_t value) { return value / 255 + 1; }

uint8_t* WriteCodedValue(uint8_t* p, size_t value) {
  while (value >= 255) {
    *p++ = 0xFF;
    value -= 255;
  }
  *p++ = static_cast<uint8_t>(value);
  return p;
}

// Start-code positions (first zero byte) of the first unit of each type the
// rewrite needs. The SEI is the first one after the PPS: that is the one the
// encoder put in front of the IDR slice.
struct UnitPositions {
  size_t nonIdr = kNotFound;
  size_t idr = kNotFound;
  size_t sei = kNotFound;
  size_t sps = kNotFound;
  size_t pps = kNotFound;
};

UnitPositions ScanUnits(const uint8_t* frame, size_t length) {
  UnitPositions found;
  size_t i = 0;
  // i + 4 <= length keeps the scan inside frames of 1 to 3 bytes as well.
  while (i + 4 <= length) {
    if (frame[i] != 0) {
      // Every start code begins with a zero byte: skip to the next one.
      const void* zero = memchr(frame + i, 0, length - 3 - i);
      if (zero == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - frame);
    }
    size_t header;
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
      header = i + 3;
    } else if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0 && frame[i + 3] == 1 &&
               i + 4 < length) {
      header = i + 4;
    } else {
      ++i;
      continue;
    }
    switch (frame[header] & 0x1F) {
      case 1:
        if (found.nonIdr == kNotFound) found.nonIdr = i;
        break;
      case 5:
        if (found.idr == kNotFound) found.idr = i;
        break;
      case 6:
        if (found.sei == kNotFound && found.pps != kNotFound) found.sei = i;
        break;
      case 7:
        if (found.sps == kNotFound) found.sps = i;
        break;
      case 8:
        if (found.pps == kNotFound) found.pps = i;
        break;
      default:
        break;
    }
    i = header + 1;
  }
  return found;
}

}  // namespace

size_t H264SeiUnitLength(size_t messageLength, uint32_t payloadType) {
  return kStartCodeAndHeader + CodedValueLength(payloadType) +
         CodedValueLength(messageLength + sizeof(kH264SeiUuid)) + sizeof(kH264SeiUuid) +
         messageLength + 1;
}

void BuildH264SeiUnit(uint8_t* out, size_t* outLength, const uint8_t* message,
                      size_t messageLength, uint32_t payloadType) {
  if (out == nullptr || outLength == nullptr || message == nullptr) return;
  uint8_t* p = out;
  *p++ = 0x00;
  *p++ = 0x00;
  *p++ = 0x00;
  *p++ = 0x01;
  *p++ = 0x06;
  p = WriteCodedValue(p, payloadType);
  p = WriteCodedValue(p, messageLength + sizeof(kH264SeiUuid));
  memcpy(p, kH264SeiUuid, sizeof(kH264SeiUuid));
  p += sizeof(kH264SeiUuid);
  if (messageLength > 0) memcpy(p, message, messageLength);
  p += messageLength;
  *p++ = 0x80;
  *outLength = static_cast<size_t>(p - out);
}

int32_t InsertH264SeiUnit(bool isKeyFrame, uint8_t* out, int32_t outCapacity,
                          const uint8_t* frame, int32_t frameLength, const uint8_t* message,
                          int32_t messageLength, int32_t payloadType,
                          std::vector<size_t>* pieces) {
  if (frameLength < 1 || outCapacity < 1 || out == nullptr || frame == nullptr ||
      message == nullptr || messageLength < 0 || payloadType < 0 || pieces == nullptr)
    return kH264SeiBadArgument;
  // Without emulation prevention a zero byte could complete a start code
  // inside the unit and cut the frame apart at the receiver.
  if (memchr(message, 0, static_cast<size_t>(messageLength)) != nullptr) {
    SFU_REFUSE_TYPE_ERROR_NAMED("InsertH264SeiUnit", "SEI message holds a zero byte");
    return kH264SeiBadArgument;
  }
  const size_t length = static_cast<size_t>(frameLength);
  const UnitPositions units = ScanUnits(frame, length);
  const size_t unitLength =
      H264SeiUnitLength(static_cast<size_t>(messageLength), static_cast<uint32_t>(payloadType));
  const bool fits = unitLength + length <= static_cast<size_t>(outCapacity);

  if (isKeyFrame) {
    // The copy ranges need SPS, PPS, IDR in this order; any other layout is
    // refused rather than copied with negative lengths.
    if (units.sps == kNotFound || units.pps == kNotFound || units.idr == kNotFound ||
        !(units.sps < units.pps && units.pps < units.idr))
      return kH264SeiMissingUnits;
    if (!fits) return kH264SeiNoRoom;
    const size_t ppsEnd =
        (units.sei != kNotFound && units.sei < units.idr) ? units.sei : units.idr;
    uint8_t* p = out;
    const size_t spsPiece = units.pps - units.sps;
    memcpy(p, frame + units.sps, spsPiece);
    p += spsPiece;
    const size_t ppsPiece = ppsEnd - units.pps;
    memcpy(p, frame + units.pps, ppsPiece);
    p += ppsPiece;
    size_t seiPiece = 0;
    BuildH264SeiUnit(p, &seiPiece, message, static_cast<size_t>(messageLength),
                     static_cast<uint32_t>(payloadType));
    p += seiPiece;
    const size_t slicePiece = length - units.idr;
    memcpy(p, frame + units.idr, slicePiece);
    p += slicePiece;
    pieces->push_back(spsPiece);
    pieces->push_back(ppsPiece);
    pieces->push_back(seiPiece);
    pieces->push_back(slicePiece);
    return static_cast<int32_t>(p - out);
  }

  if (units.nonIdr == kNotFound) return kH264SeiMissingUnits;
  if (!fits) return kH264SeiNoRoom;
  size_t seiPiece = 0;
  BuildH264SeiUnit(out, &seiPiece, message, static_cast<size_t>(messageLength),
                   static_cast<uint32_t>(payloadType));
  const size_t slicePiece = length - units.nonIdr;
  memcpy(out + seiPiece, frame + units.nonIdr, slicePiece);
  pieces->push_back(seiPiece);
  pieces->push_back(slicePiece);
  return static_cast<int32_t>(seiPiece + slicePiece);
}

}  // namespace sfuclient
