// The send transport controller in a closed loop over a deterministic
// simulated bottleneck, through the real parts: RTP senders hand packets to
// the paced sender, which the packet router numbers and sends onto a seeded
// link (capacity steps, a queue limit, delay, jitter, loss). The receiver's
// feedback proxy answers with transport-wide feedback, which travels back as
// bytes, is parsed, and reaches the controller through the send controller's
// feedback adapter. A media source follows the target rate. Everything runs
// on the simulated time controller, so a run is the same on every machine.
//
// Prints per-scenario figures; asserts only gross failures.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "api/transport/field_trial_based_config.h"
#include "call/rtp_transport_controller_send.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/vrtc_cc_network_control.h"
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/time_controller.h"

namespace vrtc {
namespace {

// The same id is registered on each sending stream and in the receive-side map `extensions_`, so
// the parser finds the transport sequence number that the router writes into every packet.
constexpr int kTransportSeqId = 5;
// Payload of every media packet, and the unit in which the source spends its budget: at the 300
// kbps start rate the budget grows by 37.5 bytes a millisecond, so one packet leaves about every
// 31 ms.
constexpr size_t kPayloadBytes = 1150;
// Two sending streams; `Step` hands packets to them in turn.
constexpr uint32_t kSsrcs[] = {0x1111, 0x2222};

// One capacity held for a span of simulated time; each phase gets a link of its own.
struct Phase {
  int capacity_kbps;
  int64_t duration_ms;
};

// `one_way_delay_ms` sets both the link's fixed delay and the feedback's return delay, so the
// round trip is about twice it: 20 gives the "rtt40" rows.
struct LinkScenario {
  const char* name;
  std::vector<Phase> phases;
  int one_way_delay_ms;
  int jitter_ms;
  int loss_percent;
};

// A value of -1 means the target never met that condition during the phase.
struct PhaseFigures {
  double time_to_90_percent_s = -1;
  // After a step down: when the target first fell to 1.1·C (0 if it was).
  double time_to_110_percent_s = -1;
  // Averaged over the phase's final 10000 one-millisecond samples.
  double mean_target_ratio_last_10s = 0;
};

// The controller's clock is the simulated one.
class SimulatedMonotonicClock : public rtc::MonotonicClock {
 public:
  // Gives the controller factory the simulated time instead of the wall clock.
  explicit SimulatedMonotonicClock(Clock* clock) : clock_(clock) {}
  int64_t NowMillis() const override { return clock_->NowMs(); }
  int64_t NowMicros() const override { return clock_->NowUs(); }

 private:
  Clock* const clock_;
};

// The real network controller, with the pacing rate of its answers noted:
// the pacer has no getter for it, and the figures compare the pacer's output
// with it.
class PacingRateTap : public NetworkControllerInterface {
 public:
  // Forwards every event to the wrapped controller unchanged and only records the pacing rate of
  // what comes back.
  PacingRateTap(std::unique_ptr<NetworkControllerInterface> controller, DataRate* pacing_rate)
      : controller_(std::move(controller)), pacing_rate_(pacing_rate) {}
  NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) override {
    return Tap(controller_->OnNetworkAvailability(msg));
  }
  NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) override {
    return Tap(controller_->OnNetworkRouteChange(msg));
  }
  NetworkControlUpdate OnAdapterType(int type) override {
    return Tap(controller_->OnAdapterType(type));
  }
  NetworkControlUpdate OnProcessInterval(ProcessInterval msg) override {
    return Tap(controller_->OnProcessInterval(msg));
  }
  NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) override {
    return Tap(controller_->OnRemoteBitrateReport(msg));
  }
  NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override {
    return Tap(controller_->OnRoundTripTimeUpdate(msg));
  }
  NetworkControlUpdate OnSentPacket(SentPacket msg) override {
    return Tap(controller_->OnSentPacket(msg));
  }
  NetworkControlUpdate OnReceivedPacket(ReceivedPacket msg) override {
    return Tap(controller_->OnReceivedPacket(msg));
  }
  NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) override {
    return Tap(controller_->OnStreamsConfig(msg));
  }
  NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) override {
    return Tap(controller_->OnTargetRateConstraints(msg));
  }
  NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override {
    return Tap(controller_->OnTransportLossReport(msg));
  }
  NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) override {
    return Tap(controller_->OnTransportPacketsFeedback(msg));
  }
  NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate msg) override {
    return Tap(controller_->OnNetworkStateEstimate(msg));
  }
  NetworkControlUpdate OnStreamProbe(StreamProbeRequest msg) override {
    return Tap(controller_->OnStreamProbe(msg));
  }

 private:
  // Updates without a pacer config leave the last recorded rate in place.
  NetworkControlUpdate Tap(NetworkControlUpdate update) {
    if (update.pacer_config) *pacing_rate_ = update.pacer_config->data_rate();
    return update;
  }

  const std::unique_ptr<NetworkControllerInterface> controller_;
  DataRate* const pacing_rate_;
};

class PacingRateTapFactory : public NetworkControllerFactoryInterface {
 public:
  // The wrapped factory gets null for its first three arguments and the simulated clock.
  PacingRateTapFactory(const rtc::MonotonicClock* clock, DataRate* pacing_rate)
      : factory_(nullptr, nullptr, nullptr, /*feedback_only=*/false, clock),
        pacing_rate_(pacing_rate) {}
  // Each controller the send side creates is the real one inside a tap, so `pacing_rate_` always
  // follows the controller in use.
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override {
    return std::make_unique<PacingRateTap>(factory_.Create(config), pacing_rate_);
  }
  // Forwarded so the send side processes at the real controller's interval.
  TimeDelta GetProcessInterval() const override { return factory_.GetProcessInterval(); }

 private:
  VrtcCcNetworkControllerFactory factory_;
  DataRate* const pacing_rate_;
};

// Stands in for the call (target observer), the network (transport) and the receiver's RTCP path
// (feedback sender) at once.
class ClosedLoop : public TargetTransferRateObserver,
                   public Transport,
                   public TransportFeedbackSenderInterface {
 public:
  // Initializers run in declaration order: `pacing_rate_` and `monotonic_clock_` precede
  // `controller_factory_`, and `field_trials_` precedes `proxy_`, which all of them rely on.
  explicit ClosedLoop(const LinkScenario& scenario)
      : scenario_(scenario),
        time_(100000),
        monotonic_clock_(time_.clock()),
        controller_factory_(&monotonic_clock_, &pacing_rate_),
        global_(VexoGlobalConfig::CreateForTesting()),
        proxy_(time_.clock(), this, &field_trials_),
        receiver_thread_(time_.CreateProcessThread("ReceiverProcess")) {
    // The 10 Mbps ceiling lies above every scenario's capacity, so only the link limits the
    // target.
    BitrateConstraints constraints;
    constraints.min_bitrate_bps = 30000;
    constraints.start_bitrate_bps = 300000;
    constraints.max_bitrate_bps = 10000000;
    // Passing the tap factory as the override makes the send side build the wrapped controller;
    // event log and predictor factory are null.
    send_ = std::make_unique<RtpTransportControllerSend>(
        time_.clock(), nullptr, nullptr, &controller_factory_, constraints,
        time_.CreateProcessThread("PacerThread"), time_.task_queue_factory());
    extensions_.Register<TransportSequenceNumber>(kTransportSeqId);
    // Each stream sends through the pacer, reports every packet it sends to the send side's
    // feedback observer, and puts its bytes on the wire through `SendRtp` below.
    for (uint32_t ssrc : kSsrcs) {
      RtpRtcp::Configuration config;
      config.clock = time_.clock();
      config.outgoing_transport = this;
      config.paced_sender = send_->packet_sender();
      config.transport_feedback_callback = send_->transport_feedback_observer();
      config.local_media_ssrc = ssrc;
      config.global_config = global_.get();
      streams_.push_back(RtpRtcp::Create(config));
      // A return value of 0 means the extension was registered.
      EXPECT_EQ(streams_.back()->RegisterSendRtpHeaderExtension(
                    kRtpExtensionTransportSequenceNumber, kTransportSeqId),
                0);
      streams_.back()->SetSendingStatus(true);
      streams_.back()->SetSendingMediaStatus(true);
      // The router writes the transport sequence number and sends paced packets through these
      // modules.
      send_->packet_router()->AddSendRtpModule(streams_.back().get(), /*remb_candidate=*/false);
    }
    // The proxy's periodic processing, on this thread, is what emits the transport feedback seen
    // in `SendCombinedRtcpPacket`.
    receiver_thread_->RegisterModule(&proxy_, RTC_FROM_HERE);
    receiver_thread_->Start();
    // The observer is registered before the network is declared available, so both conditions for
    // creating the controller are met.
    send_->RegisterTargetTransferRateObserver(this);
    send_->OnNetworkAvailability(true);
  }

  // The receiver thread stops before the proxy it runs is torn down, and the streams leave the
  // router before `streams_`, declared after `send_`, is destroyed ahead of it.
  ~ClosedLoop() override {
    receiver_thread_->Stop();
    receiver_thread_->DeRegisterModule(&proxy_);
    for (auto& stream : streams_) send_->packet_router()->RemoveSendRtpModule(stream.get());
  }

  // Drives the loop one simulated millisecond at a time and samples the target after each step.
  std::vector<PhaseFigures> Run() {
    std::vector<PhaseFigures> figures;
    for (const Phase& phase : scenario_.phases) {
      StartLink(phase.capacity_kbps);
      const double capacity_bps = phase.capacity_kbps * 1000.0;
      PhaseFigures phase_figures;
      double ratio_sum = 0;
      int64_t ratio_count = 0;
      for (int64_t t = 1; t <= phase.duration_ms; ++t) {
        Step();
        // Target relative to the current phase's capacity, not the previous one.
        const double ratio = target_.bps() / capacity_bps;
        if (phase_figures.time_to_90_percent_s < 0 && ratio >= 0.9)
          phase_figures.time_to_90_percent_s = t / 1000.0;
        // A value of 0 means the target was already at or below 1.1·C in the first millisecond, as
        // in any phase that starts with the target below capacity; only after a step down does it
        // measure a fall.
        if (phase_figures.time_to_110_percent_s < 0 && ratio <= 1.1)
          phase_figures.time_to_110_percent_s = t == 1 ? 0 : t / 1000.0;
        // True for the final 10000 milliseconds: in a 25000 ms phase, t = 15001 through 25000.
        if (phase.duration_ms - t < 10000) {
          ratio_sum += ratio;
          ++ratio_count;
        }
        // Every 500 ms, bytes times 16 gives bits per second (times 8 bits, divided by 0.5 s),
        // paired with the pacing rate in force at the window's end.
        if (t % 500 == 0) {
          windows_.push_back({window_bytes_ * 16.0, pacing_rate_.bps() * 1.0, capacity_bps});
          window_bytes_ = 0;
        }
      }
      // Guards phases with no samples.
      phase_figures.mean_target_ratio_last_10s = ratio_count ? ratio_sum / ratio_count : 0;
      figures.push_back(phase_figures);
    }
    return figures;
  }

  double QueueDelayP95Ms() const {
    if (queue_delays_ms_.empty()) return 0;
    std::vector<double> sorted = queue_delays_ms_;
    std::sort(sorted.begin(), sorted.end());
    // Nearest-rank pick: with 200 samples, index 190 of the sorted copy.
    return sorted[sorted.size() * 95 / 100];
  }
  // Counts both packets refused by a full link queue and packets the link drops; `sent_` includes
  // everything the router sent.
  double LossPercent() const { return sent_ ? 100.0 * lost_ / sent_ : 0; }
  int64_t feedback_reports() const { return feedback_reports_; }
  // Means over the 500 ms windows of the pacer's output against the pacing
  // rate then in force and against the capacity.
  void PacerRatios(double* to_pacing, double* to_capacity) const {
    double a = 0, b = 0;
    for (const Window& w : windows_) {
      a += w.pacing_bps > 0 ? w.output_bps / w.pacing_bps : 0;
      b += w.output_bps / w.capacity_bps;
    }
    *to_pacing = windows_.empty() ? 0 : a / windows_.size();
    *to_capacity = windows_.empty() ? 0 : b / windows_.size();
  }

  // TargetTransferRateObserver, on the controller's queue.
  void OnTargetTransferRate(TargetTransferRate rate) override { target_ = rate.target_rate; }
  // The start rate also sets the target, so the source can produce before the first estimate.
  void OnStartRateUpdate(DataRate rate) override { target_ = rate; }

  // Transport: what the router sends goes onto the link.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    // Tells the send side the packet left now, keyed by the router's packet id, so later feedback
    // can be matched to it; the link uses its own id counter.
    const int64_t now_us = time_.clock()->NowUs();
    rtc::SentPacket sent(options.packet_id, now_us / 1000);
    sent.info.included_in_feedback = options.included_in_feedback;
    sent.info.packet_size_bytes = length;
    send_->OnSentPacket(sent);
    ++sent_;
    window_bytes_ += static_cast<double>(length);
    const uint64_t id = next_link_id_++;
    // A refusal here means the 100-packet queue was full: counted lost, yet reported to the sender
    // as sent.
    if (!links_.back()->AcceptPacket({static_cast<int64_t>(length), now_us, id})) {
      ++lost_;
      return true;
    }
    // Bytes are kept until the link reports the packet's fate.
    on_link_[id] = {now_us, std::vector<uint8_t>(packet, packet + length)};
    return true;
  }
  // The streams' own RTCP is discarded; transport feedback is all the send side hears back.
  bool SendRtcp(const uint8_t*, size_t) override { return true; }

  // TransportFeedbackSenderInterface: the receiver's feedback goes back as
  // bytes over an uncongested return path.
  bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override {
    // Each built chunk is timestamped for delivery one fixed delay later; since time only advances
    // and the delay is constant, the deque stays ordered by delivery time.
    for (const auto& packet : packets) {
      packet->Build(rtcp::RtcpPacket::kMaxBuildSize, [this](absl::Span<const uint8_t> bytes) {
        feedback_in_flight_.push_back({time_.clock()->NowMs() + scenario_.one_way_delay_ms,
                                       std::vector<uint8_t>(bytes.begin(), bytes.end())});
      });
    }
    return true;
  }

 private:
  struct Window {
    double output_bps, pacing_bps, capacity_bps;
  };
  struct OnLink {
    int64_t send_us;
    std::vector<uint8_t> bytes;
  };
  struct InFlightFeedback {
    int64_t deliver_ms;
    std::vector<uint8_t> bytes;
  };

  // The fixed delay, jitter and loss come from the scenario; only capacity changes between phases.
  void StartLink(int capacity_kbps) {
    BuiltInNetworkBehaviorConfig config;
    config.link_capacity_kbps = capacity_kbps;
    config.queue_delay_ms = scenario_.one_way_delay_ms;
    config.delay_standard_deviation_ms = scenario_.jitter_ms;
    config.loss_percent = scenario_.loss_percent;
    config.queue_length_packets = 100;
    // Packets already queued drain through the old link.
    links_.push_back(SimulatedNetwork::Create(config, 76 + links_.size()));
    ASSERT_NE(links_.back(), nullptr);
  }

  // One millisecond: the source produces, the pacer and the controller run,
  // the link delivers, feedback comes back.
  void Step() {
    // Target in bits per second divided by 8000 gives bytes per millisecond: 2 Mbps adds 250, so a
    // packet about every 4.6 ms; the remainder carries to the next step.
    source_budget_bytes_ += target_.bps() / 8000.0;
    while (source_budget_bytes_ >= kPayloadBytes) {
      source_budget_bytes_ -= kPayloadBytes;
      SendMedia(streams_[next_stream_++ % streams_.size()].get());
    }
    // Advancing the simulated clock runs whatever pacer, controller and proxy work falls due.
    time_.AdvanceTimeMs(1);
    const int64_t now_us = time_.clock()->NowUs();
    // Old links are polled too, so packets queued before a capacity change still arrive.
    for (auto& link : links_) {
      for (const PacketArrivalInfo& arrival : link->TakeDeliverablePackets(now_us)) {
        auto it = on_link_.find(arrival.packet_id);
        if (it == on_link_.end()) continue;
        if (arrival.receive_time_us == PacketArrivalInfo::kNotReceived) {
          ++lost_;
        } else {
          Receive(it->second.bytes, arrival.receive_time_us);
          // The scenario's fixed delay is subtracted, leaving queueing plus jitter.
          queue_delays_ms_.push_back((arrival.receive_time_us - it->second.send_us) / 1000.0 -
                                     scenario_.one_way_delay_ms);
        }
        on_link_.erase(it);
      }
    }
    // Delivers every feedback chunk that is due, oldest first.
    while (!feedback_in_flight_.empty() &&
           feedback_in_flight_.front().deliver_ms <= time_.clock()->NowMs()) {
      ReceiveFeedback(feedback_in_flight_.front().bytes);
      feedback_in_flight_.pop_front();
    }
  }

  void SendMedia(RtpRtcp* stream) {
    std::unique_ptr<RtpPacketToSend> packet = stream->RtpSender()->AllocatePacket();
    packet->SetPayloadType(96);
    packet->SetMarker(true);  // one packet a frame: padding may follow any packet
    // RTP video timestamps use a 90 kHz clock: 90 ticks per millisecond.
    packet->SetTimestamp(static_cast<uint32_t>(time_.clock()->NowMs() * 90));
    packet->AllocatePayload(kPayloadBytes);
    ASSERT_TRUE(stream->RtpSender()->AssignSequenceNumber(packet.get()));
    packet->set_packet_type(RtpPacketToSend::Type::kVideo);
    // With a paced sender configured, this queues the packet in the pacer rather than sending it
    // at once.
    stream->RtpSender()->SendToNetwork(std::move(packet));
  }

  void Receive(const std::vector<uint8_t>& bytes, int64_t arrival_us) {
    RtpPacketReceived packet(&extensions_);
    ASSERT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    ParsedRtpHeader header;
    packet.GetHeader(&header);
    // Arrival time goes to the proxy in milliseconds, and padding counts toward the received size.
    proxy_.IncomingPacket(arrival_us / 1000, packet.payload_size() + packet.padding_size(), header);
  }

  void ReceiveFeedback(const std::vector<uint8_t>& bytes) {
    rtcp::CommonHeader header;
    // The chunk is parsed as a header and then as transport feedback; anything else fails the
    // test.
    ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()));
    rtcp::TransportFeedback feedback;
    ASSERT_TRUE(feedback.Parse(header));
    ++feedback_reports_;
    // Feedback enters through the send side's feedback observer, as it would from the RTCP
    // receiver.
    send_->OnTransportFeedback(feedback);
  }

  const LinkScenario scenario_;
  // Declared first, so destroyed last, after the send side and process threads built from its
  // clock and queue factory.
  test::SimulatedTimeController time_;
  SimulatedMonotonicClock monotonic_clock_;
  // Written only by the tap; stays zero until the controller's first pacer config.
  DataRate pacing_rate_ = DataRate::Zero();
  PacingRateTapFactory controller_factory_;
  FieldTrialBasedConfig field_trials_;
  std::unique_ptr<VexoGlobalConfig> global_;
  RtpHeaderExtensionMap extensions_;
  RemoteEstimatorProxy proxy_;
  std::unique_ptr<ProcessThread> receiver_thread_;
  std::unique_ptr<RtpTransportControllerSend> send_;
  std::vector<std::unique_ptr<RtpRtcp>> streams_;
  std::vector<std::unique_ptr<SimulatedNetwork>> links_;
  std::map<uint64_t, OnLink> on_link_;
  std::deque<InFlightFeedback> feedback_in_flight_;
  // Zero until the observer hears from the controller, so the source sends nothing before then.
  DataRate target_ = DataRate::Zero();
  double source_budget_bytes_ = 0;
  size_t next_stream_ = 0;
  uint64_t next_link_id_ = 1;
  std::vector<double> queue_delays_ms_;
  std::vector<Window> windows_;
  double window_bytes_ = 0;
  int64_t sent_ = 0;
  int64_t lost_ = 0;
  int64_t feedback_reports_ = 0;
};

TEST(RtpTransportControllerSendClosedLoopTest, ScenarioTable) {
  // Logging is silenced for the long runs and the previous level is restored afterwards.
  const int32_t previous = rtc::GetMinLogSeverity();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // A one-way delay of 20 ms gives the 40 ms round trip in the names; the last row uses 100 ms for
  // a 200 ms round trip.
  const LinkScenario scenarios[] = {
      {"C=0.5M rtt40", {{500, 30000}}, 20, 0, 0},
      {"C=2M rtt40", {{2000, 30000}}, 20, 0, 0},
      {"C=5M rtt40", {{5000, 30000}}, 20, 0, 0},
      {"2->0.5->2M", {{2000, 25000}, {500, 25000}, {2000, 25000}}, 20, 0, 0},
      {"C=2M loss2%", {{2000, 30000}}, 20, 0, 2},
      {"C=2M loss5%", {{2000, 30000}}, 20, 0, 5},
      {"C=2M jitter20", {{2000, 30000}}, 20, 20, 0},
      {"C=2M rtt200", {{2000, 30000}}, 100, 0, 0},
  };
  for (const LinkScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // Each scenario gets a fresh loop, so simulated time, links and controller state all start
    // over.
    ClosedLoop loop(scenario);
    const std::vector<PhaseFigures> figures = loop.Run();
    double to_pacing = 0, to_capacity = 0;
    loop.PacerRatios(&to_pacing, &to_capacity);
    printf("%-14s p95 queue %6.1f ms, loss %5.2f %%, pacer/pacing %.2f, pacer/C %.2f, "
           "feedback reports %lld\n",
           scenario.name, loop.QueueDelayP95Ms(), loop.LossPercent(), to_pacing, to_capacity,
           static_cast<long long>(loop.feedback_reports()));
    // Without feedback the controller would never see the link, and the figures would mean
    // nothing.
    EXPECT_GT(loop.feedback_reports(), 0);
    for (size_t i = 0; i < figures.size(); ++i) {
      printf("  phase %zu (%d kbps): first 0.9C at %5.1f s, first <=1.1C at %5.1f s, "
             "mean target/C last 10 s %.2f\n",
             i, scenario.phases[i].capacity_kbps, figures[i].time_to_90_percent_s,
             figures[i].time_to_110_percent_s, figures[i].mean_target_ratio_last_10s);
      // Gross failures only: a target persistently far above the link, or
      // one that collapsed.
      EXPECT_LT(figures[i].mean_target_ratio_last_10s, 2.0);
      // The band between 0.1 and 2 times capacity rejects only collapse or a runaway target, not
      // slow convergence.
      EXPECT_GT(figures[i].mean_target_ratio_last_10s, 0.1);
    }
  }
  rtc::SetLogSeverityThreshold(previous);
}

}  // namespace
}  // namespace vrtc
