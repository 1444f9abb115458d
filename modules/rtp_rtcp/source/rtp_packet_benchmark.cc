// Speed of the per-packet work every media packet goes through: parsing a
// full-size received packet, building an outgoing one with the send-time
// extensions reserved, and zeroing those before FEC or the history.
#include <string.h>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace vrtc {
namespace {

RtpHeaderExtensionMap SendMap() {
  RtpHeaderExtensionMap map;
  map.Register<TransmissionOffset>(1);
  map.Register<AbsoluteSendTime>(2);
  map.Register<TransportSequenceNumber>(3);
  map.Register<PtpTimeStampExtension>(4);
  map.Register<RtpMid>(5);
  map.Register<VideoTimingExtension>(6);
  return map;
}

// 1,200 bytes on the wire with five extensions.
RtpPacketToSend FullSizePacket(const RtpHeaderExtensionMap& map) {
  RtpPacketToSend packet(&map);
  packet.SetPayloadType(96);
  packet.SetSequenceNumber(100);
  packet.SetTimestamp(90000);
  packet.SetSsrc(0x12345678);
  packet.SetExtension<AbsoluteSendTime>(0x123456u);
  packet.SetExtension<TransportSequenceNumber>(uint16_t{7});
  packet.SetExtension<PtpTimeStampExtension>(1234u);
  packet.SetExtension<RtpMid>(std::string("video0"));
  packet.SetExtension<VideoTimingExtension>(VideoSendTiming());
  uint8_t* payload = packet.AllocatePayload(1200 - packet.headers_size());
  memset(payload, 0xAB, packet.payload_size());
  return packet;
}

void BM_ParseFullSizePacketWithFiveExtensions(benchmark::State& state) {
  const RtpHeaderExtensionMap map = SendMap();
  const RtpPacketToSend source = FullSizePacket(map);
  const rtc::CopyOnWriteBuffer wire = source.Buffer();
  RtpPacketReceived packet(&map);
  for (auto _ : state) {
    // The receive path hands the datagram's buffer over without a copy.
    benchmark::DoNotOptimize(packet.Parse(wire));
    uint16_t transport_seq;
    benchmark::DoNotOptimize(packet.GetExtension<TransportSequenceNumber>(&transport_seq));
  }
  state.SetBytesProcessed(state.iterations() * wire.size());
}
BENCHMARK(BM_ParseFullSizePacketWithFiveExtensions);

void BM_ParseFullSizePacketFromBytes(benchmark::State& state) {
  const RtpHeaderExtensionMap map = SendMap();
  const RtpPacketToSend source = FullSizePacket(map);
  RtpPacketReceived packet(&map);
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.Parse(source.data(), source.size()));
  }
}
BENCHMARK(BM_ParseFullSizePacketFromBytes);

void BM_BuildPacketWithFourReservedExtensions(benchmark::State& state) {
  const RtpHeaderExtensionMap map = SendMap();
  uint8_t media[1000];
  memset(media, 0x5A, sizeof(media));
  for (auto _ : state) {
    RtpPacketToSend packet(&map);
    packet.SetPayloadType(96);
    packet.SetSequenceNumber(1);
    packet.SetTimestamp(2);
    packet.SetSsrc(3);
    packet.ReserveExtension<TransmissionOffset>();
    packet.ReserveExtension<AbsoluteSendTime>();
    packet.ReserveExtension<TransportSequenceNumber>();
    packet.ReserveExtension<PtpTimeStampExtension>();
    memcpy(packet.AllocatePayload(sizeof(media)), media, sizeof(media));
    benchmark::DoNotOptimize(packet.data());
  }
}
BENCHMARK(BM_BuildPacketWithFourReservedExtensions);

void BM_ZeroMutableExtensions(benchmark::State& state) {
  const RtpHeaderExtensionMap map = SendMap();
  RtpPacketToSend packet = FullSizePacket(map);
  packet.SetExtension<TransmissionOffset>(5);
  for (auto _ : state) {
    packet.ZeroMutableExtensions();
    benchmark::DoNotOptimize(packet.data());
  }
}
BENCHMARK(BM_ZeroMutableExtensions);

}  // namespace
}  // namespace vrtc
