// The FlexFEC parity header as the media server reads it: version 03 of the
// IETF flexible FEC draft, one protected SSRC, no retransmission bit, the
// flexible mask with K bits (20, 24 or 32 header bytes).
//
//   auto fec = vrtc::ForwardErrorCorrection::CreateFlexfec(fec_ssrc, media_ssrc);
//
// Wire layout: byte 0 R|F|P X CC recovery, 1 M|PT recovery, 2-3 length
// recovery, 4-7 timestamp recovery, 8 SSRC count (1), 9-11 reserved, 12-15
// protected SSRC, 16-17 base sequence number, 18.. K-bit mask. Only the mask
// from byte 18 matches RFC 8627; an RFC 8627 receiver cannot read these.
#ifndef MODULES_RTP_RTCP_SOURCE_FLEXFEC_HEADER_READER_WRITER_H_
#define MODULES_RTP_RTCP_SOURCE_FLEXFEC_HEADER_READER_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace vrtc {

constexpr size_t kFlexfecHeaderSizes[] = {20, 24, 32};
constexpr size_t kFlexfecPacketMaskOffset = 18;
// Mask bytes on the wire for each header size.
constexpr size_t kFlexfecPacketMaskSizes[] = {2, 6, 14};

class FlexfecHeaderReader : public FecHeaderReader {
 public:
  FlexfecHeaderReader();
  ~FlexfecHeaderReader() override;
  bool ReadFecHeader(ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const override;
};

class FlexfecHeaderWriter : public FecHeaderWriter {
 public:
  FlexfecHeaderWriter();
  ~FlexfecHeaderWriter() override;
  size_t MinPacketMaskSize(const uint8_t* packet_mask, size_t packet_mask_size) const override;
  size_t FecHeaderSize(size_t packet_mask_size) const override;
  void FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base, const uint8_t* packet_mask,
                         size_t packet_mask_size,
                         ForwardErrorCorrection::Packet* fec_packet) const override;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_FLEXFEC_HEADER_READER_WRITER_H_
