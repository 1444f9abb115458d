// One fuzzing step over the transport feedback adapter, shared by the
// bounded random test and the libFuzzer target: the bytes are a script of
// added packets, socket send reports, route changes and transport-wide
// feedback blocks, the last parsed from the bytes as the network delivers
// them.
#ifndef MODULES_CONGESTION_CONTROLLER_RTP_TEST_TRANSPORT_FEEDBACK_ADAPTER_FUZZ_TARGET_H_
#define MODULES_CONGESTION_CONTROLLER_RTP_TEST_TRANSPORT_FEEDBACK_ADAPTER_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {
namespace rtp_cc_test {

inline void FuzzCheck(bool condition) {
  if (!condition) abort();
}

// Returns the number of feedback reports the adapter produced.
inline int RunTransportFeedbackAdapterFuzzInput(const uint8_t* data, size_t size) {
  TransportFeedbackAdapter adapter;
  int reports = 0;
  int64_t now_ms = 100000;
  size_t i = 0;
  auto take = [&](size_t n) -> const uint8_t* {
    if (size - i < n) return nullptr;
    const uint8_t* p = data + i;
    i += n;
    return p;
  };
  while (i < size) {
    const uint8_t op = data[i++];
    now_ms += op >> 4;
    switch (op & 3) {
      case 0: {
        const uint8_t* p = take(3);
        if (!p) return reports;
        RtpPacketSendInfo info;
        info.transport_sequence_number = static_cast<uint16_t>((p[0] << 8) | p[1]);
        info.has_rtp_sequence_number = p[2] & 1;
        info.length = p[2] * 8u;
        adapter.AddPacket(info, p[2] & 0x0f, Timestamp::Millis(now_ms));
        break;
      }
      case 1: {
        const uint8_t* p = take(3);
        if (!p) return reports;
        rtc::SentPacket sent((p[0] << 8) | p[1], now_ms - (p[2] & 7));
        sent.info.included_in_feedback = p[2] & 8;
        sent.info.included_in_allocation = p[2] & 16;
        sent.info.packet_size_bytes = p[2];
        if (p[2] & 32) sent.packet_id = -1;
        absl::optional<SentPacket> result = adapter.ProcessSentPacket(sent);
        if (result) FuzzCheck(result->data_in_flight == adapter.GetOutstandingData());
        break;
      }
      case 2: {
        const uint8_t* p = take(1);
        if (!p) return reports;
        adapter.SetNetworkIds(p[0] & 1, (p[0] >> 1) & 1);
        break;
      }
      default: {
        // A length byte, then that many words of feedback payload.
        const uint8_t* p = take(1);
        if (!p) return reports;
        const size_t words = p[0];
        const uint8_t* payload = take(words * 4);
        if (!payload) return reports;
        std::vector<uint8_t> block = {0x8F, 205, 0, static_cast<uint8_t>(words)};
        block.insert(block.end(), payload, payload + words * 4);
        rtcp::CommonHeader header;
        if (!header.Parse(block.data(), block.size())) break;
        rtcp::TransportFeedback feedback;
        if (!feedback.Parse(header)) break;
        absl::optional<TransportPacketsFeedback> report =
            adapter.ProcessTransportFeedback(feedback, Timestamp::Millis(now_ms));
        if (report) {
          ++reports;
          FuzzCheck(!report->packet_feedbacks.empty() || !report->sendless_arrival_times.empty());
          FuzzCheck(report->data_in_flight == adapter.GetOutstandingData());
        }
        break;
      }
    }
  }
  return reports;
}

}  // namespace rtp_cc_test
}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_RTP_TEST_TRANSPORT_FEEDBACK_ADAPTER_FUZZ_TARGET_H_
