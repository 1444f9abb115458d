// Cost per packet of the XOR parity schemes: ULPFEC and FlexFEC encoding of
// a 10-packet frame, decoding with one loss, and what a peer's crafted
// parity packets can make the decoder spend.
//
//   norvane_modules_benchmarks --benchmark_filter='Ulpfec|Flexfec'
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/flexfec_sender.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/ulpfec_generator.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

using Fec = ForwardErrorCorrection;

// One SSRC carries the media in every benchmark below; the ULPFEC parity packets reuse it, while
// the FlexFEC ones get their own SSRC, kFlexfecSsrc.
constexpr uint32_t kSsrc = 0x12345678;
constexpr uint32_t kFlexfecSsrc = 0x0F0F0F0F;
constexpr int kFramePackets = 10;
constexpr size_t kPayloadSize = 1150;

// Builds ten packets with consecutive sequence numbers from first_seq, wrapping through the
// uint16_t cast, with the boolean argument set only on the last packet.
std::vector<std::string> Frame(uint16_t first_seq) {
  std::vector<std::string> frame;
  for (int i = 0; i < kFramePackets; ++i) {
    frame.push_back(fec_test::MediaPacket(kSsrc, static_cast<uint16_t>(first_seq + i),
                                          i == kFramePackets - 1, kPayloadSize, i));
  }
  return frame;
}

FecProtectionParams Params() {
  FecProtectionParams params;
  // NumFecPackets gives (10 × 85 + 128) >> 8 = 978 >> 8 = 3.
  params.fec_rate = 85;  // 3 parity packets for 10
  params.max_fec_frames = 1;
  return params;
}

void BM_UlpfecEncodeFrame(benchmark::State& state) {
  // Logging is switched off so that log output is not counted in the timings.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  UlpfecGenerator generator;
  generator.SetFecParameters(Params());
  std::vector<rtc::CopyOnWriteBuffer> frame;
  for (const auto& p : Frame(100)) frame.emplace_back(fec_test::Bytes(p), p.size(), 1500);
  // Summed and passed to DoNotOptimize so the generated packets count as used.
  size_t red_packets = 0;
  for (auto _ : state) {
    for (const auto& packet : frame) generator.AddRtpPacketAndGenerateFec(packet, 12);
    red_packets += generator.GetUlpfecPacketsAsRed(127, 125, 1000).size();
  }
  benchmark::DoNotOptimize(red_packets);
  // Items are media packets, so each iteration counts ten.
  state.SetItemsProcessed(state.iterations() * kFramePackets);
}
BENCHMARK(BM_UlpfecEncodeFrame);

void BM_FlexfecEncodeFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtp_test::SimulatedClock clock(1000);
  const RtpExtensionSize sizes[] = {{kRtpExtensionTransportSequenceNumber, 2}};
  FlexfecSender sender(118, kFlexfecSsrc, kSsrc, "", {}, sizes, nullptr, &clock);
  sender.SetFecParameters(Params());
  std::vector<RtpPacketToSend> frame;
  for (const auto& p : Frame(100)) {
    RtpPacketToSend packet(nullptr);
    packet.Parse(fec_test::Bytes(p), p.size());
    frame.push_back(packet);
  }
  size_t fec_packets = 0;
  for (auto _ : state) {
    // Each iteration feeds the same ten parsed packets, so every pass protects an identical frame.
    for (const auto& packet : frame) sender.AddRtpPacketAndGenerateFec(packet);
    fec_packets += sender.GetFecPackets("").size();
  }
  benchmark::DoNotOptimize(fec_packets);
  state.SetItemsProcessed(state.iterations() * kFramePackets);
}
BENCHMARK(BM_FlexfecEncodeFrame);

// One 10-packet frame with one media packet lost, through the engine's
// decoder (received side: 9 media and 3 parity packets).
void DecodeOneLoss(benchmark::State& state, bool flexfec) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // The encoder only produces the parity bytes once, before timing starts.
  auto encoder = flexfec ? Fec::CreateFlexfec(kFlexfecSsrc, kSsrc) : Fec::CreateUlpfec(kSsrc);
  const std::vector<std::string> frame = Frame(200);
  Fec::PacketList media;
  for (const auto& p : frame) {
    auto packet = std::make_unique<Fec::Packet>();
    packet->data = rtc::CopyOnWriteBuffer(fec_test::Bytes(p), p.size(), 1500);
    media.push_back(std::move(packet));
  }
  std::list<Fec::Packet*> parity;
  // The returned parity pointers point into the encoder's own packets and stay valid only until
  // its next EncodeFec call, so they are copied below while the encoder is still alive.
  encoder->EncodeFec(media, 85, 0, false, kFecMaskRandom, &parity);
  std::vector<Fec::ReceivedPacket> received;
  for (int i = 0; i < kFramePackets; ++i) {
    // Drops index 4 (sequence number 204), leaving nine media packets to pair with three parity
    // packets.
    if (i == 4) continue;
    Fec::ReceivedPacket r;
    r.ssrc = kSsrc;
    r.seq_num = static_cast<uint16_t>(200 + i);
    r.pkt = new Fec::Packet();
    r.pkt->data = rtc::CopyOnWriteBuffer(fec_test::Bytes(frame[i]), frame[i].size(), 1500);
    received.push_back(r);
  }
  // Parity packets get their own sequence range, starting at 9000, apart from the media numbers
  // 200 to 209.
  uint16_t parity_seq = 9000;
  for (const Fec::Packet* p : parity) {
    Fec::ReceivedPacket r;
    r.ssrc = flexfec ? kFlexfecSsrc : kSsrc;
    r.seq_num = parity_seq++;
    r.is_fec = true;
    r.pkt = new Fec::Packet();
    r.pkt->data = rtc::CopyOnWriteBuffer(p->data.cdata(), p->data.size(), 1500);
    received.push_back(r);
  }
  // A second instance decodes, so no encoder state leaks into the receive path.
  auto decoder = flexfec ? Fec::CreateFlexfec(kFlexfecSsrc, kSsrc) : Fec::CreateUlpfec(kSsrc);
  Fec::RecoveredPacketList recovered;
  size_t rebuilt = 0;
  for (auto _ : state) {
    for (const auto& r : received) {
      // The reader rewrites parity headers in place: give it its own copy,
      // as a receiver's fresh packet would be.
      Fec::ReceivedPacket copy = r;
      // Media copies share their Packet through the refcounted pointer, since only parity headers
      // are rewritten.
      if (r.is_fec) {
        copy.pkt = new Fec::Packet();
        copy.pkt->data = rtc::CopyOnWriteBuffer(r.pkt->data.cdata(), r.pkt->data.size(), 1500);
      }
      decoder->DecodeFec(copy, &recovered);
    }
    // Counts the packets the decoder rebuilt; arrived packets have was_recovered clear.
    for (const auto& p : recovered) rebuilt += p->was_recovered;
    // Clearing the list and the stored parity packets makes each iteration start from an empty
    // decoder.
    decoder->ResetState(&recovered);
  }
  // The total must equal the iteration count, meaning exactly one rebuilt packet per iteration on
  // average.
  if (static_cast<int64_t>(rebuilt) != state.iterations()) state.SkipWithError("no packet rebuilt");
  // Twelve packets per iteration: nine media and three parity.
  state.SetItemsProcessed(state.iterations() * received.size());
}

void BM_UlpfecDecodeOneLoss(benchmark::State& state) { DecodeOneLoss(state, false); }
void BM_FlexfecDecodeOneLoss(benchmark::State& state) { DecodeOneLoss(state, true); }
BENCHMARK(BM_UlpfecDecodeOneLoss);
BENCHMARK(BM_FlexfecDecodeOneLoss);

// A peer's worst: 48 FlexFEC parity packets, each protecting all 109
// sequence numbers its mask can name with a 1,400-byte payload, then media
// packets of those numbers, each of which the decoder offers to every
// stored parity packet. Reported per packet received.
void BM_FlexfecDecodeAdversarial(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::string header(32, '\0');
  header[8] = 1;
  for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<char>(kSsrc >> (24 - 8 * i));
  // K0, K1 clear and every mask bit set; K2 set.
  header[18] = 0x7F;
  header[19] = static_cast<char>(0xFF);
  header[20] = 0x7F;
  for (int b = 21; b < 24; ++b) header[b] = static_cast<char>(0xFF);
  header[24] = static_cast<char>(0xFF);
  for (int b = 25; b < 32; ++b) header[b] = static_cast<char>(0xFF);
  // Each parity packet is the 32-byte header followed by 1,400 payload bytes, 1,432 bytes in all.
  const std::string parity = header + std::string(1400, '\x5A');
  const std::string media = fec_test::MediaPacket(kSsrc, 0, false, 1200, 1);
  auto decoder = Fec::CreateFlexfec(kFlexfecSsrc, kSsrc);
  Fec::RecoveredPacketList recovered;
  size_t packets = 0;
  for (auto _ : state) {
    // Parity sequence numbers 0 to 47 give 48 stored parity packets.
    for (int i = 0; i < 48; ++i) {
      Fec::ReceivedPacket r;
      r.ssrc = kFlexfecSsrc;
      r.seq_num = static_cast<uint16_t>(i);
      r.is_fec = true;
      r.pkt = new Fec::Packet();
      // Each parity packet gets a fresh buffer because the reader may rewrite header bytes in
      // place.
      r.pkt->data = rtc::CopyOnWriteBuffer(fec_test::Bytes(parity), parity.size(), 1500);
      decoder->DecodeFec(r, &recovered);
    }
    // Media numbers 0 to 106 follow, and each is offered to all 48 stored parity packets: 107 × 48
    // = 5,136 offers per iteration.
    for (int seq = 0; seq < 107; ++seq) {
      Fec::ReceivedPacket r;
      r.ssrc = kSsrc;
      r.seq_num = static_cast<uint16_t>(seq);
      r.pkt = new Fec::Packet();
      r.pkt->data = rtc::CopyOnWriteBuffer(fec_test::Bytes(media), media.size(), 1500);
      decoder->DecodeFec(r, &recovered);
    }
    // That is 155 received packets per iteration.
    packets += 48 + 107;
    // Resetting drops the stored parity and recovered packets, so every iteration pays the full
    // cost again.
    decoder->ResetState(&recovered);
  }
  // The running total is already summed over iterations, so it is passed as is.
  state.SetItemsProcessed(packets);
}
BENCHMARK(BM_FlexfecDecodeAdversarial);

}  // namespace
}  // namespace vrtc
