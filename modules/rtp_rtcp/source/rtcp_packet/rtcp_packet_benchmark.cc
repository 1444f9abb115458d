// Speed of the RTCP work on every report interval and feedback period:
// parsing a sender report with five report blocks plus SDES, and building
// and parsing transport-wide feedback for 100 and 1,000 packets.
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {
namespace rtcp {
namespace {

// The SR with five report blocks and the short SDES come well under 1500 bytes, so they leave in a
// single callback. Because the callback uses assign, only the last flushed buffer would be kept if
// there were more than one.
std::vector<uint8_t> SenderReportWithSdes() {
  SenderReport sr;
  sr.SetSenderSsrc(0x11111111);
  sr.SetNtp(0x0102030405060708);
  for (uint32_t i = 0; i < 5; ++i) {
    ReportBlock block;
    block.SetMediaSsrc(0x22222222 + i);
    block.SetCumulativeLost(static_cast<int32_t>(i));
    sr.AddReportBlock(block);
  }
  Sdes sdes;
  sdes.AddCName(0x11111111, "benchmark-cname-0123456789");
  CompoundPacket compound;
  compound.Append(&sr);
  compound.Append(&sdes);
  std::vector<uint8_t> bytes;
  compound.Build(1500, [&](absl::Span<const uint8_t> b) { bytes.assign(b.begin(), b.end()); });
  return bytes;
}

void BM_ParseSenderReportWithSdes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = SenderReportWithSdes();
  // Only the parsing is timed; the input bytes are built once, before the loop.
  for (auto _ : state) {
    const uint8_t* const end = bytes.data() + bytes.size();
    CommonHeader header;
    size_t blocks = 0;
    // Each pass parses one block header and moves on through NextPacket() until the end or the
    // first parse failure.
    for (const uint8_t* p = bytes.data(); p < end; p = header.NextPacket()) {
      if (!header.Parse(p, end - p)) break;
      if (header.type() == SenderReport::kPacketType) {
        SenderReport sr;
        blocks += sr.Parse(header) ? sr.report_blocks().size() : 0;
      } else if (header.type() == Sdes::kPacketType) {
        Sdes sdes;
        blocks += sdes.Parse(header) ? sdes.chunks().size() : 0;
      }
    }
    // Report blocks and SDES chunks are counted so that the parse results are used and the
    // compiler cannot drop them.
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_ParseSenderReportWithSdes);

// Arrivals every 2 ms with every tenth packet lost and an occasional late one.
TransportFeedback FilledFeedback(int packets) {
  TransportFeedback feedback;
  feedback.SetBase(60000, 1000000);
  int64_t arrival = 1000000;
  for (int i = 0; i < packets; ++i) {
    // Every seventeenth packet, starting with i = 0, arrives 80 ms after the one before it instead
    // of 2 ms.
    arrival += (i % 17 == 0) ? 80000 : 2000;
    // The arrival time is advanced before the skip, so a lost packet still leaves its gap in the
    // timeline.
    if (i % 10 == 9) continue;
    feedback.AddReceivedPacket(static_cast<uint16_t>(60000 + i), arrival);
  }
  return feedback;
}

void BM_BuildTransportFeedback(benchmark::State& state) {
  const int packets = static_cast<int>(state.range(0));
  // The buffer holds 4 bytes per packet plus 64 spare, and the flush callback discards its input,
  // so index ends at the written size.
  std::vector<uint8_t> buffer(packets * 4 + 64);
  for (auto _ : state) {
    // The feedback is filled inside the timed loop, so the cost of adding packets is measured
    // together with Create.
    TransportFeedback feedback = FilledFeedback(packets);
    size_t index = 0;
    feedback.Create(buffer.data(), &index, buffer.size(), [](absl::Span<const uint8_t>) {});
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildTransportFeedback)->Arg(100)->Arg(1000);

void BM_ParseTransportFeedback(benchmark::State& state) {
  // The feedback is built once, outside the timing. Create writes exactly BlockLength() bytes, so
  // `bytes` holds one complete block.
  const TransportFeedback built = FilledFeedback(static_cast<int>(state.range(0)));
  std::vector<uint8_t> bytes(built.BlockLength());
  size_t index = 0;
  built.Create(bytes.data(), &index, bytes.size(), [](absl::Span<const uint8_t>) {});
  for (auto _ : state) {
    CommonHeader header;
    // The return values are ignored because the input is known to be well formed.
    header.Parse(bytes.data(), bytes.size());
    TransportFeedback feedback;
    feedback.Parse(header);
    benchmark::DoNotOptimize(feedback.GetReceivedPackets().size());
  }
}
BENCHMARK(BM_ParseTransportFeedback)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace rtcp
}  // namespace vrtc
