// vrtc::CallStats: the call-wide round-trip hub and the call's two
// transport-wide loss figures.
//
// RTCP modules report every measured round-trip time; once a second (at once
// after a new report) the hub drops reports older than 1.5 s and hands the
// largest remaining one and a smoothed average to every registered observer.
// The received transport-wide sequence numbers give a receive loss estimate
// per 200 numbers, and the send transport controller's receiver-report deltas
// a send loss estimate; the call reads both with its statistics.
//
//   vrtc::CallStats stats(clock, module_process_thread);
//   module_process_thread->RegisterModule(&stats, RTC_FROM_HERE);
//   stats.RegisterStatsObserver(&receive_side_cc);
//   transport->SetRtpSendLossRateObserver(&stats);
//   stats.OnRttUpdate(rtt_ms);                    // RTCP receive path
//   stats.OnReceivedSequenceNumber(transport_seq);  // every received packet
//   vrtc::CallStatsInterface::TransportLoss loss = stats.GetTransportLoss();
#ifndef VIDEO_CALL_STATS_H_
#define VIDEO_CALL_STATS_H_

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "call/call_stream_factories.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"

namespace rtc {
class QoETrace;
}  // namespace rtc

namespace vrtc {

class CallStatsObserver;
class Clock;
class ProcessThread;

class CallStats : public CallStatsInterface, public RtcpRttStats, public RtpSendLossRateObserver {
 public:
  // What GetQosStats answers.
  struct QosStats {
    uint32_t recv_expected = 0;
    float recv_loss_percent = 0.0f;
    uint32_t send_expected = 0;
    float send_loss_percent = 0.0f;
  };

  // The two periodic trace lines start on the constructing thread's message
  // queue when "enable_debug_qoe_trace" is on.
  CallStats(Clock* clock, ProcessThread* process_thread);
  ~CallStats() override;
  CallStats(const CallStats&) = delete;
  CallStats& operator=(const CallStats&) = delete;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(ProcessThread* process_thread) override;

  // CallStatsInterface. An observer is registered once however often it is
  // added; the process thread stops running the module while the list
  // changes.
  void RegisterStatsObserver(CallStatsObserver* observer) override;
  void DeregisterStatsObserver(CallStatsObserver* observer) override;
  RtcpRttStats* AsRtcpRttStats() override { return this; }
  RtpSendLossRateObserver* AsRtpSendLossRateObserver() override { return this; }
  void OnReceivedSequenceNumber(uint16_t sequence_number) override;
  // GetQosStats in the call's record.
  TransportLoss GetTransportLoss() override;
  // The last started receive stream's RTP receiver; a stream clears only its
  // own registration. No receive-loss callback is running when Clear
  // returns.
  void SetTransportRecvLossObserver(TransportRecvLossObserver* observer) override;
  void ClearTransportRecvLossObserver(TransportRecvLossObserver* observer) override;

  // RtcpRttStats, from any thread.
  void OnRttUpdate(int64_t rtt_ms) override;
  // The smoothed average, -1 before there is one.
  int64_t LastProcessedRtt() const override;

  // RtpSendLossRateObserver: the packets expected and lost between two
  // receiver reports, added up until the next statistics read.
  void OnSendLossRateUpdate(int32_t packets_expected_delta, int32_t packets_lost_delta) override;

  // The receive figures of the last finished 200-number interval (cleared
  // once more than 5 s old, after this read) and the send figures
  // accumulated since the last read that had more than 50 expected packets.
  QosStats GetQosStats();

  // The trace lines' texts; neither resets anything.
  std::string ReceiveTraceText() const;
  std::string SendTraceText() const;

  // What the destructor reports as the call's average round-trip time: none
  // before 10 s have passed since the first report, or without an average.
  absl::optional<int> LifetimeAverageRttMs() const;

 private:
  struct RttReport {
    int64_t rtt_ms;
    int64_t time_ms;
  };

  void AddToSequenceWindow(int64_t number);

  Clock* const clock_;
  ProcessThread* const process_thread_;
  // Written by the process thread as it starts and stops, read by
  // registrations and RTCP threads.
  std::atomic<bool> process_thread_attached_{false};

  std::mutex reports_mutex_;
  int64_t last_process_time_ms_;
  std::list<RttReport> reports_;
  int64_t time_of_first_rtt_ms_ = -1;

  mutable std::mutex avg_rtt_mutex_;
  int64_t avg_rtt_ms_ = -1;
  int64_t max_rtt_ms_ = -1;
  int64_t sum_avg_rtt_ms_ = 0;
  int64_t num_avg_rtt_ = 0;

  // Process thread only (the module is off the thread while it changes).
  std::vector<CallStatsObserver*> observers_;

  // Held while the receive-loss observer is called, so that clearing it
  // waits for a running call.
  std::mutex recv_loss_observer_mutex_;
  TransportRecvLossObserver* recv_loss_observer_ = nullptr;

  mutable std::mutex loss_mutex_;
  uint16_t recv_first_sequence_number_ = 0;
  uint16_t recv_newest_sequence_number_ = 0;
  int32_t recv_loss_percent_ = 0;
  uint32_t recv_expected_ = 0;
  int64_t last_loss_computation_ms_ = 0;
  int32_t packets_received_in_interval_ = 0;
  int64_t packets_received_total_ = 0;
  // Numbers unwrapped to 64 bits: a wrap-aware 16-bit order is no strict
  // weak order once the numbers span half the number space (restart, stale
  // or crafted packet).
  SequenceNumberUnwrapper window_unwrapper_;
  std::set<int64_t> sequence_window_;
  // A number that arrived more than the window's span behind its newest:
  // stale, unless the next number lands near it too (the numbering moved).
  absl::optional<int64_t> behind_window_;
  uint64_t send_expected_ = 0;
  uint64_t send_lost_ = 0;

  std::unique_ptr<rtc::QoETrace> receive_trace_;
  std::unique_ptr<rtc::QoETrace> send_trace_;
};

}  // namespace vrtc

#endif  // VIDEO_CALL_STATS_H_
