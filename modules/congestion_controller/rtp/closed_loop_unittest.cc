// The send-side congestion control in a closed loop over a deterministic
// simulated bottleneck: a media source that follows the target rate, a
// leaky-bucket pacer at the controller's pacing rate, the seeded link model,
// and a receiver that answers with real transport-wide feedback bytes, which
// the sender parses and passes through the adapter to the controller.
//
// Prints per-scenario figures; asserts only gross failures.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/congestion_controller/vrtc_cc/vrtc_cc_network_control.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

// Every media and probe packet has this size, and the source and pacer budgets count in whole
// packets of it.
constexpr int64_t kPacketBytes = 1200;
// At 50 ms the receiver turns everything it got since the last report into one transport-feedback
// packet.
constexpr int64_t kFeedbackIntervalMs = 50;
// The controller's OnProcessInterval runs every 25 ms of simulated time.
constexpr int64_t kProcessIntervalMs = 25;

struct Phase {
  int capacity_kbps;
  int64_t duration_ms;
};

struct Scenario {
  const char* name;
  std::vector<Phase> phases;
  int one_way_delay_ms;
  int jitter_ms;
  int loss_percent;
};

// time_to_90_percent_s stays -1 if the target never reaches 0.9 of the phase's capacity. The two
// ratios cover only the last 10000 ms of the phase.
struct PhaseFigures {
  double time_to_90_percent_s = -1;
  double mean_target_ratio_last_10s = 0;
  double max_target_ratio_last_10s = 0;
};

class ClosedLoop {
 public:
  // `clock_` and `now_ms_` both start at 100000 ms, and each Step advances both by 1 ms, so the
  // controller's clock and the loop's time agree.
  explicit ClosedLoop(const Scenario& scenario) : scenario_(scenario), clock_(100000) {
    NetworkControllerConfig config;
    config.constraints.at_time = Now();
    config.constraints.min_data_rate = DataRate::KilobitsPerSec(30);
    config.constraints.starting_rate = DataRate::KilobitsPerSec(300);
    config.constraints.max_data_rate = DataRate::KilobitsPerSec(10000);
    controller_ = std::make_unique<VrtcCcNetworkController>(config, false, nullptr, nullptr, &clock_);
  }

  // One Step per simulated millisecond. Each phase opens a new link at its capacity, and figures
  // are collected per phase.
  std::vector<PhaseFigures> Run() {
    std::vector<PhaseFigures> figures;
    for (const Phase& phase : scenario_.phases) {
      StartLink(phase.capacity_kbps);
      const int64_t phase_start_ms = now_ms_;
      const double capacity_bps = phase.capacity_kbps * 1000.0;
      PhaseFigures phase_figures;
      double ratio_sum = 0;
      int64_t ratio_count = 0;
      for (int64_t t = 0; t < phase.duration_ms; ++t) {
        Step();
        // Example: a 450 kbps target on a 500 kbps link gives 0.9, which sets
        // time_to_90_percent_s.
        const double ratio = target_.bps() / capacity_bps;
        if (phase_figures.time_to_90_percent_s < 0 && ratio >= 0.9)
          phase_figures.time_to_90_percent_s = (now_ms_ - phase_start_ms) / 1000.0;
        // For a 30000 ms phase this holds for t from 20000 to 29999: 10000 samples.
        if (phase.duration_ms - t <= 10000) {
          ratio_sum += ratio;
          ++ratio_count;
          phase_figures.max_target_ratio_last_10s =
              std::max(phase_figures.max_target_ratio_last_10s, ratio);
        }
        // Every 500 ms the window's bytes become a rate: bytes × 8 ÷ 0.5 s = bytes × 16, so 62500
        // bytes is 1 Mbps.
        if (t % 500 == 499) {
          pacer_windows_.push_back({pacer_bytes_in_window_ * 16.0, pacing_rate_.bps() * 1.0,
                                    capacity_bps});
          pacer_bytes_in_window_ = 0;
        }
      }
      phase_figures.mean_target_ratio_last_10s = ratio_count ? ratio_sum / ratio_count : 0;
      figures.push_back(phase_figures);
    }
    return figures;
  }

  // Queue delay is the measured one-way time minus the configured delay, so it also includes the
  // jitter. Index size × 95 / 100: with 200 samples it is the 191st smallest.
  double QueueDelayP95Ms() {
    if (queue_delays_ms_.empty()) return 0;
    std::vector<double> sorted = queue_delays_ms_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() * 95 / 100];
  }
  // `lost_` counts packets the link refused at entry and packets it reports as not received.
  double LossPercent() const { return sent_ ? 100.0 * lost_ / sent_ : 0; }
  // Mean of pacer output / pacing rate and pacer output / capacity over the
  // 500 ms windows.
  void PacerRatios(double* to_pacing, double* to_capacity) const {
    // Windows with a zero pacing rate add 0 to the first sum but still count in its mean.
    double a = 0, b = 0;
    for (const auto& w : pacer_windows_) {
      a += w.pacing_bps > 0 ? w.output_bps / w.pacing_bps : 0;
      b += w.output_bps / w.capacity_bps;
    }
    *to_pacing = pacer_windows_.empty() ? 0 : a / pacer_windows_.size();
    *to_capacity = pacer_windows_.empty() ? 0 : b / pacer_windows_.size();
  }

 private:
  struct PacerWindow {
    double output_bps, pacing_bps, capacity_bps;
  };
  struct InFlightFeedback {
    int64_t deliver_ms;
    std::vector<uint8_t> bytes;
  };

  Timestamp Now() const { return Timestamp::Millis(now_ms_); }

  // Seed 76 plus the number of links, so each phase's link is seeded differently but reproducibly.
  // Old links stay in `links_` and are still polled.
  void StartLink(int capacity_kbps) {
    BuiltInNetworkBehaviorConfig config;
    config.link_capacity_kbps = capacity_kbps;
    config.queue_delay_ms = scenario_.one_way_delay_ms;
    config.delay_standard_deviation_ms = scenario_.jitter_ms;
    config.loss_percent = scenario_.loss_percent;
    config.queue_length_packets = 100;
    // Packets already queued drain through the old link.
    links_.push_back(SimulatedNetwork::Create(config, 76 + links_.size()));
    // A failed ASSERT only returns from this function, so Run goes on with no new link.
    ASSERT_NE(links_.back(), nullptr);
  }

  // Only the parts present in the update change. Probe clusters are queued for sending in Step.
  void Apply(const NetworkControlUpdate& update) {
    if (update.target_rate) target_ = update.target_rate->target_rate;
    if (update.pacer_config) pacing_rate_ = update.pacer_config->data_rate();
    for (const ProbeClusterConfig& cluster : update.probe_cluster_configs) ScheduleProbe(cluster);
  }

  // A probe cluster: padding packets at the cluster's rate, enough for its
  // duration and probe count, tagged with the cluster as the pacer does.
  void ScheduleProbe(const ProbeClusterConfig& cluster) {
    // A non-positive rate is skipped, which also keeps the spacing division below away from zero.
    const int64_t bps = cluster.target_data_rate.bps();
    if (bps <= 0) return;
    // Example: 1,000,000 bps for 15000 us is 1875 bytes, which rounds up to 2 packets. The count
    // is the larger of that and the cluster's probe count.
    const int64_t min_bytes = bps * cluster.target_duration.us() / 8000000;
    const int64_t count = std::max<int64_t>(cluster.target_probe_count,
                                            (min_bytes + kPacketBytes - 1) / kPacketBytes);
    PacedPacketInfo info;
    info.send_bitrate_bps = static_cast<int>(bps);
    info.probe_cluster_id = cluster.id;
    info.probe_cluster_min_probes = cluster.target_probe_count;
    info.probe_cluster_min_bytes = static_cast<int>(min_bytes);
    // 1200 × 8e6 / 1,000,000 bps = 9600 us between probes.
    const double spacing_us = kPacketBytes * 8e6 / bps;
    // A cluster starts no earlier than the last queued probe, so the queue stays ordered by send
    // time.
    const int64_t start_us = std::max(now_ms_ * 1000, probe_queue_.empty()
                                                          ? 0
                                                          : probe_queue_.back().first);
    for (int64_t k = 0; k < count; ++k)
      probe_queue_.push_back({start_us + static_cast<int64_t>(k * spacing_us), info});
  }

  // Order within a millisecond: source, pacer, probes, link deliveries, feedback sent and
  // delivered, then the controller's process interval.
  void Step() {
    ++now_ms_;
    clock_.AdvanceMs(1);
    // The media source follows the target.
    source_budget_bytes_ += target_.bps() / 8000.0;
    while (source_budget_bytes_ >= kPacketBytes) {
      source_budget_bytes_ -= kPacketBytes;
      ++queued_packets_;
    }
    // The pacer sends at the pacing rate, with at most 5 ms of debt saved.
    pacer_budget_bytes_ = std::min(pacer_budget_bytes_ + pacing_rate_.bps() / 8000.0,
                                   pacing_rate_.bps() / 8000.0 * 5);
    while (queued_packets_ > 0 && pacer_budget_bytes_ >= 0) {
      --queued_packets_;
      pacer_budget_bytes_ -= kPacketBytes;
      Send(PacedPacketInfo());
    }
    // Probes go out at their scheduled time, outside the pacer budget, but Send still counts them
    // in the pacer window.
    while (!probe_queue_.empty() && probe_queue_.front().first <= now_ms_ * 1000) {
      Send(probe_queue_.front().second);
      probe_queue_.pop_front();
    }
    // Every link is polled, including earlier phases' links, so their queued packets still arrive.
    for (auto& link : links_) {
      for (const PacketArrivalInfo& arrival : link->TakeDeliverablePackets(now_ms_ * 1000)) {
        if (arrival.receive_time_us == PacketArrivalInfo::kNotReceived) {
          ++lost_;
          continue;
        }
        // The receiver knows only the 16-bit transport number, the truncated packet id.
        received_[static_cast<uint16_t>(arrival.packet_id)] = arrival.receive_time_us;
        const int64_t send_us = send_times_us_[arrival.packet_id];
        queue_delays_ms_.push_back((arrival.receive_time_us - send_us) / 1000.0 -
                                   scenario_.one_way_delay_ms);
      }
    }
    // `now_ms_` starts at 100000, a multiple of both 50 and 25, so both timers fire at the first
    // Step that reaches a multiple.
    if (now_ms_ % kFeedbackIntervalMs == 0) SendFeedback();
    // Reports are delivered after the scenario's one-way delay. The delay is constant, so they
    // leave the deque in the order they entered.
    while (!feedback_in_flight_.empty() && feedback_in_flight_.front().deliver_ms <= now_ms_) {
      ReceiveFeedback(feedback_in_flight_.front().bytes);
      feedback_in_flight_.pop_front();
    }
    if (now_ms_ % kProcessIntervalMs == 0) {
      ProcessInterval interval;
      interval.at_time = Now();
      Apply(controller_->OnProcessInterval(interval));
    }
  }

  // The adapter learns of the packet first and then of its sending. The controller sees the packet
  // only if ProcessSentPacket returns one. The packet then goes into the newest link, and a
  // refusal (its queue holds 100) counts as lost.
  void Send(const PacedPacketInfo& pacing_info) {
    const uint64_t id = next_id_++;
    RtpPacketSendInfo info;
    info.pacing_info = pacing_info;
    // The 64-bit id keeps growing while the transport number wraps every 65536.
    info.transport_sequence_number = static_cast<uint16_t>(id);
    info.has_rtp_sequence_number = true;
    info.length = kPacketBytes;
    adapter_.AddPacket(info, 0, Now());
    rtc::SentPacket sent(static_cast<uint16_t>(id), now_ms_);
    sent.info.included_in_feedback = true;
    if (absl::optional<SentPacket> packet = adapter_.ProcessSentPacket(sent))
      Apply(controller_->OnSentPacket(*packet));
    send_times_us_[id] = now_ms_ * 1000;
    ++sent_;
    pacer_bytes_in_window_ += kPacketBytes;
    if (!links_.back()->AcceptPacket({kPacketBytes, now_ms_ * 1000, id})) ++lost_;
  }

  // The base is the lowest number in the map, and packets are added in ascending order until the
  // report refuses one. The map is cleared either way.
  void SendFeedback() {
    if (received_.empty()) return;
    rtcp::TransportFeedback feedback;
    feedback.SetBase(received_.begin()->first, received_.begin()->second);
    for (const auto& packet : received_) {
      if (!feedback.AddReceivedPacket(packet.first, packet.second)) break;
    }
    received_.clear();
    // The buffer is sized to the report's block length, and Create writes it from `index` 0.
    std::vector<uint8_t> bytes(feedback.BlockLength());
    size_t index = 0;
    ASSERT_TRUE(feedback.Create(bytes.data(), &index, bytes.size(), nullptr));
    // The report reaches the sender one one-way delay after it is built.
    feedback_in_flight_.push_back({now_ms_ + scenario_.one_way_delay_ms, std::move(bytes)});
  }

  // The bytes are parsed back as the RTCP path would: common header first, then the transport
  // feedback.
  void ReceiveFeedback(const std::vector<uint8_t>& bytes) {
    rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()));
    rtcp::TransportFeedback feedback;
    ASSERT_TRUE(feedback.Parse(header));
    // The adapter matches the report against its sent packets. The controller gets a report only
    // when the adapter produces one.
    if (auto report = adapter_.ProcessTransportFeedback(feedback, Now()))
      Apply(controller_->OnTransportPacketsFeedback(*report));
  }

  const Scenario scenario_;
  rtc::ManualMonotonicClock clock_;
  int64_t now_ms_ = 100000;
  std::unique_ptr<VrtcCcNetworkController> controller_;
  TransportFeedbackAdapter adapter_;
  std::vector<std::unique_ptr<SimulatedNetwork>> links_;
  // These hold until the controller's first update. The target equals the configured starting
  // rate, and the pacing rate is 2.5 times it.
  DataRate target_ = DataRate::KilobitsPerSec(300);
  DataRate pacing_rate_ = DataRate::KilobitsPerSec(750);
  // Pairs of scheduled send time in us and the cluster's pacing info, ordered by time.
  std::deque<std::pair<int64_t, PacedPacketInfo>> probe_queue_;  // send time us
  double source_budget_bytes_ = 0;
  double pacer_budget_bytes_ = 0;
  int64_t queued_packets_ = 0;
  uint64_t next_id_ = 1;
  std::map<uint64_t, int64_t> send_times_us_;
  // The receiver's packets since its last feedback, by 16-bit number; the
  // map order is the wire order while the numbers do not wrap in a report.
  std::map<uint16_t, int64_t> received_;
  std::deque<InFlightFeedback> feedback_in_flight_;
  std::vector<double> queue_delays_ms_;
  std::vector<PacerWindow> pacer_windows_;
  double pacer_bytes_in_window_ = 0;
  int64_t sent_ = 0;
  int64_t lost_ = 0;
};

// Each row gives the name, phases of (kbps, ms), one-way delay in ms, jitter in ms and loss in
// percent. "rtt40" means 20 ms each way and "rtt200" means 100 ms.
TEST(CongestionControlClosedLoopTest, ScenarioTable) {
  // The previous log level is saved so it can be restored after the quiet run.
  const int32_t previous = rtc::GetMinLogSeverity();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const Scenario scenarios[] = {
      {"C=0.5M rtt40", {{500, 30000}}, 20, 0, 0},
      {"C=2M rtt40", {{2000, 30000}}, 20, 0, 0},
      {"C=5M rtt40", {{5000, 30000}}, 20, 0, 0},
      {"2->0.5->2M", {{2000, 25000}, {500, 25000}, {2000, 25000}}, 20, 0, 0},
      {"C=2M loss2%", {{2000, 30000}}, 20, 0, 2},
      {"C=2M loss5%", {{2000, 30000}}, 20, 0, 5},
      {"C=2M jitter20", {{2000, 30000}}, 20, 20, 0},
      {"C=2M rtt200", {{2000, 30000}}, 100, 0, 0},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    ClosedLoop loop(scenario);
    const std::vector<PhaseFigures> figures = loop.Run();
    double to_pacing = 0, to_capacity = 0;
    loop.PacerRatios(&to_pacing, &to_capacity);
    printf("%-14s p95 queue %6.1f ms, loss %5.2f %%, pacer/pacing %.2f, pacer/C %.2f\n",
           scenario.name, loop.QueueDelayP95Ms(), loop.LossPercent(), to_pacing, to_capacity);
    for (size_t i = 0; i < figures.size(); ++i) {
      printf("  phase %zu (%d kbps): first 0.9C at %5.1f s, mean target/C last 10 s %.2f\n", i,
             scenario.phases[i].capacity_kbps, figures[i].time_to_90_percent_s,
             figures[i].mean_target_ratio_last_10s);
      // Gross failures only: a target persistently far above the link, or
      // one that collapsed.
      EXPECT_LT(figures[i].mean_target_ratio_last_10s, 2.0);
      // A mean target below 0.1 of capacity over the last 10 s counts as collapsed, and one above
      // 2.0 as far above the link.
      EXPECT_GT(figures[i].mean_target_ratio_last_10s, 0.1);
    }
  }
  rtc::SetLogSeverityThreshold(previous);
}

}  // namespace
}  // namespace vrtc
