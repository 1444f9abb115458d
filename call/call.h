// vrtc::Call: the media hub of one peer connection. It creates and destroys
// the audio and video send and receive streams and the FEC receive streams,
// delivers every received RTP and RTCP packet to them (through Receiver()),
// shares the send-side estimate among the send streams and reports the
// call-wide figures. vrtc::CallConfig is what it is built from.
//
//   vrtc::CallConfig config(event_log);
//   config.bitrate_config.start_bitrate_bps = 300000;
//   config.task_queue_factory = task_queue_factory;
//   std::unique_ptr<vrtc::Call> call(vrtc::Call::Create(config));
//   vrtc::AudioReceiveStream* stream = call->CreateAudioReceiveStream(recv_config);
//   call->SignalChannelNetworkState(vrtc::MediaType::AUDIO, vrtc::kNetworkUp);
//   call->Receiver()->DeliverPacket(vrtc::MediaType::AUDIO, std::move(packet), time_us);
//   call->DestroyAudioReceiveStream(stream);   // every stream before the call
//
// Every stream operation runs on the worker thread; packet delivery runs on
// whatever thread delivers.
#ifndef CALL_CALL_H_
#define CALL_CALL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/call/multi_stream_adaptive_sub.h"
#include "api/fec_controller.h"
#include "api/scoped_refptr.h"
#include "api/transport/bitrate_settings.h"
#include "api/video_codecs/video_encoder_config.h"
#include "call/audio_receive_stream.h"
#include "call/audio_send_stream.h"
#include "call/audio_state.h"
#include "call/flexfec_receive_stream.h"
#include "call/packet_receiver.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "call/video_receive_stream.h"
#include "call/video_send_stream.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace rtc {
struct SentPacket;
}  // namespace rtc

namespace vrtc {

class CallStreamFactories;
class MediaNetworkObserver;
class NetworkControllerFactoryInterface;
class NetworkStatePredictorFactoryInterface;
class ReceiveSideCongestionController;
class RtcEventLog;
class TaskQueueFactory;

enum NetworkState { kNetworkUp = 0, kNetworkDown = 1 };

// The pointers are borrowed: their owners outlive the call.
struct CallConfig {
  explicit CallConfig(RtcEventLog* event_log) : event_log(event_log) {}

  BitrateConstraints bitrate_config;
  rtc::scoped_refptr<AudioState> audio_state;
  void* audio_processing = nullptr;  // not used by the call
  RtcEventLog* event_log = nullptr;
  // Source of video FEC controllers when none of the system's own FEC
  // schemes is configured.
  FecControllerFactoryInterface* fec_controller_factory = nullptr;
  TaskQueueFactory* task_queue_factory = nullptr;
  NetworkStatePredictorFactoryInterface* network_state_predictor_factory = nullptr;
  NetworkControllerFactoryInterface* network_controller_factory = nullptr;
  rtc::scoped_refptr<AVSyncControllerInterface> av_sync;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> mas_manager;
  // How the call makes the parts whose real forms live elsewhere (video
  // streams, call statistics, default FEC controller, audio send channels and
  // jitter buffers). Null: call/call_stream_factories.h's defaults.
  const CallStreamFactories* stream_factories = nullptr;
};

class Call {
 public:
  struct Stats {
    int32_t send_bandwidth_bps = 0;
    int32_t loss_based_target_bps = 0;
    int32_t delay_based_target_bps = 0;
    float estimate_rtt_ms = 0.0f;
    float estimate_loss_ratio = 0.0f;
    int32_t max_padding_bitrate_bps = 0;
    int32_t recv_bandwidth_bps = 0;
    int64_t pacer_delay_ms = 0;
    // The pacer's two measured send rates, in the order the transport
    // controller gives them.
    int32_t pacer_rates_bps[2] = {0, 0};
    int64_t rtt_ms = 0;
    // Filled only when asked for.
    int32_t transport_recv_expected = 0;
    float transport_recv_loss = 0.0f;
    int32_t transport_send_expected = 0;
    float transport_send_loss = 0.0f;
    std::vector<AVSyncPairStats> av_sync_stats;

    // The line the video channel logs; cut at 1023 characters.
    std::string ToString(int64_t time_ms) const;
  };

  // The process-wide clock, a "ModuleProcessThread" and a "PacerThread".
  // The caller owns the call.
  static Call* Create(const CallConfig& config);

  virtual ~Call() = default;

  virtual AudioSendStream* CreateAudioSendStream(const AudioSendStream::Config& config) = 0;
  virtual void DestroyAudioSendStream(AudioSendStream* send_stream) = 0;
  virtual AudioReceiveStream* CreateAudioReceiveStream(const AudioReceiveStream::Config& config) = 0;
  virtual void DestroyAudioReceiveStream(AudioReceiveStream* receive_stream) = 0;

  // Picks the FEC controller: the system's RS one when the RS or RQ FEC part
  // of the configuration is complete, else the factory's, else the default.
  virtual VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                                 VideoEncoderConfig encoder_config) = 0;
  virtual VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                                 VideoEncoderConfig encoder_config,
                                                 std::unique_ptr<FecController> fec_controller) = 0;
  virtual void DestroyVideoSendStream(VideoSendStream* send_stream) = 0;
  virtual VideoReceiveStream* CreateVideoReceiveStream(VideoReceiveStream::Config config) = 0;
  virtual void DestroyVideoReceiveStream(VideoReceiveStream* receive_stream) = 0;

  virtual FlexfecReceiveStream* CreateFlexfecReceiveStream(const FlexfecReceiveStream::Config& config) = 0;
  virtual void DestroyFlexfecReceiveStream(FlexfecReceiveStream* receive_stream) = 0;
  virtual RSfecReceiveStream* CreateRSfecReceiveStream(const FlexfecReceiveStream::Config& config) = 0;
  virtual void DestroyRSfecReceiveStream(RSfecReceiveStream* receive_stream) = 0;
  virtual RQfecReceiveStream* CreateRQfecReceiveStream(const FlexfecReceiveStream::Config& config) = 0;
  virtual void DestroyRQfecReceiveStream(RQfecReceiveStream* receive_stream) = 0;

  // Where received packets enter; any thread.
  virtual PacketReceiver* Receiver() = 0;
  virtual RtpTransportControllerSendInterface* GetTransportControllerSend() = 0;
  virtual Stats GetStats(bool with_transport_loss) = 0;
  // MediaType::AUDIO or VIDEO; other values change nothing.
  virtual void SignalChannelNetworkState(MediaType media, NetworkState state) = 0;
  virtual void OnAudioTransportOverheadChanged(int transport_overhead_per_packet) = 0;
  virtual void OnSentPacket(const rtc::SentPacket& sent_packet) = 0;
  virtual void SetClientBitratePreferences(const BitrateSettings& preferences) = 0;
  virtual void SetMediaNetworkObserver(MediaNetworkObserver* observer) = 0;
  // The room's user count; it decides the allocation scenario.
  virtual void SetUserCount(uint64_t user_count) = 0;
  // Kept for the video receive streams created afterwards.
  virtual void SetMultiStreamSourceBrObserver(MultiStreamSourceBrObserver* observer) = 0;
  virtual ReceiveSideCongestionController* GetReceiveSideCongestionController() = 0;

  // What the peer connection hands every call: RTCP any transport read,
  // delivered as media "any" (`arrival_time_us` -1 when unknown), and the
  // rtc::AdapterType of the selected connection for the send side's
  // estimator.
  virtual void DeliverRtcpPacket(rtc::CopyOnWriteBuffer packet, int64_t arrival_time_us);
  virtual void SetAdapterType(int adapter_type);
};

}  // namespace vrtc

#endif  // CALL_CALL_H_
