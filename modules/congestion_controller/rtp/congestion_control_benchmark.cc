// Costs of the send-side congestion control per packet: the adapter's
// add / sent / feedback path, and the network controller per 100-packet
// report. Goal: under 1 % of one core at 5,000 packets a second, i.e. under
// 2 us per packet all in.
#include <stdint.h>

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/congestion_controller/vrtc_cc/vrtc_cc_network_control.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

constexpr int kPacketsPerReport = 100;

// Packets 200 us apart (5,000 a second), 40 ms one way, every 20th lost;
// feedback after each 100 packets, parsed from the wire as the RTCP path does.
void BM_AdapterAddSentFeedbackPerPacket(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  TransportFeedbackAdapter adapter;
  uint16_t seq = 0;
  int64_t now_us = 1000000000;
  for (auto _ : state) {
    const uint16_t first = seq;
    for (int i = 0; i < kPacketsPerReport; ++i, ++seq, now_us += 200) {
      RtpPacketSendInfo info;
      info.transport_sequence_number = seq;
      info.has_rtp_sequence_number = true;
      info.length = 1200;
      adapter.AddPacket(info, 0, Timestamp::Micros(now_us));
      rtc::SentPacket sent(seq, now_us / 1000);
      sent.info.included_in_feedback = true;
      benchmark::DoNotOptimize(adapter.ProcessSentPacket(sent));
    }
    rtcp::TransportFeedback built;
    built.SetBase(first, now_us);
    for (int i = 0; i < kPacketsPerReport; ++i) {
      if (i % 20 != 7) built.AddReceivedPacket(static_cast<uint16_t>(first + i), now_us + 200 * i);
    }
    std::vector<uint8_t> bytes(built.BlockLength());
    size_t index = 0;
    built.Create(bytes.data(), &index, bytes.size(), nullptr);
    rtcp::CommonHeader header;
    header.Parse(bytes.data(), bytes.size());
    rtcp::TransportFeedback parsed;
    parsed.Parse(header);
    benchmark::DoNotOptimize(
        adapter.ProcessTransportFeedback(parsed, Timestamp::Micros(now_us + 40000)));
  }
  state.SetItemsProcessed(state.iterations() * kPacketsPerReport);
}
BENCHMARK(BM_AdapterAddSentFeedbackPerPacket);

// The controller's share: 100 sent packets and one report of them.
void BM_ControllerPer100PacketReport(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock(100000);
  NetworkControllerConfig config;
  config.constraints.at_time = Timestamp::Millis(100000);
  config.constraints.starting_rate = DataRate::KilobitsPerSec(1000);
  config.constraints.max_data_rate = DataRate::KilobitsPerSec(20000);
  VrtcCcNetworkController controller(config, false, nullptr, nullptr, &clock);
  ProcessInterval interval;
  interval.at_time = Timestamp::Millis(100000);
  controller.OnProcessInterval(interval);
  int64_t now_us = 100000000;
  int64_t sequence = 1;
  for (auto _ : state) {
    TransportPacketsFeedback report;
    for (int i = 0; i < kPacketsPerReport; ++i, now_us += 200) {
      SentPacket sent;
      sent.send_time = Timestamp::Micros(now_us);
      sent.size = DataSize::Bytes(1200);
      sent.sequence_number = sequence++;
      benchmark::DoNotOptimize(controller.OnSentPacket(sent));
      PacketResult result;
      result.sent_packet = sent;
      if (i % 20 != 7) result.receive_time = Timestamp::Micros(now_us + 40000);
      report.packet_feedbacks.push_back(result);
    }
    report.feedback_time = Timestamp::Micros(now_us + 60000);
    benchmark::DoNotOptimize(controller.OnTransportPacketsFeedback(report));
    clock.AdvanceMs(20);
  }
  state.SetItemsProcessed(state.iterations() * kPacketsPerReport);
}
BENCHMARK(BM_ControllerPer100PacketReport);

}  // namespace
}  // namespace vrtc
