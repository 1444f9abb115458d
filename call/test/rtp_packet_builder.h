// Builds received RTP packets with the MID / RSID / RRSID extensions for the
// routing and receive-stream tests, benchmarks and fuzzers of the call.
//
//   vrtc::RtpPacketReceived packet = vrtc::call_test::RoutedPacket(7, 96, "a");
//   vrtc::call_test::PacketFields fields;   // any header field and payload
//   fields.sequence_number = 0x1234;
//   vrtc::RtpPacketReceived full = vrtc::call_test::MakeReceivedPacket(fields);
#ifndef CALL_TEST_RTP_PACKET_BUILDER_H_
#define CALL_TEST_RTP_PACKET_BUILDER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"

namespace vrtc {
namespace call_test {

struct PacketFields {
  uint32_t ssrc = 0;
  uint8_t payload_type = 96;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  std::string mid;    // empty: no extension
  std::string rsid;   // empty: no extension
  std::string rrsid;  // empty: no extension
  std::vector<uint8_t> payload;
};

inline RtpHeaderExtensionMap RoutingExtensions() {
  RtpHeaderExtensionMap map;
  map.Register<RtpMid>(1);
  map.Register<RtpStreamId>(2);
  map.Register<RepairedRtpStreamId>(3);
  return map;
}

inline RtpPacketReceived MakeReceivedPacket(const PacketFields& fields) {
  const RtpHeaderExtensionMap map = RoutingExtensions();
  RtpPacketReceived packet(&map, 1500 + fields.payload.size());
  packet.SetSsrc(fields.ssrc);
  packet.SetPayloadType(fields.payload_type);
  packet.SetSequenceNumber(fields.sequence_number);
  packet.SetTimestamp(fields.timestamp);
  packet.SetMarker(fields.marker);
  if (!fields.mid.empty()) packet.SetExtension<RtpMid>(fields.mid);
  if (!fields.rsid.empty()) packet.SetExtension<RtpStreamId>(fields.rsid);
  if (!fields.rrsid.empty()) packet.SetExtension<RepairedRtpStreamId>(fields.rrsid);
  uint8_t* payload = packet.AllocatePayload(fields.payload.size());
  for (size_t i = 0; i < fields.payload.size(); ++i) payload[i] = fields.payload[i];
  return packet;
}

// A packet with the routing fields only; empty strings leave an extension out.
inline RtpPacketReceived RoutedPacket(uint32_t ssrc, uint8_t payload_type = 96,
                                      const std::string& mid = "", const std::string& rsid = "",
                                      const std::string& rrsid = "") {
  PacketFields fields;
  fields.ssrc = ssrc;
  fields.payload_type = payload_type;
  fields.mid = mid;
  fields.rsid = rsid;
  fields.rrsid = rrsid;
  return MakeReceivedPacket(fields);
}

}  // namespace call_test
}  // namespace vrtc

#endif  // CALL_TEST_RTP_PACKET_BUILDER_H_
