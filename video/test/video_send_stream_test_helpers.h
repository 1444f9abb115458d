// Shared pieces of the video send stream tests: a transport controller that
// records what the stream asks of pacing and probing and hands everything
// else to a real vrtc::RtpTransportControllerSend, a recording bitrate
// allocator, a recording video stream encoder, a counting transport, a frame
// source the test pushes frames through and an observer of the transport
// controller's network estimate.
//
//   test::RecordingTransportController controller(clock, task_queue_factory.get());
//   test::RecordingBitrateAllocator allocator;
//   test::RecordingStreamEncoder encoder;
//   ... build a VideoSendStreamImpl on controller.GetWorkerQueue() ...
//   EXPECT_EQ(controller.probes().back().bitrate_bps, 0);
#ifndef VIDEO_TEST_VIDEO_SEND_STREAM_TEST_HELPERS_H_
#define VIDEO_TEST_VIDEO_SEND_STREAM_TEST_HELPERS_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/call/transport.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "call/bitrate_allocator.h"
#include "call/rtp_transport_controller_send.h"
#include "call/rtp_video_sender.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/event.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "video/video_stream_encoder_interface.h"

namespace test {

// Wraps a real RtpTransportControllerSend: every interface call is forwarded to inner_. Probe
// requests, pacing factors, queue time limits, ALR probing switches and created senders are also
// appended under mutex_, so tests can read them from any thread. The constructor gives the inner
// controller bitrate constraints {30000, 300000, 2000000}, a pacer thread (the caller's or a new
// one), and reports the network as available.
class RecordingTransportController : public vrtc::RtpTransportControllerSendInterface {
 public:
  // `pacer_thread` null: a real one.
  RecordingTransportController(vrtc::Clock* clock, vrtc::TaskQueueFactory* task_queue_factory,
                               std::unique_ptr<vrtc::ProcessThread> pacer_thread = nullptr)
      : inner_(clock, nullptr, nullptr, nullptr, vrtc::BitrateConstraints{30000, 300000, 2000000},
               pacer_thread ? std::move(pacer_thread) : vrtc::ProcessThread::Create("PacerThread"),
               task_queue_factory) {
    inner_.OnNetworkAvailability(true);
  }

  // Each getter returns a copy taken under the lock, so a test can inspect it while the worker
  // queue keeps recording.
  std::vector<vrtc::StreamProbeRequest> probes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return probes_;
  }
  std::vector<float> pacing_factors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pacing_factors_;
  }
  std::vector<int> queue_time_limits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_time_limits_;
  }
  std::vector<bool> alr_probing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alr_probing_;
  }
  std::vector<vrtc::RtpVideoSender*> senders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return senders_;
  }
  // Runs `task` on the worker queue and waits.
  template <typename Task>
  void RunOnWorker(Task task) {
    // Blocks the caller until the task has run on the worker queue. The posted lambda captures
    // task and done by reference, which stays valid because Wait returns only after Set. Calling
    // this from the worker queue itself would wait forever, since the posted task could not run.
    rtc::Event done;
    inner_.GetWorkerQueue()->PostTask([&] {
      task();
      done.Set();
    });
    done.Wait(rtc::Event::kForever);
  }
  vrtc::RtpTransportControllerSend* inner() { return &inner_; }

  rtc::TaskQueue* GetWorkerQueue() override { return inner_.GetWorkerQueue(); }
  vrtc::PacketRouter* packet_router() override { return inner_.packet_router(); }
  vrtc::PeerNetworkFeedback* peer_network_feedback() override {
    return inner_.peer_network_feedback();
  }
  // The sender is recorded after inner_ creates it. DestroyRtpVideoSender never removes entries,
  // so senders() keeps every sender ever created, in creation order.
  vrtc::RtpVideoSender* CreateRtpVideoSender(vrtc::RtpVideoSenderConfig config) override {
    vrtc::RtpVideoSender* sender = inner_.CreateRtpVideoSender(std::move(config));
    std::lock_guard<std::mutex> lock(mutex_);
    senders_.push_back(sender);
    return sender;
  }
  void DestroyRtpVideoSender(vrtc::RtpVideoSender* sender) override {
    inner_.DestroyRtpVideoSender(sender);
  }
  vrtc::NetworkStateEstimateObserver* network_state_estimate_observer() override {
    return inner_.network_state_estimate_observer();
  }
  vrtc::TransportFeedbackObserver* transport_feedback_observer() override {
    return inner_.transport_feedback_observer();
  }
  vrtc::RtpPacketSender* packet_sender() override { return inner_.packet_sender(); }
  void SetAllocatedSendBitrateLimits(int min_bps, int padding_bps, int max_bps) override {
    inner_.SetAllocatedSendBitrateLimits(min_bps, padding_bps, max_bps);
  }
  // Recorded before forwarding, so the list keeps every value in call order, repeats included;
  // SetQueueTimeLimit, EnablePeriodicAlrProbing and OnStreamProbe do the same.
  void SetPacingFactor(float pacing_factor) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pacing_factors_.push_back(pacing_factor);
    }
    inner_.SetPacingFactor(pacing_factor);
  }
  void SetQueueTimeLimit(int limit_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_time_limits_.push_back(limit_ms);
    }
    inner_.SetQueueTimeLimit(limit_ms);
  }
  void RegisterPacketFeedbackObserver(vrtc::PacketFeedbackObserver* observer) override {
    inner_.RegisterPacketFeedbackObserver(observer);
  }
  void DeRegisterPacketFeedbackObserver(vrtc::PacketFeedbackObserver* observer) override {
    inner_.DeRegisterPacketFeedbackObserver(observer);
  }
  void SetRtpSendLossRateObserver(vrtc::RtpSendLossRateObserver* observer) override {
    inner_.SetRtpSendLossRateObserver(observer);
  }
  void RegisterTargetTransferRateObserver(vrtc::TargetTransferRateObserver* observer) override {
    inner_.RegisterTargetTransferRateObserver(observer);
  }
  void OnNetworkRouteChanged(const std::string& name, const rtc::NetworkRoute& route) override {
    inner_.OnNetworkRouteChanged(name, route);
  }
  void OnAdapterType(int adapter_type) override { inner_.OnAdapterType(adapter_type); }
  void OnNetworkAvailability(bool available) override { inner_.OnNetworkAvailability(available); }
  vrtc::RtcpBandwidthObserver* GetBandwidthObserver() override {
    return inner_.GetBandwidthObserver();
  }
  int64_t GetPacerQueuingDelayMs() const override { return inner_.GetPacerQueuingDelayMs(); }
  void GetPacerSendRates(int64_t* total_bps, int64_t* padding_bps) const override {
    inner_.GetPacerSendRates(total_bps, padding_bps);
  }
  absl::optional<vrtc::Timestamp> GetFirstPacketTime() const override {
    return inner_.GetFirstPacketTime();
  }
  void EnablePeriodicAlrProbing(bool enable) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      alr_probing_.push_back(enable);
    }
    inner_.EnablePeriodicAlrProbing(enable);
  }
  void OnSentPacket(const rtc::SentPacket& sent_packet) override { inner_.OnSentPacket(sent_packet); }
  void OnReceivedPacket(const vrtc::ReceivedPacket& packet) override {
    inner_.OnReceivedPacket(packet);
  }
  void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints,
                               bool skip_when_video) override {
    inner_.SetSdpBitrateParameters(constraints, skip_when_video);
  }
  void SetClientBitratePreferences(const vrtc::BitrateSettings& preferences) override {
    inner_.SetClientBitratePreferences(preferences);
  }
  void OnTransportOverheadChanged(size_t bytes) override { inner_.OnTransportOverheadChanged(bytes); }
  void AccountForAudioPacketsInPacedSender(bool account) override {
    inner_.AccountForAudioPacketsInPacedSender(account);
  }
  void OnStreamProbe(const vrtc::StreamProbeRequest& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      probes_.push_back(request);
    }
    inner_.OnStreamProbe(request);
  }
  int64_t GetAveragePacerDelayMs() const override { return inner_.GetAveragePacerDelayMs(); }

 private:
  // The controller doing the real work; the recorded lists only observe calls on their way to it.
  vrtc::RtpTransportControllerSend inner_;
  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<vrtc::StreamProbeRequest> probes_;
  std::vector<float> pacing_factors_;
  std::vector<int> queue_time_limits_;
  std::vector<bool> alr_probing_;
  // Raw pointers owned by inner_; they are only stored here, never dereferenced.
  std::vector<vrtc::RtpVideoSender*> senders_;
};

// Records registrations; runs on the worker queue like the real one.
class RecordingBitrateAllocator : public vrtc::BitrateAllocatorInterface {
 public:
  void SetMediaNetworkObserver(vrtc::MediaNetworkObserver*) override {}
  // A repeat registration of the same observer replaces its config and still increments adds_.
  void AddObserver(vrtc::BitrateAllocatorObserver* observer,
                   vrtc::MediaStreamAllocationConfig config) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_[observer] = config;
    ++adds_;
  }
  // The extra flag is dropped.
  void AddObserver(vrtc::BitrateAllocatorObserver* observer, vrtc::MediaStreamAllocationConfig config,
                   bool) override {
    AddObserver(observer, config);
  }
  // Erasing an observer that was never added leaves the map unchanged but still counts as a
  // remove.
  void RemoveObserver(vrtc::BitrateAllocatorObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(observer);
    ++removes_;
  }
  // Every observer gets the same start rate; a test can set start_bitrate_bps before the stream
  // asks for it.
  int GetStartBitrate(vrtc::BitrateAllocatorObserver*) const override { return start_bitrate_bps; }
  // Reports network_weak, which a test may flip from any thread.
  bool IsNetworkUnavailable() const override { return network_weak.load(); }

  bool registered(vrtc::BitrateAllocatorObserver* observer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return observers_.count(observer) != 0;
  }
  // An unregistered observer gets a default-constructed config, so use registered() to tell the
  // two cases apart.
  vrtc::MediaStreamAllocationConfig config_of(vrtc::BitrateAllocatorObserver* observer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = observers_.find(observer);
    return it == observers_.end() ? vrtc::MediaStreamAllocationConfig() : it->second;
  }
  int removes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return removes_;
  }

  int start_bitrate_bps = 300000;
  std::atomic<bool> network_weak{false};

 private:
  mutable std::mutex mutex_;
  std::map<vrtc::BitrateAllocatorObserver*, vrtc::MediaStreamAllocationConfig> observers_;
  int adds_ = 0;
  int removes_ = 0;
};

// A video stream encoder that only records what the send stream asks.
class RecordingStreamEncoder : public vrtc::VideoStreamEncoderInterface {
 public:
  // One OnBitrateUpdated call's three rates, loss fraction and RTT; that call's other arguments
  // are not kept.
  struct RateUpdate {
    vrtc::DataRate target;
    vrtc::DataRate stable_target;
    vrtc::DataRate link_allocation;
    uint8_t fraction_lost = 0;
    int64_t rtt_ms = 0;
  };

  void OnFrame(const vrtc::VideoFrame&) override {}
  // Each recorder writes through Record, under mutex_; readers of the public fields take no lock.
  void SetEncoderFps(int fps) override { Record([&] { fps_requests.push_back(fps); }); }
  void SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback>) override {}
  void SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback>) override {}
  void OnActiveSimulcastUpdate(std::vector<bool>) override {}
  void UpdateDynamicSimulcast(std::vector<bool> layers) override {
    Record([&] { dynamic_simulcast.push_back(layers); });
  }
  void SetSource(rtc::VideoSourceInterface<vrtc::VideoFrame>*,
                 const vrtc::DegradationPreference&) override {}
  void SetSink(EncoderSink* new_sink, bool rotation) override {
    Record([&] {
      sink = new_sink;
      rotation_applied = rotation;
    });
  }
  void SetStartBitrate(int bps) override { Record([&] { start_bitrate_bps = bps; }); }
  // An atomic increment outside Record, so it can be read at any time.
  void SendKeyFrame() override { ++key_frame_requests; }
  void OnLossNotification(const vrtc::VideoEncoder::LossNotification& notification) override {
    Record([&] { loss_notifications.push_back(notification); });
  }
  void OnBitrateUpdated(vrtc::DataRate target, vrtc::DataRate stable_target,
                        vrtc::DataRate link_allocation, uint8_t fraction_lost, int64_t rtt_ms, bool,
                        std::vector<uint16_t>, std::vector<uint16_t>, int, int, int) override {
    Record([&] {
      rate_updates.push_back({target, stable_target, link_allocation, fraction_lost, rtt_ms});
    });
  }
  void SetBitrateAllocationObserver(vrtc::VideoBitrateAllocationObserver* observer) override {
    Record([&] { allocation_observer = observer; });
  }
  void SetFecControllerOverride(vrtc::FecControllerOverride*) override {}
  void ConfigureEncoder(vrtc::VideoEncoderConfig, size_t max_payload) override {
    Record([&] { max_data_payload_length = max_payload; });
  }
  // Counted atomically like key-frame requests.
  void Stop() override { ++stops; }
  void SetVideoProfileListener(vrtc::VideoProfileListener*) override {}
  void NotifyRoomUserChange(unsigned long) override {}

  // Read after the recording calls are done (the tests wait for the queue).
  std::atomic<int> key_frame_requests{0};
  std::atomic<int> stops{0};
  std::vector<int> fps_requests;
  // One entry per UpdateDynamicSimulcast call, holding that call's per-layer flags.
  std::vector<std::vector<bool>> dynamic_simulcast;
  std::vector<vrtc::VideoEncoder::LossNotification> loss_notifications;
  std::vector<RateUpdate> rate_updates;
  EncoderSink* sink = nullptr;
  bool rotation_applied = false;
  // -1 until SetStartBitrate is called.
  int start_bitrate_bps = -1;
  vrtc::VideoBitrateAllocationObserver* allocation_observer = nullptr;
  size_t max_data_payload_length = 0;

 private:
  // Runs f under mutex_, so recording calls from different threads do not interleave their writes
  // to the vectors.
  template <typename F>
  void Record(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
  }
  std::mutex mutex_;
};

// Accepts every packet and counts RTP and RTCP separately; the bytes themselves are dropped.
class CountingTransport : public vrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const vrtc::PacketOptions&) override {
    ++rtp;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override {
    ++rtcp;
    return true;
  }
  std::atomic<int> rtp{0};
  std::atomic<int> rtcp{0};
};

// The stream's frame source: the test hands frames to `sink_` once the
// stream has connected.
class ManualFrameSource : public rtc::VideoSourceInterface<vrtc::VideoFrame> {
 public:
  // Only the latest sink is kept: a second AddOrUpdateSink replaces the first, and the wants are
  // ignored.
  void AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants&) override {
    sink_ = sink;
  }
  // Clears the sink whatever pointer is passed.
  void RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>*) override { sink_ = nullptr; }
  // Atomic because the stream sets it on its own thread while the test reads it to push frames.
  std::atomic<rtc::VideoSinkInterface<vrtc::VideoFrame>*> sink_{nullptr};
};

// The latest target of the transport controller's network estimate. Its
// presence also makes the controller run its congestion control, which sets
// the pacer's rate and the retransmission budget from that estimate; without
// an observer the pacer keeps the start rate and nothing may be resent.
// Register it before the controller runs and keep it alive after.
class EstimateObserver : public vrtc::TargetTransferRateObserver {
 public:
  // Keeps only the target rate in bps, and each update overwrites the previous one.
  void OnTargetTransferRate(vrtc::TargetTransferRate rate) override {
    target_bps = rate.target_rate.bps();
  }
  std::atomic<int64_t> target_bps{0};
};

// A global configuration with the simulcast quality controller off, for
// tests that count what the stream sends for what it is asked (key frames,
// rates): the controller's construction asks the encoder for one more
// reconfiguration, and every reconfiguration starts with a key frame that
// answers no request of the test's. The process's instance is untouched.
inline std::unique_ptr<::VexoGlobalConfig> GlobalConfigWithoutQualityControl() {
  ::SetConfigValueHook([](const std::string& key) -> std::string {
    // The hook overrides only this key; every other key gets an empty string.
    return key == "enable_video_quality_control" ? std::string("false") : std::string();
  });
  // Created while the hook is installed, so any values it reads during construction see the
  // override.
  std::unique_ptr<::VexoGlobalConfig> config = ::VexoGlobalConfig::CreateForTesting();
  ::SetConfigValueHook(::ConfigValueHook());
  return config;
}

}  // namespace test

#endif  // VIDEO_TEST_VIDEO_SEND_STREAM_TEST_HELPERS_H_
