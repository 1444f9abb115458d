// The byte layout of rtpdump capture files (the RTP tools' "#!rtpplay1.0"
// format), shared by every writer of them: a 39-byte file header (the text
// line and 16 zero bytes: start seconds, start microseconds, source address,
// source port, padding) and, per packet, an 8-byte big-endian record header
// (record length = packet length + 8, original length, time offset in ms)
// followed by the packet bytes.
//
//   uint8_t header[rtc::kRtpDumpFileHeaderSize];
//   rtc::EncodeRtpDumpFileHeader(header);
//   uint8_t record[rtc::kRtpDumpRecordHeaderSize];
//   rtc::EncodeRtpDumpRecordHeader(packet_length, packet_length, offset_ms, record);
#ifndef RTC_BASE_RTPDUMP_FORMAT_H_
#define RTC_BASE_RTPDUMP_FORMAT_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace rtc {

constexpr char kRtpDumpFirstLine[] = "#!rtpplay1.0 0.0.0.0/0\n";
constexpr size_t kRtpDumpFirstLineSize = sizeof(kRtpDumpFirstLine) - 1;
constexpr size_t kRtpDumpFileHeaderSize = kRtpDumpFirstLineSize + 16;
constexpr size_t kRtpDumpRecordHeaderSize = 8;
// The record length is 16 bits and counts its own header.
constexpr size_t kRtpDumpMaxPacketSize = 0xFFFF - kRtpDumpRecordHeaderSize;

inline void PutRtpDumpUint16(uint16_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

inline void PutRtpDumpUint32(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// The start time, source address and port are all zero.
inline void EncodeRtpDumpFileHeader(uint8_t out[kRtpDumpFileHeaderSize]) {
  memcpy(out, kRtpDumpFirstLine, kRtpDumpFirstLineSize);
  memset(out + kRtpDumpFirstLineSize, 0, kRtpDumpFileHeaderSize - kRtpDumpFirstLineSize);
}

// Lengths above 16 bits are truncated as the format's readers expect of
// them; callers keep packets within kRtpDumpMaxPacketSize.
inline void EncodeRtpDumpRecordHeader(size_t packet_length, size_t original_length,
                                      uint32_t time_offset_ms,
                                      uint8_t out[kRtpDumpRecordHeaderSize]) {
  PutRtpDumpUint16(static_cast<uint16_t>(packet_length + kRtpDumpRecordHeaderSize), out);
  PutRtpDumpUint16(static_cast<uint16_t>(original_length), out + 2);
  PutRtpDumpUint32(time_offset_ms, out + 4);
}

}  // namespace rtc

#endif  // RTC_BASE_RTPDUMP_FORMAT_H_
