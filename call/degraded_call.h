// vrtc::DegradedCall: a test facility that wraps a call and passes its
// outgoing packets (send direction) and incoming packets (receive direction)
// through emulated network links, so the wrapped call sees them as if sent
// or received at the emulated times. The call factory builds one when a
// "VRTCFakeNetwork..." trial configures a direction.
//
//   vrtc::BuiltInNetworkBehaviorConfig receive;
//   receive.loss_percent = 5;
//   vrtc::DegradedCall call(std::unique_ptr<vrtc::Call>(vrtc::Call::Create(config)),
//                           absl::nullopt, receive, task_queue_factory);
//   call.Receiver()->DeliverPacket(vrtc::MediaType::AUDIO, std::move(packet), -1);
#ifndef CALL_DEGRADED_CALL_H_
#define CALL_DEGRADED_CALL_H_

#include <stdint.h>

#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "api/call/transport.h"
#include "call/call.h"
#include "call/fake_network_pipe.h"
#include "call/simulated_network.h"
#include "rtc_base/task_queue.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class DegradedCall : public Call, public PacketReceiver {
 public:
  // A direction without a configuration (or whose configuration the
  // simulated network refuses, logged) passes its packets straight through.
  // `clock` null: the process clock.
  DegradedCall(std::unique_ptr<Call> call,
               const absl::optional<BuiltInNetworkBehaviorConfig>& send_config,
               const absl::optional<BuiltInNetworkBehaviorConfig>& receive_config,
               TaskQueueFactory* task_queue_factory, Clock* clock = nullptr);
  ~DegradedCall() override;
  DegradedCall(const DegradedCall&) = delete;
  DegradedCall& operator=(const DegradedCall&) = delete;

  AudioSendStream* CreateAudioSendStream(const AudioSendStream::Config& config) override;
  void DestroyAudioSendStream(AudioSendStream* send_stream) override;
  AudioReceiveStream* CreateAudioReceiveStream(const AudioReceiveStream::Config& config) override;
  void DestroyAudioReceiveStream(AudioReceiveStream* receive_stream) override;
  VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                         VideoEncoderConfig encoder_config) override;
  VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                         VideoEncoderConfig encoder_config,
                                         std::unique_ptr<FecController> fec_controller) override;
  void DestroyVideoSendStream(VideoSendStream* send_stream) override;
  VideoReceiveStream* CreateVideoReceiveStream(VideoReceiveStream::Config config) override;
  void DestroyVideoReceiveStream(VideoReceiveStream* receive_stream) override;
  FlexfecReceiveStream* CreateFlexfecReceiveStream(const FlexfecReceiveStream::Config& config) override;
  void DestroyFlexfecReceiveStream(FlexfecReceiveStream* receive_stream) override;
  RSfecReceiveStream* CreateRSfecReceiveStream(const FlexfecReceiveStream::Config& config) override;
  void DestroyRSfecReceiveStream(RSfecReceiveStream* receive_stream) override;
  RQfecReceiveStream* CreateRQfecReceiveStream(const FlexfecReceiveStream::Config& config) override;
  void DestroyRQfecReceiveStream(RQfecReceiveStream* receive_stream) override;
  PacketReceiver* Receiver() override;
  RtpTransportControllerSendInterface* GetTransportControllerSend() override;
  Stats GetStats(bool with_transport_loss) override;
  void SignalChannelNetworkState(MediaType media, NetworkState state) override;
  void OnAudioTransportOverheadChanged(int transport_overhead_per_packet) override;
  void OnSentPacket(const rtc::SentPacket& sent_packet) override;
  void SetClientBitratePreferences(const BitrateSettings& /*preferences*/) override {}
  void SetMediaNetworkObserver(MediaNetworkObserver* /*observer*/) override {}
  void SetUserCount(uint64_t /*user_count*/) override {}
  void SetMultiStreamSourceBrObserver(MultiStreamSourceBrObserver* /*observer*/) override {}
  ReceiveSideCongestionController* GetReceiveSideCongestionController() override { return nullptr; }

  // PacketReceiver: the receive pipe, processed once per packet.
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override;

 private:
  // The send pipe, also processed on its own queue when packets wait.
  class FakeNetworkPipeOnTaskQueue {
   public:
    FakeNetworkPipeOnTaskQueue(TaskQueueFactory* task_queue_factory, Clock* clock,
                               std::unique_ptr<NetworkBehaviorInterface> network_behavior);
    ~FakeNetworkPipeOnTaskQueue();
    void SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options,
                 Transport* transport);
    void SendRtcp(const uint8_t* packet, size_t length, Transport* transport);
    void AddTransportRef(Transport* transport) { pipe_.AddTransportRef(transport); }
    void RemoveTransportRef(Transport* transport) { pipe_.RemoveTransportRef(transport); }

   private:
    // Runs the pipe and schedules the next run; true while packets wait.
    bool Process();

    Clock* const clock_;
    FakeNetworkPipe pipe_;
    // Touched only on task_queue_.
    absl::optional<int64_t> next_process_ms_;
    // Declared last, so destroyed first: no delayed Process can run on a
    // pipe that is already gone.
    rtc::TaskQueue task_queue_;
  };

  // One send stream's transport, routed through the send pipe.
  class FakeNetworkPipeTransportAdapter : public Transport {
   public:
    FakeNetworkPipeTransportAdapter(FakeNetworkPipeOnTaskQueue* pipe, Call* call, Clock* clock,
                                    Transport* real_transport);
    ~FakeNetworkPipeTransportAdapter() override;
    bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override;
    bool SendRtcp(const uint8_t* packet, size_t length) override;

   private:
    FakeNetworkPipeOnTaskQueue* const network_pipe_;
    Call* const call_;
    Clock* const clock_;
    Transport* const real_transport_;
  };

  Clock* const clock_;
  const std::unique_ptr<Call> call_;
  TaskQueueFactory* const task_queue_factory_;
  absl::optional<BuiltInNetworkBehaviorConfig> send_config_;
  std::unique_ptr<FakeNetworkPipeOnTaskQueue> send_pipe_;
  std::map<AudioSendStream*, std::unique_ptr<FakeNetworkPipeTransportAdapter>> audio_send_transport_adapters_;
  std::map<VideoSendStream*, std::unique_ptr<FakeNetworkPipeTransportAdapter>> video_send_transport_adapters_;
  absl::optional<BuiltInNetworkBehaviorConfig> receive_config_;
  std::unique_ptr<FakeNetworkPipe> receive_pipe_;
};

}  // namespace vrtc

#endif  // CALL_DEGRADED_CALL_H_
