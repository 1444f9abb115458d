// Speed of the per-packet work every media packet goes through: parsing a
// full-size received packet, building an outgoing one with the send-time
// extensions reserved, and zeroing those before FEC or the history; and the
// cost a peer can cause with the largest extension block a packet can carry.
#include <string.h>

#include <vector>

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

// A two-byte extension block of `block_bytes` made of 1-byte elements whose
// ids cycle through all 255, so each element is a duplicate search over the
// whole entry list: the worst walk a peer can ask for per block byte.
std::vector<uint8_t> PacketWithExtensionBlock(size_t block_bytes) {
  std::vector<uint8_t> wire = {0x90, 96, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  const size_t words = block_bytes / 4;
  wire.insert(wire.end(), {0x10, 0x00, static_cast<uint8_t>(words >> 8),
                           static_cast<uint8_t>(words)});
  for (size_t i = 0; wire.size() + 3 <= 16 + 4 * words; ++i) {
    wire.insert(wire.end(), {static_cast<uint8_t>(1 + i % 255), 1, 0xAB});
  }
  wire.resize(16 + 4 * words, 0);
  wire.push_back(0xCD);  // one payload byte
  return wire;
}

// Time per packet stops growing once the walk reaches the 64 KiB the entries
// can index: a larger block costs no more.
void BM_ParseLargeExtensionBlock(benchmark::State& state) {
  const std::vector<uint8_t> wire =
      PacketWithExtensionBlock(static_cast<size_t>(state.range(0)));
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  RtpPacketReceived packet(&map);
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.Parse(wire.data(), wire.size()));
  }
  state.SetBytesProcessed(state.iterations() * wire.size());
}
BENCHMARK(BM_ParseLargeExtensionBlock)->Arg(1 << 12)->Arg(1 << 14)->Arg(1 << 16)->Arg((1 << 18) - 4);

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
