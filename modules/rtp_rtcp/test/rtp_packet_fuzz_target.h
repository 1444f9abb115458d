// One fuzzing step over the RTP packet code, shared by the bounded random
// test and the libFuzzer target: parse the bytes with a map chosen by the
// first input byte, read every extension, build the flat header, zero the
// mutable extensions, remove one, and check that whatever the packet holds
// afterwards is itself a packet that parses back to the same header.
#ifndef MODULES_RTP_RTCP_TEST_RTP_PACKET_FUZZ_TARGET_H_
#define MODULES_RTP_RTCP_TEST_RTP_PACKET_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_util.h"

namespace vrtc {
namespace test {

// Stops the process on a broken invariant, so libFuzzer reports it too.
inline void FuzzCheck(bool condition) {
  if (!condition) abort();
}

inline void CheckReparses(const RtpPacket& packet) {
  RtpPacketReceived again(&packet.extension_map());
  FuzzCheck(again.Parse(packet.data(), packet.size()));
  FuzzCheck(again.SequenceNumber() == packet.SequenceNumber());
  FuzzCheck(again.Ssrc() == packet.Ssrc());
  FuzzCheck(again.payload_size() == packet.payload_size());
  FuzzCheck(again.padding_size() == packet.padding_size());
  FuzzCheck(again.headers_size() == packet.headers_size());
}

// Returns true when the input parsed as an RTP packet.
inline bool FuzzRtpPacketOnce(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  // The first byte picks the map: mixed or not, and an id offset so that
  // every id from 1 to 255 meets some type.
  const uint8_t selector = data[0];
  RtpHeaderExtensionMap map((selector & 1) != 0);
  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    const int id = 1 + (type - 1 + (selector >> 1)) % 255;
    map.RegisterByType(id, static_cast<RtpExtensionType>(type));
  }
  ++data;
  --size;
  LooksLikeRtcp(absl::MakeConstSpan(data, size));

  RtpPacketReceived packet(&map);
  if (!packet.Parse(data, size)) {
    FuzzCheck(packet.size() == kRtpHeaderSize);
    return false;
  }
  FuzzCheck(packet.size() == size);
  FuzzCheck(packet.headers_size() + packet.payload_size() + packet.padding_size() == size);

  ParsedRtpHeader header;
  packet.GetHeader(&header);
  FuzzCheck(header.num_csrcs <= kRtpCsrcSize);

  // Every codec over whatever bytes its id holds.
  {
    int32_t i32;
    uint32_t u32;
    uint16_t u16;
    uint8_t u8;
    bool flag;
    absl::optional<FeedbackRequest> request;
    std::string text;
    packet.GetExtension<TransmissionOffset>(&i32);
    packet.GetExtension<AudioLevel>(&flag, &u8);
    packet.GetExtension<AbsoluteSendTime>(&u32);
    packet.GetExtension<AbsoluteCaptureTimeExtension>();
    packet.GetExtension<VideoOrientation>(&i32);
    packet.GetExtension<TransportSequenceNumber>(&u16);
    packet.GetExtension<TransportSequenceNumberV2>(&u16, &request);
    packet.GetExtension<PlayoutDelayLimits>();
    packet.GetExtension<VideoContentTypeExtension>(&u8);
    packet.GetExtension<VideoTimingExtension>();
    packet.GetExtension<FrameMarkingExtension>();
    packet.GetExtension<RtpStreamId>(&text);
    packet.GetExtension<RepairedRtpStreamId>(&text);
    packet.GetExtension<RtpMid>(&text);
    packet.GetExtension<RtpGenericFrameDescriptorExtension00>();
    packet.GetExtension<RtpGenericFrameDescriptorExtension01>();
    packet.GetExtension<ColorSpaceExtension>();
    packet.GetExtension<PtpTimeStampExtension>();
    packet.GetExtension<VideoLayerIndicatorExtension>();
    packet.GetExtension<RtpFecExtension>();
  }

  RtpPacketReceived zeroed = packet;
  zeroed.ZeroMutableExtensions();
  FuzzCheck(zeroed.size() == packet.size());
  CheckReparses(zeroed);

  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    RtpPacketReceived copy = packet;
    if (copy.RemoveExtension(static_cast<RtpExtensionType>(type))) {
      FuzzCheck(!copy.IsExtensionReserved(static_cast<RtpExtensionType>(type)));
      FuzzCheck(copy.payload_size() == packet.payload_size());
      CheckReparses(copy);
    } else {
      FuzzCheck(copy.size() == packet.size());
    }
  }

  // Grow a header-only copy: new extensions, then payload and padding.
  RtpPacketReceived rebuilt(&map);
  rebuilt.CopyHeaderFrom(packet);
  rebuilt.SetExtension<TransportSequenceNumber>(uint16_t{1});
  rebuilt.SetExtension<RtpMid>(std::string(1 + selector % 16, 'm'));
  rebuilt.SetExtension<ColorSpaceExtension>(ColorSpace());
  if (uint8_t* payload = rebuilt.AllocatePayload(packet.payload_size() % 1200)) {
    for (size_t i = 0; i < rebuilt.payload_size(); ++i) payload[i] = static_cast<uint8_t>(i);
  }
  rebuilt.SetPadding(selector);
  FuzzCheck(rebuilt.size() <= rebuilt.capacity());
  CheckReparses(rebuilt);
  return true;
}

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_RTP_PACKET_FUZZ_TARGET_H_
