// Speed of the video payload formats per packet: packetizing a 100 KB H.264
// IDR frame and a 10 KB VP8 frame, depacketizing their packets, and what a
// peer can make the depacketizers cost with the most units a 64 KB
// aggregation packet can hold, in time and in log lines, and the lines of
// the malformed packets that log one each.
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr int kMaxPayloadLen = 1200;

std::vector<uint8_t> Frame(size_t size, uint8_t header) {
  std::vector<uint8_t> frame(size);
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(0x40 + i % 97);
  frame[0] = header;
  return frame;
}

RtpPacketizer::PayloadLimits Limits() {
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = kMaxPayloadLen;
  limits.first_packet_reduction_len = 12;  // room for frame-level extensions
  return limits;
}

RTPVideoHeader HeaderFor(VideoCodecType codec) {
  RTPVideoHeader header;
  if (codec == kVideoCodecH264) {
    header.video_type_header.emplace<RTPVideoHeaderH264>();
  } else {
    auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
    vp8.InitRTPVideoHeaderVP8();
    vp8.pictureId = 1234;
    vp8.temporalIdx = 0;
    vp8.tl0PicIdx = 7;
  }
  return header;
}

// An IDR slice preceded by a 20-byte SPS and a 6-byte PPS.
struct H264Idr {
  std::vector<uint8_t> data;
  RTPFragmentationHeader fragmentation;
};

H264Idr MakeIdr(size_t size) {
  H264Idr idr;
  idr.data = Frame(size, 0x67);
  idr.data[20] = 0x68;
  idr.data[26] = 0x65;
  idr.fragmentation.Resize(3);
  const size_t offsets[] = {0, 20, 26};
  const size_t lengths[] = {20, 6, size - 26};
  for (int i = 0; i < 3; ++i) {
    idr.fragmentation.fragmentationOffset[i] = offsets[i];
    idr.fragmentation.fragmentationLength[i] = lengths[i];
  }
  return idr;
}

// Per packet: planning the frame plus writing each packet.
void Packetize(benchmark::State& state, VideoCodecType codec, const std::vector<uint8_t>& frame,
               const RTPFragmentationHeader* fragmentation) {
  const RTPVideoHeader header = HeaderFor(codec);
  RtpPacketToSend packet(nullptr);
  int64_t packets = 0;
  for (auto _ : state) {
    std::unique_ptr<RtpPacketizer> packetizer =
        RtpPacketizer::CreateForCodec(codec, frame, Limits(), header, fragmentation);
    while (packetizer->FillNextPacket(&packet)) ++packets;
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(packets);
  state.counters["packets_per_frame"] = static_cast<double>(packets) / state.iterations();
}

void BM_PacketizeH264Idr100KB(benchmark::State& state) {
  const H264Idr idr = MakeIdr(100 * 1024);
  Packetize(state, kVideoCodecH264, idr.data, &idr.fragmentation);
}
BENCHMARK(BM_PacketizeH264Idr100KB);

void BM_PacketizeVp8Frame10KB(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame(10 * 1024, 0x10);
  Packetize(state, kVideoCodecVP8, frame, nullptr);
}
BENCHMARK(BM_PacketizeVp8Frame10KB);

std::vector<std::vector<uint8_t>> Payloads(VideoCodecType codec, const std::vector<uint8_t>& frame,
                                           const RTPFragmentationHeader* fragmentation) {
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::CreateForCodec(codec, frame, Limits(), HeaderFor(codec), fragmentation);
  std::vector<std::vector<uint8_t>> payloads;
  RtpPacketToSend packet(nullptr);
  while (packetizer->FillNextPacket(&packet)) {
    payloads.emplace_back(packet.payload().begin(), packet.payload().end());
  }
  return payloads;
}

// Per packet: the frame's packets in turn, FU-A starts copying their data.
void Depacketize(benchmark::State& state, VideoCodecType codec,
                 const std::vector<std::vector<uint8_t>>& payloads) {
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(codec);
  for (auto _ : state) {
    for (const std::vector<uint8_t>& payload : payloads) {
      RtpDepacketizer::DepacketizedPayload parsed;
      const bool ok = depacketizer->ParsePayload(&parsed, payload.data(), payload.size());
      benchmark::DoNotOptimize(ok);
    }
  }
  state.SetItemsProcessed(state.iterations() * payloads.size());
}

void BM_DepacketizeH264Idr100KB(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);  // the parameter-set look-ups warn
  const H264Idr idr = MakeIdr(100 * 1024);
  Depacketize(state, kVideoCodecH264, Payloads(kVideoCodecH264, idr.data, &idr.fragmentation));
}
BENCHMARK(BM_DepacketizeH264Idr100KB);

void BM_DepacketizeVp8Frame10KB(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame(10 * 1024, 0x10);
  Depacketize(state, kVideoCodecVP8, Payloads(kVideoCodecVP8, frame, nullptr));
}
BENCHMARK(BM_DepacketizeVp8Frame10KB);

// The worst a peer can send: a 65,000-byte aggregation packet of 3-byte
// units (H.264 STAP-A of slices, H.265 AP of trailing slices), each looked
// up for its ids. Bytes per second bound the cost per received byte.
std::vector<uint8_t> AggregationOfTinyUnits(VideoCodecType codec) {
  std::vector<uint8_t> payload;
  if (codec == kVideoCodecH264) {
    payload = {0x78};
  } else {
    payload = {48 << 1, 0x01};
  }
  while (payload.size() + 5 <= 65000) {
    payload.insert(payload.end(), {0x00, 0x03});
    if (codec == kVideoCodecH264) {
      payload.insert(payload.end(), {0x41, 0x9A, 0x00});
    } else {
      payload.insert(payload.end(), {0x02, 0x01, 0xD0});
    }
  }
  return payload;
}

void BM_DepacketizeAdversarialAggregation(benchmark::State& state, VideoCodecType codec) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const std::vector<uint8_t> payload = AggregationOfTinyUnits(codec);
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(codec);
  for (auto _ : state) {
    RtpDepacketizer::DepacketizedPayload parsed;
    const bool ok = depacketizer->ParsePayload(&parsed, payload.data(), payload.size());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * payload.size());
  state.counters["units"] = static_cast<double>(payload.size() / 5);
}
BENCHMARK_CAPTURE(BM_DepacketizeAdversarialAggregation, H264StapA, kVideoCodecH264);
BENCHMARK_CAPTURE(BM_DepacketizeAdversarialAggregation, H265Ap, kVideoCodecH265);

// A STAP-A of nothing but SPS units, up to a 64 KB payload (a datagram
// transport passes RTP packets of any size a UDP datagram holds): empty
// units that fail to parse (the fuzzer's find), and whole SPS units without
// VUI, each of which the receive side rewrites (only the last one stays
// rewritten). The cost per byte must not grow with the payload.
std::vector<uint8_t> StapAOfSpsUnits(size_t size, bool rewritable) {
  const std::vector<uint8_t> empty_sps = {0x67};
  const std::vector<uint8_t> sps_without_vui = {0x67, 0x42, 0x00, 0x00, 0xF6, 0x05, 0x01, 0xEC, 0x80};
  const std::vector<uint8_t>& unit = rewritable ? sps_without_vui : empty_sps;
  std::vector<uint8_t> payload = {0x78};
  while (payload.size() + 2 + unit.size() <= size) {
    payload.insert(payload.end(), {0x00, static_cast<uint8_t>(unit.size())});
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  return payload;
}

void BM_DepacketizeH264StapAOfSps(benchmark::State& state, bool rewritable) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const std::vector<uint8_t> payload =
      StapAOfSpsUnits(static_cast<size_t>(state.range(0)), rewritable);
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(kVideoCodecH264);
  for (auto _ : state) {
    RtpDepacketizer::DepacketizedPayload parsed;
    const bool ok = depacketizer->ParsePayload(&parsed, payload.data(), payload.size());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK_CAPTURE(BM_DepacketizeH264StapAOfSps, Empty, false)->Arg(2048)->Arg(16384)->Arg(65500);
BENCHMARK_CAPTURE(BM_DepacketizeH264StapAOfSps, Rewritten, true)->Arg(2048)->Arg(16384)->Arg(65500);

// The benchmarks above silence logging, so lines logged per unit do not show
// in their times. Here a sink takes every warning (nothing goes to the
// console) and counts them: "log_lines_first_packet" for the first packet a
// depacketizer sees (a 65,536-byte STAP-A of 21,845 empty SPS units once
// logged 43,680 lines), "log_lines_per_packet" over a run of such packets.
class CountingLogSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string&, rtc::LoggingSeverity, const char*) override { ++lines; }
  void OnLogMessage(const std::string&, rtc::LoggingSeverity) override { ++lines; }
  void OnLogMessage(const std::string&) override { ++lines; }
  int64_t lines = 0;
};

// Per packet: `payload` again and again, of `units` units.
void DepacketizeCountingLogLines(benchmark::State& state, VideoCodecType codec,
                                 const std::vector<uint8_t>& payload, size_t units) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  CountingLogSink sink;
  rtc::AddLogSink(&sink, rtc::LS_WARNING);
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(codec);
  int64_t first_packet_lines = -1;
  for (auto _ : state) {
    RtpDepacketizer::DepacketizedPayload parsed;
    const bool ok = depacketizer->ParsePayload(&parsed, payload.data(), payload.size());
    benchmark::DoNotOptimize(ok);
    if (first_packet_lines < 0) first_packet_lines = sink.lines;
  }
  rtc::RemoveLogSink(&sink);
  state.SetBytesProcessed(state.iterations() * payload.size());
  state.counters["units"] = static_cast<double>(units);
  state.counters["log_lines_first_packet"] = static_cast<double>(first_packet_lines);
  state.counters["log_lines_per_packet"] =
      static_cast<double>(sink.lines) / static_cast<double>(state.iterations());
}

void BM_DepacketizeH264StapAOfEmptySpsLogged(benchmark::State& state) {
  const std::vector<uint8_t> payload =
      StapAOfSpsUnits(static_cast<size_t>(state.range(0)), /*rewritable=*/false);
  DepacketizeCountingLogLines(state, kVideoCodecH264, payload, (payload.size() - 1) / 3);
}
BENCHMARK(BM_DepacketizeH264StapAOfEmptySpsLogged)->Arg(2048)->Arg(65536);

// The same with an H.265 AP of empty SPS units (2-byte headers): 16,383 of
// them in 65,536 bytes.
void BM_DepacketizeH265ApOfEmptySpsLogged(benchmark::State& state) {
  std::vector<uint8_t> payload = {48 << 1, 0x01};
  while (payload.size() + 4 <= static_cast<size_t>(state.range(0))) {
    payload.insert(payload.end(), {0x00, 0x02, 33 << 1, 0x01});
  }
  DepacketizeCountingLogLines(state, kVideoCodecH265, payload, (payload.size() - 2) / 4);
}
BENCHMARK(BM_DepacketizeH265ApOfEmptySpsLogged)->Arg(2048)->Arg(65536);

// Packets that log a line each, whatever their size: refused ones and FU
// starts whose slice header cannot be read. A peer can send them at packet
// rate; "log_lines_per_packet" over a run of one of them.
struct OneLinePacket {
  const char* name;
  VideoCodecType codec;
  std::vector<uint8_t> payload;
};
const OneLinePacket kOneLinePackets[] = {
    {"H264StapAHeaderOnly", kVideoCodecH264, {0x78, 0x00, 0x01}},
    {"H264StapALengthOverrun", kVideoCodecH264, {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x05, 0x68}},
    {"H264StapAEmptyUnit", kVideoCodecH264, {0x78, 0x00, 0x00, 0x00, 0x01, 0x67}},
    {"H264FuAWithoutFuHeader", kVideoCodecH264, {0x7C}},
    {"H264FuAStartWithoutSliceHeader", kVideoCodecH264, {0x7C, 0x85}},
    {"H265ApHeaderOnly", kVideoCodecH265, {0x60, 0x01, 0x00}},
    {"H265ApLengthOverrun", kVideoCodecH265, {0x60, 0x01, 0x00, 0x02, 0x02, 0x01, 0x00, 0x09, 0x02, 0x01}},
    {"H265ApUnitOfOneByte", kVideoCodecH265, {0x60, 0x01, 0x00, 0x01, 0x02}},
    {"H265FuWithoutFuHeader", kVideoCodecH265, {0x62, 0x01}},
    {"H265FuStartWithoutSliceHeader", kVideoCodecH265, {0x62, 0x01, 0x93}},
};

void BM_DepacketizeOneLinePacketLogged(benchmark::State& state) {
  const OneLinePacket& packet = kOneLinePackets[state.range(0)];
  state.SetLabel(packet.name);
  DepacketizeCountingLogLines(state, packet.codec, packet.payload, 1);
}
BENCHMARK(BM_DepacketizeOneLinePacketLogged)
    ->DenseRange(0, static_cast<int>(std::size(kOneLinePackets)) - 1);

}  // namespace
}  // namespace vrtc
