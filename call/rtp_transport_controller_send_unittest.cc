/*
 * Unit tests for the send-side transport controller, run on simulated time with a recording
 * network controller. The fixture gives the controller a factory whose process interval is
 * infinite, so the network controller acts only when the test posts work and then calls Flush,
 * which advances time by 0 ms to run what is queued. The recording controller copies every message
 * into a shared ControllerCalls, which the test reads through Calls() after a flush. Its fixed
 * answers (a 500 kbps target, and a window, pacing rate and three clusters for a probe) let the
 * tests check what reaches the observers, the event log and the pacer.
 */
#include "call/rtp_transport_controller_send.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/rtc_event_log/rtc_event_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "test/time_controller.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the call would hear from the controller.
class RecordingRateObserver : public TargetTransferRateObserver {
 public:
  // Locked because callbacks arrive on the controller's task queue while the test thread reads the
  // lists.
  void OnTargetTransferRate(TargetTransferRate rate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(rate.target_rate);
  }
  void OnStartRateUpdate(DataRate start_rate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    start_rates_.push_back(start_rate);
  }
  // Returns a copy taken under the lock, so callers never see a list in the middle of an update.
  std::vector<DataRate> targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }
  std::vector<DataRate> start_rates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return start_rates_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DataRate> targets_;
  std::vector<DataRate> start_rates_;
};

class RecordingLossRateObserver : public RtpSendLossRateObserver {
 public:
  void OnSendLossRateUpdate(int32_t expected_delta, int32_t lost_delta) override {
    std::lock_guard<std::mutex> lock(mutex_);
    updates_.push_back({expected_delta, lost_delta});
  }
  std::vector<std::pair<int32_t, int32_t>> updates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updates_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int32_t, int32_t>> updates_;
};

// Keeps every logged event; the accessors filter them by type.
class RecordingEventLog : public RtcEventLog {
 public:
  bool StartLogging(std::unique_ptr<RtcEventLogOutput>, int64_t) override { return true; }
  void StopLogging() override {}
  void Log(std::unique_ptr<RtcEvent> event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Route changes as (connected, overhead), in order.
  std::vector<std::pair<bool, uint32_t>> route_changes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<bool, uint32_t>> out;
    for (const auto& event : events_) {
      if (event->GetType() != RtcEvent::Type::RouteChangeEvent) continue;
      // The cast is valid because the type was checked on the line above.
      const auto& change = static_cast<const RtcEventRouteChange&>(*event);
      out.emplace_back(change.connected(), change.overhead());
    }
    return out;
  }
  size_t remote_estimates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    // The comparison adds 1 for each matching event and 0 otherwise.
    for (const auto& event : events_) count += event->GetType() == RtcEvent::Type::RemoteEstimateEvent;
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<RtcEvent>> events_;
};

// What the network controller was told, all on the controller's task queue.
struct ControllerCalls {
  int created = 0;
  NetworkControllerConfig initial_config;
  int availability = 0;
  int route_changes = 0;
  std::vector<TargetRateConstraints> constraints;
  std::vector<TransportLossReport> loss_reports;
  std::vector<TimeDelta> rtts;
  std::vector<StreamProbeRequest> probes;
  bool probe_on_task_queue = false;
};

// Answers every process interval with a fixed target, and every stream probe
// with a window, rates and three probe clusters.
class RecordingController : public NetworkControllerInterface {
 public:
  RecordingController(ControllerCalls* calls, TaskQueueBase** queue)
      : calls_(calls), queue_(queue) {}
  NetworkControlUpdate OnNetworkAvailability(NetworkAvailability) override {
    ++calls_->availability;
    return {};
  }
  NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange) override {
    ++calls_->route_changes;
    return {};
  }
  NetworkControlUpdate OnAdapterType(int) override { return {}; }
  // Each interval returns a 500 kbps target, and the stable rate and network estimate are set to
  // the same value; this is the 500 kbps the tests expect.
  NetworkControlUpdate OnProcessInterval(ProcessInterval msg) override {
    NetworkControlUpdate update;
    TargetTransferRate target;
    target.at_time = msg.at_time;
    target.target_rate = DataRate::KilobitsPerSec(500);
    target.stable_target_rate = target.target_rate;
    target.network_estimate.at_time = msg.at_time;
    target.network_estimate.bandwidth = target.target_rate;
    update.target_rate = target;
    return update;
  }
  NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport) override { return {}; }
  NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override {
    calls_->rtts.push_back(msg.round_trip_time);
    return {};
  }
  NetworkControlUpdate OnSentPacket(SentPacket) override { return {}; }
  NetworkControlUpdate OnReceivedPacket(ReceivedPacket) override { return {}; }
  NetworkControlUpdate OnStreamsConfig(StreamsConfig) override { return {}; }
  NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) override {
    calls_->constraints.push_back(msg);
    return {};
  }
  NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override {
    calls_->loss_reports.push_back(msg);
    return {};
  }
  NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback) override {
    return {};
  }
  NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate) override { return {}; }
  NetworkControlUpdate OnStreamProbe(StreamProbeRequest msg) override {
    calls_->probes.push_back(msg);
    // queue_ points at the factory's queue field, which the fixture fills in after the controller
    // is constructed but before any network controller is created.
    calls_->probe_on_task_queue = (*queue_)->IsCurrent();
    NetworkControlUpdate update;
    // A 20000-byte congestion window and a pacer budget of 100000 bytes per second, plus clusters
    // 1, 2 and 3 at 300, 600 and 900 kbps.
    update.congestion_window = DataSize::Bytes(20000);
    PacerConfig pacer;
    pacer.data_window = DataSize::Bytes(100000);
    pacer.time_window = TimeDelta::Seconds(1);
    update.pacer_config = pacer;
    for (int id = 1; id <= 3; ++id) {
      ProbeClusterConfig cluster;
      cluster.target_data_rate = DataRate::KilobitsPerSec(300 * id);
      cluster.id = id;
      update.probe_cluster_configs.push_back(cluster);
    }
    return update;
  }

 private:
  ControllerCalls* const calls_;
  TaskQueueBase** const queue_;
};

class RecordingControllerFactory : public NetworkControllerFactoryInterface {
 public:
  explicit RecordingControllerFactory(ControllerCalls* calls) : calls_(calls) {}
  // Counts creations and keeps the config, so tests can check the initial constraints.
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override {
    ++calls_->created;
    calls_->initial_config = config;
    return std::make_unique<RecordingController>(calls_, &queue);
  }
  // No periodic controller task: tests drive the controller themselves.
  TimeDelta GetProcessInterval() const override { return TimeDelta::PlusInfinity(); }

  // Set by the fixture once the controller's worker queue exists.
  TaskQueueBase* queue = nullptr;

 private:
  ControllerCalls* const calls_;
};

RTCPReportBlock Block(uint32_t ssrc, uint32_t highest_sequence_number, int32_t lost) {
  RTCPReportBlock block;
  block.source_ssrc = ssrc;
  block.extended_highest_sequence_number = highest_sequence_number;
  block.packets_lost = lost;
  return block;
}

class RtpTransportControllerSendTest : public ::testing::Test {
 protected:
  // Start rate defaults to 300 kbps; the no-start fixture passes 0.
  explicit RtpTransportControllerSendTest(int start_bitrate_bps = 300000)
      : factory_(&calls_) {
    BitrateConstraints constraints;
    constraints.min_bitrate_bps = 30000;
    constraints.start_bitrate_bps = start_bitrate_bps;
    constraints.max_bitrate_bps = 2000000;
    controller_ = std::make_unique<RtpTransportControllerSend>(
        &clock_, &event_log_, nullptr, &factory_, constraints,
        time_.CreateProcessThread("PacerThread"), time_.task_queue_factory());
    // Lets RecordingController check, through IsCurrent, that it runs on this queue.
    factory_.queue = controller_->GetWorkerQueue()->Get();
  }

  // Runs everything posted so far, without moving the clock.
  void Flush() { time_.AdvanceTimeMs(0); }
  // The controller's records, once its queue has run what was posted.
  ControllerCalls Calls() {
    Flush();
    return calls_;
  }

  // Member order matters: clock_ refers to time_, factory_ is built with &calls_, and controller_
  // comes last, so it is destroyed before the event log, factory and observer it points at.
  test::SimulatedTimeController time_{100000};
  test::SimulatedClock& clock_ = *time_.clock();
  RecordingEventLog event_log_;
  ControllerCalls calls_;
  RecordingControllerFactory factory_;
  RecordingRateObserver observer_;
  std::unique_ptr<RtpTransportControllerSend> controller_;
};

// Registering an observer reports the 300 kbps start rate at once, with no network controller yet;
// network availability then creates it with starting rate 300 and max 2000 kbps.
TEST_F(RtpTransportControllerSendTest, ObserverBeforeNetworkOnlyHearsTheStartRate) {
  controller_->RegisterTargetTransferRateObserver(&observer_);
  Flush();
  EXPECT_THAT(observer_.start_rates(), ElementsAre(DataRate::KilobitsPerSec(300)));
  EXPECT_THAT(observer_.targets(), IsEmpty());
  EXPECT_EQ(Calls().created, 0);

  controller_->OnNetworkAvailability(true);
  Flush();
  const ControllerCalls calls = Calls();
  EXPECT_EQ(calls.created, 1);
  EXPECT_EQ(calls.initial_config.reserved_value, 40000);
  EXPECT_EQ(calls.initial_config.constraints.starting_rate, DataRate::KilobitsPerSec(300));
  EXPECT_EQ(calls.initial_config.constraints.max_data_rate, DataRate::KilobitsPerSec(2000));
  // The first time interval at creation yields the first target.
  EXPECT_THAT(observer_.targets(), ElementsAre(DataRate::KilobitsPerSec(500)));
}

// Two "up" calls create one controller and forward no availability message; two "down" calls
// forward exactly one and drop the target to zero once, after the first 500 kbps.
TEST_F(RtpTransportControllerSendTest, RepeatedAvailabilityChangesNothing) {
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  controller_->RegisterTargetTransferRateObserver(&observer_);
  controller_->OnNetworkAvailability(true);
  controller_->OnNetworkAvailability(true);
  Flush();
  EXPECT_EQ(Calls().created, 1);
  EXPECT_EQ(Calls().availability, 0);
  EXPECT_TRUE(log.Contains("SignalNetworkState Up"));

  controller_->OnNetworkAvailability(false);
  controller_->OnNetworkAvailability(false);
  Flush();
  EXPECT_EQ(Calls().availability, 1);
  // Down forces the target to zero once.
  EXPECT_THAT(observer_.targets(),
              ElementsAre(DataRate::KilobitsPerSec(500), DataRate::Zero()));
}

// The first route only records ids; changing just the overhead is no reset; a new remote id (2 to
// 3) resets to min, start and max and logs a route change with overhead 40; a disconnect leaves
// the reset count at 1.
TEST_F(RtpTransportControllerSendTest, OnlyALaterNetworkIdChangeResetsTheRoute) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  controller_->RegisterTargetTransferRateObserver(&observer_);
  controller_->OnNetworkAvailability(true);
  rtc::NetworkRoute route;
  route.connected = true;
  route.local_network_id = 1;
  route.remote_network_id = 2;
  controller_->OnNetworkRouteChanged("audio", route);
  route.packet_overhead = 40;  // not one of the compared fields
  controller_->OnNetworkRouteChanged("audio", route);
  Flush();
  EXPECT_EQ(Calls().route_changes, 0);
  EXPECT_THAT(event_log_.route_changes(), IsEmpty());

  controller_->pacer()->UpdateOutstandingData(DataSize::Bytes(5000));
  route.remote_network_id = 3;
  controller_->OnNetworkRouteChanged("audio", route);
  Flush();
  EXPECT_EQ(Calls().route_changes, 1);
  EXPECT_TRUE(log.Contains("Network route changed on transport audio: new local network id 1 "
                           "new remote network id 3 Reset bitrates to min: 30000 bps, start: "
                           "300000 bps,  max: 2000000 bps."));
  EXPECT_THAT(event_log_.route_changes(), ElementsAre(std::make_pair(true, 40u)));

  route.connected = false;
  controller_->OnNetworkRouteChanged("audio", route);
  Flush();
  EXPECT_EQ(Calls().route_changes, 1);
  EXPECT_TRUE(log.Contains("Transport audio is disconnected"));
}

// Traced: 1000/10 seeds; 1100/15 gives expected 100 and lost 5, so 95 received over the 1 s clock
// step; 1110/25 (all 10 lost), the repeat, the stale 1060 and the lost count falling from 25 to 22
// produce no report.
TEST_F(RtpTransportControllerSendTest, ReceiverReportDeltasBecomeLossReports) {
  RecordingLossRateObserver loss_observer;
  controller_->SetRtpSendLossRateObserver(&loss_observer);
  controller_->RegisterTargetTransferRateObserver(&observer_);
  controller_->OnNetworkAvailability(true);

  struct Case {
    uint32_t highest;
    int32_t lost;
  };
  // Seeds, then +100/+5 (a report), then +10/+10 (all lost: nothing), then
  // nothing new, then a stale report (-50) and a lost count going back by 3
  // (neither may become a report).
  for (const Case& c : {Case{1000, 10}, Case{1100, 15}, Case{1110, 25}, Case{1110, 25},
                        Case{1060, 25}, Case{1160, 22}}) {
    controller_->OnReceivedRtcpReceiverReport({Block(7, c.highest, c.lost)}, /*rtt_ms=*/0,
                                              /*now_ms=*/clock_.NowMs());
    clock_.AdvanceMs(1000);
  }
  // An empty block list still forwards the 80 ms RTT; the earlier reports with rtt 0 add nothing
  // to rtts.
  controller_->OnReceivedRtcpReceiverReport({}, /*rtt_ms=*/80, clock_.NowMs());
  Flush();
  EXPECT_THAT(loss_observer.updates(), ElementsAre(std::make_pair(100, 5)));
  const ControllerCalls calls = Calls();
  ASSERT_EQ(calls.loss_reports.size(), 1u);
  EXPECT_EQ(calls.loss_reports[0].packets_lost_delta, 5u);
  EXPECT_EQ(calls.loss_reports[0].packets_received_delta, 95u);
  EXPECT_EQ(calls.loss_reports[0].end_time - calls.loss_reports[0].start_time,
            TimeDelta::Seconds(1));
  EXPECT_THAT(calls.rtts, ElementsAre(TimeDelta::Millis(80)));
}

// RequestStreamProbe goes through OnStreamProbe, and the recording controller records that it ran
// on the worker queue.
TEST_F(RtpTransportControllerSendTest, StreamProbeRunsOnTheTaskQueue) {
  controller_->RegisterTargetTransferRateObserver(&observer_);
  controller_->OnNetworkAvailability(true);
  StreamProbeRequest request;
  request.stream_key = 42;
  request.bitrate_bps = 900000;
  controller_->RequestStreamProbe(request);
  Flush();
  const ControllerCalls calls = Calls();
  ASSERT_EQ(calls.probes.size(), 1u);
  EXPECT_EQ(calls.probes[0].stream_key, 42u);
  EXPECT_TRUE(calls.probe_on_task_queue);
}

// The controller's answer to a stream probe reaches the pacer whole: the
// probes a padding-capable stream sends carry cluster 1, then 2, then 3, and
// afterwards the window and the pacing rate of the same answer are in force.
class ProbeClusterRecorder : public TransportFeedbackObserver, public Transport {
 public:
  void OnAddPacket(const RtpPacketSendInfo& info) override {
    const int id = info.pacing_info.probe_cluster_id;
    if (id != PacedPacketInfo::kNotAProbe && (clusters.empty() || clusters.back() != id))
      clusters.push_back(id);
  }
  void OnTransportFeedback(const rtcp::TransportFeedback&) override {}
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }

  std::vector<int> clusters;  // cluster ids in send order, runs collapsed
};

TEST_F(RtpTransportControllerSendTest, ProbeAnswerReachesThePacerWindowRatesThenClustersInOrder) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  ProbeClusterRecorder recorder;
  RtpRtcp::Configuration config;
  config.clock = &clock_;
  config.outgoing_transport = &recorder;
  config.paced_sender = controller_->packet_sender();
  config.transport_feedback_callback = &recorder;
  config.local_media_ssrc = 0x1234;
  config.global_config = global.get();
  std::unique_ptr<RtpRtcp> stream = RtpRtcp::Create(config);
  ASSERT_EQ(stream->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5), 0);
  stream->SetSendingStatus(true);
  stream->SetSendingMediaStatus(true);
  controller_->packet_router()->AddSendRtpModule(stream.get(), /*remb_candidate=*/false);

  controller_->RegisterTargetTransferRateObserver(&observer_);
  controller_->OnNetworkAvailability(true);
  StreamProbeRequest request;
  request.stream_key = 7;
  request.bitrate_bps = 900000;
  controller_->OnStreamProbe(request);
  // Runs the posted probe, so the answer is applied before any media is queued.
  time_.AdvanceTimeMs(0);
  auto send_frame = [&stream] {
    std::unique_ptr<RtpPacketToSend> packet = stream->RtpSender()->AllocatePacket();
    packet->SetPayloadType(96);
    packet->SetMarker(true);  // padding on the media stream never splits a frame
    packet->AllocatePayload(1000);
    ASSERT_TRUE(stream->RtpSender()->AssignSequenceNumber(packet.get()));
    packet->set_packet_type(RtpPacketToSend::Type::kVideo);
    stream->RtpSender()->SendToNetwork(std::move(packet));
  };
  // The pacer probes once media flows.
  send_frame();
  // 2000 ms of simulated time lets all three clusters be sent.
  time_.AdvanceTimeMs(2000);
  EXPECT_THAT(recorder.clusters, ElementsAre(1, 2, 3));

  // The window (20000 bytes) holds media back once that much is in flight,
  // and the queue drains at the answer's rate, 100000 bytes a second.
  controller_->pacer()->UpdateOutstandingData(DataSize::Bytes(25000));
  for (int i = 0; i < 10; ++i) send_frame();
  time_.AdvanceTimeMs(100);
  EXPECT_EQ(controller_->pacer()->QueueSizeData(), DataSize::Bytes(10000));
  EXPECT_EQ(controller_->pacer()->ExpectedQueueTime(), TimeDelta::Millis(100));
  // Removed from the router before the stream is destroyed at the end of the test.
  controller_->packet_router()->RemoveSendRtpModule(stream.get());
}

// 499 bytes is accepted and 500 is refused with a log line, so the limit is exclusive at 500.
TEST_F(RtpTransportControllerSendTest, RefusesTransportOverheadOf500Bytes) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  controller_->OnTransportOverheadChanged(499);
  EXPECT_FALSE(log.Contains("Transport overhead exceeds"));
  controller_->OnTransportOverheadChanged(500);
  EXPECT_TRUE(log.Contains("Transport overhead exceeds 500"));
}

// Before network availability no controller exists: the estimate, report and probe cause no
// creation, and the average pacer delay reads 0.
TEST_F(RtpTransportControllerSendTest, EventsBeforeTheControllerAreDropped) {
  controller_->OnReceivedEstimatedBitrate(100000);
  controller_->OnReceivedRtcpReceiverReport({Block(1, 10, 0)}, 50, clock_.NowMs());
  controller_->OnStreamProbe(StreamProbeRequest());
  Flush();
  EXPECT_EQ(Calls().created, 0);
  EXPECT_EQ(controller_->GetAveragePacerDelayMs(), 0);
  // The remote estimate is logged even while no controller takes it.
  NetworkStateEstimate estimate;
  estimate.link_capacity_lower = DataRate::KilobitsPerSec(500);
  controller_->OnRemoteNetworkEstimate(estimate);
  EXPECT_EQ(event_log_.remote_estimates(), 1u);
}

// Preferences set before creation replace the initial max (1000 kbps) and keep the 300 kbps start;
// repeating the same preferences or SDP limits only logs, and a single 100 kbps minimum reaches
// the controller.
TEST_F(RtpTransportControllerSendTest, BitrateSettingsReachTheControllerOnlyWhenChanged) {
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  // Before the controller exists the new limits replace the initial ones,
  // keeping the start rate when the new settings have none.
  BitrateSettings preferences;
  preferences.max_bitrate_bps = 1000000;
  controller_->SetClientBitratePreferences(preferences);
  controller_->RegisterTargetTransferRateObserver(&observer_);
  controller_->OnNetworkAvailability(true);
  Flush();
  ControllerCalls calls = Calls();
  EXPECT_EQ(calls.initial_config.constraints.max_data_rate, DataRate::KilobitsPerSec(1000));
  EXPECT_EQ(calls.initial_config.constraints.starting_rate, DataRate::KilobitsPerSec(300));

  controller_->SetClientBitratePreferences(preferences);
  EXPECT_TRUE(log.Contains("VRTC.RtpTransportControllerSend.SetClientBitratePreferences: "
                           "nothing to update"));
  BitrateConstraints sdp;
  sdp.min_bitrate_bps = 100000;
  controller_->SetSdpBitrateParameters(sdp, /*skip_when_video=*/true);
  controller_->SetSdpBitrateParameters(sdp, /*skip_when_video=*/true);
  EXPECT_TRUE(log.Contains("VRTC.RtpTransportControllerSend.SetSdpBitrateParameters: "
                           "nothing to update"));
  Flush();
  calls = Calls();
  ASSERT_EQ(calls.constraints.size(), 1u);
  EXPECT_EQ(calls.constraints[0].min_data_rate, DataRate::KilobitsPerSec(100));
}

// A zero start rate in the constraints.
class RtpTransportControllerSendNoStartTest : public RtpTransportControllerSendTest {
 protected:
  RtpTransportControllerSendNoStartTest() : RtpTransportControllerSendTest(0) {}
};

// The observer hears a zero start rate, and the controller is created with no starting rate at
// all.
TEST_F(RtpTransportControllerSendNoStartTest, ReportsAZeroStartRate) {
  controller_->RegisterTargetTransferRateObserver(&observer_);
  controller_->OnNetworkAvailability(true);
  Flush();
  EXPECT_THAT(observer_.start_rates(), ElementsAre(DataRate::Zero()));
  const ControllerCalls calls = Calls();
  EXPECT_EQ(calls.created, 1);
  EXPECT_FALSE(calls.initial_config.constraints.starting_rate.has_value());
}

}  // namespace
}  // namespace vrtc
