// The ULPFEC (RFC 5109) parity header with one level-0 protection header:
// 14 bytes with a 2-byte packet mask, 18 with a 6-byte one.
//
//   auto fec = vrtc::ForwardErrorCorrection::CreateUlpfec(ssrc);  // uses these
//
// Wire layout: byte 0 E|L|P X CC recovery, 1 M|PT recovery, 2-3 base
// sequence number, 4-7 timestamp recovery, 8-9 length recovery, 10-11
// protection length, 12.. mask. Inside the engine the length recovery sits at
// bytes 2-3; reader and writer move it.
#ifndef MODULES_RTP_RTCP_SOURCE_ULPFEC_HEADER_READER_WRITER_H_
#define MODULES_RTP_RTCP_SOURCE_ULPFEC_HEADER_READER_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace vrtc {

constexpr size_t kUlpfecHeaderSizeLBitClear = 14;
constexpr size_t kUlpfecHeaderSizeLBitSet = 18;
constexpr size_t kUlpfecPacketMaskOffset = 12;

class UlpfecHeaderReader : public FecHeaderReader {
 public:
  UlpfecHeaderReader();
  ~UlpfecHeaderReader() override;
  bool ReadFecHeader(ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const override;
};

class UlpfecHeaderWriter : public FecHeaderWriter {
 public:
  UlpfecHeaderWriter();
  ~UlpfecHeaderWriter() override;
  size_t MinPacketMaskSize(const uint8_t* packet_mask, size_t packet_mask_size) const override;
  size_t FecHeaderSize(size_t packet_mask_size) const override;
  void FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base, const uint8_t* packet_mask,
                         size_t packet_mask_size,
                         ForwardErrorCorrection::Packet* fec_packet) const override;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_ULPFEC_HEADER_READER_WRITER_H_
