// H.264 SEI units that carry short application messages inside sent video:
// a user-data-unregistered SEI message marked with a fixed 16-byte UUID,
// written in Annex B form (start code 00 00 00 01, NAL header 0x06).
//
//   std::vector<uint8_t> out(frame_size + message_size + 32);
//   std::vector<size_t> pieces;  // reserve(4) to keep the frame path allocation-free
//   int32_t written = sfuclient::InsertH264SeiUnit(
//       is_key_frame, out.data(), out.size(), frame, frame_size, message,
//       message_size, sfuclient::kH264SeiUserDataUnregistered, &pieces);
//   if (written < 0) { /* keep the frame unchanged */ }
//
// No emulation-prevention bytes are written, so messages must hold no zero
// byte; InsertH264SeiUnit refuses one that does.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_H264_SEI_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_H264_SEI_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace sfuclient {

// Marks this system's messages; writers and readers share it.
extern const uint8_t kH264SeiUuid[16];
constexpr int32_t kH264SeiUserDataUnregistered = 5;

// Results of InsertH264SeiUnit besides the written length.
constexpr int32_t kH264SeiBadArgument = -1;
constexpr int32_t kH264SeiMissingUnits = -2;
constexpr int32_t kH264SeiNoRoom = -3;

// Bytes BuildH264SeiUnit writes for this message length and payload type.
size_t H264SeiUnitLength(size_t messageLength, uint32_t payloadType);

// Writes one unit at `out` (the caller provides H264SeiUnitLength() bytes)
// and stores its length in `*outLength`. Does nothing when a pointer is null.
void BuildH264SeiUnit(uint8_t* out, size_t* outLength, const uint8_t* message,
                      size_t messageLength, uint32_t payloadType);

// Rewrites `frame` (Annex B) into `out` with a new SEI unit in front of the
// slice data and appends the length of each piece written to `pieces`: four
// for a key frame (SPS.., PPS.., SEI, IDR slice..), two for a delta frame
// (SEI, first non-IDR slice..). Returns the bytes written, or
// kH264SeiBadArgument (null pointer, non-positive size, negative payload type,
// a message holding a zero byte), kH264SeiMissingUnits (a key frame without
// SPS, PPS, IDR in that order; a delta frame without a non-IDR slice) or
// kH264SeiNoRoom. On a negative result `pieces` is unchanged.
int32_t InsertH264SeiUnit(bool isKeyFrame, uint8_t* out, int32_t outCapacity,
                          const uint8_t* frame, int32_t frameLength, const uint8_t* message,
                          int32_t messageLength, int32_t payloadType,
                          std::vector<size_t>* pieces);

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_H264_SEI_H_
