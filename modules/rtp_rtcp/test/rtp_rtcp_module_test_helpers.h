// Recording stand-ins for what the call and video coding hand an RTP/RTCP
// module: the call's RTT statistics, the bandwidth observer, the receive-side
// estimate, the event log, the ack observer and a transport that keeps every
// RTP and RTCP packet. Shared by the module's tests and benchmarks.
//
//   vrtc::rtp_test::RecordingRttStats rtt_stats;
//   rtt_stats.set_processed_rtt(40);     // what the call would distribute
//   config.rtt_stats = &rtt_stats;
//   ... module.Process() ...
//   EXPECT_EQ(rtt_stats.updates().back(), 80);
#ifndef MODULES_RTP_RTCP_TEST_RTP_RTCP_MODULE_TEST_HELPERS_H_
#define MODULES_RTP_RTCP_TEST_RTP_RTCP_MODULE_TEST_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/call/transport.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/rtp_rtcp/source/playout_delay_oracle.h"

namespace vrtc {
namespace rtp_test {

// The call's RTT statistics: records what modules report and hands back a
// processed RTT the test chooses (negative: none yet).
class RecordingRttStats : public RtcpRttStats {
 public:
  void OnRttUpdate(int64_t rtt_ms) override {
    std::lock_guard<std::mutex> guard(mutex_);
    updates_.push_back(rtt_ms);
  }
  int64_t LastProcessedRtt() const override {
    std::lock_guard<std::mutex> guard(mutex_);
    return processed_rtt_ms_;
  }
  void set_processed_rtt(int64_t rtt_ms) {
    std::lock_guard<std::mutex> guard(mutex_);
    processed_rtt_ms_ = rtt_ms;
  }
  std::vector<int64_t> updates() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return updates_;
  }

 private:
  mutable std::mutex mutex_;
  int64_t processed_rtt_ms_ = -1;
  std::vector<int64_t> updates_;
};

// The call's bandwidth observer: REMB/TMMBR estimates and receiver reports.
class RecordingBandwidthObserver : public RtcpBandwidthObserver {
 public:
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override {
    estimates.push_back(bitrate_bps);
  }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                    int64_t now_ms) override {
    reports.push_back({report_blocks, rtt_ms, now_ms});
  }
  struct Report {
    ReportBlockList blocks;
    int64_t rtt_ms;
    int64_t now_ms;
  };
  std::vector<uint32_t> estimates;
  std::vector<Report> reports;
};

// A receive-side estimate fixed by the test.
class FixedRemoteBitrateEstimator : public RemoteBitrateEstimator {
 public:
  void OnRttUpdate(int64_t, int64_t) override {}
  void IncomingPacket(int64_t, size_t, const ParsedRtpHeader&) override {}
  void RemoveStream(uint32_t) override {}
  void SetMinBitrate(int) override {}
  int64_t TimeUntilNextProcess() override { return 1000; }
  void Process() override {}
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override {
    if (!valid) return false;
    *ssrcs = ssrcs_;
    *bitrate_bps = bitrate_bps_;
    return true;
  }
  void Set(std::vector<uint32_t> ssrcs, uint32_t bitrate_bps) {
    ssrcs_ = std::move(ssrcs);
    bitrate_bps_ = bitrate_bps;
    valid = true;
  }
  bool valid = false;

 private:
  std::vector<uint32_t> ssrcs_;
  uint32_t bitrate_bps_ = 0;
};

// Keeps the outgoing RTCP packets an event log is given.
class RecordingEventLog : public RtcEventLog {
 public:
  bool StartLogging(std::unique_ptr<RtcEventLogOutput>, int64_t) override { return true; }
  void StopLogging() override {}
  void Log(std::unique_ptr<RtcEvent> event) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (event->GetType() == RtcEvent::Type::RtcpPacketOutgoing) {
      outgoing_rtcp.push_back(static_cast<const RtcEventRtcpPacketOutgoing&>(*event).packet());
    }
    ++events;
  }
  std::mutex mutex_;
  size_t events = 0;
  std::vector<std::vector<uint8_t>> outgoing_rtcp;
};

// The video FEC controller's padding notice.
class RecordingFecController : public FecController {
 public:
  void OnGetPadding() override { ++padding_notices; }
  size_t padding_notices = 0;
};

class RecordingAckObserver : public RtcpAckObserver {
 public:
  void OnReceivedAck(int64_t extended_highest_sequence_number) override {
    acks.push_back(extended_highest_sequence_number);
  }
  std::vector<int64_t> acks;
};

// Keeps every packet; answers true.
class ModuleRecordingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (keep) rtp.emplace_back(packet, packet + length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (keep) rtcp.emplace_back(packet, packet + length);
    ++rtcp_count;
    return true;
  }
  std::mutex mutex_;
  bool keep = true;
  size_t rtcp_count = 0;
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
};

}  // namespace rtp_test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_RTP_RTCP_MODULE_TEST_HELPERS_H_
