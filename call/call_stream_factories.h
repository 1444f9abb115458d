// vrtc::CallStreamFactories: how a call makes the parts of itself whose real
// forms live in other areas: the video send and receive streams, the call
// statistics (round-trip hub and transport-wide loss), the default video FEC
// controller, and the send channel and jitter buffer of its audio streams.
// The call reaches them only through the small interfaces below. A factory
// left empty yields nothing: the call logs that and carries on without the
// part (a stream creation then returns null). A call given no factories uses
// DefaultCallStreamFactories(): real audio send channels and jitter buffers.
//
//   vrtc::CallStreamFactories factories;
//   factories.video_receive_stream = [&](const vrtc::VideoReceiveStreamParams& params) {
//     return std::make_unique<RecordingVideoReceiveStream>(params.config);
//   };
//   vrtc::CallConfig config(nullptr);
//   config.stream_factories = &factories;   // outlives the call
//   std::unique_ptr<vrtc::Call> call(vrtc::Call::Create(config));
#ifndef CALL_CALL_STREAM_FACTORIES_H_
#define CALL_CALL_STREAM_FACTORIES_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>

#include "api/fec_controller.h"
#include "call/audio_receive_stream.h"
#include "call/audio_send_stream.h"
#include "call/call.h"
#include "call/video_receive_stream.h"
#include "call/video_send_stream.h"
#include "modules/include/module.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtp_payload_params.h"

namespace vrtc {

class BitrateAllocatorInterface;
class CallStatsObserver;
class Clock;
class PacketRouter;
class ProcessThread;
class RtcEventLog;
class RtcpRttStats;
class RtpSendLossRateObserver;
class RtpStreamReceiverControllerInterface;
class SendDelayStats;
class TransportRecvLossObserver;

namespace voe {
class ChannelJitterBuffer;
class ChannelSendInterface;
}  // namespace voe

// What the call does with a video send stream besides handing it out.
class CallVideoSendStream : public VideoSendStream {
 public:
  ~CallVideoSendStream() override = default;
  // Stops for good and gives the numbering state of every SSRC, for a later
  // stream on the same SSRCs.
  virtual void StopPermanentlyAndGetRtpStates(std::map<uint32_t, RtpState>* rtp_states,
                                              std::map<uint32_t, RtpPayloadState>* payload_states) = 0;
  virtual void DeliverRtcp(const uint8_t* packet, size_t length) = 0;
  virtual void SetUserCount(uint64_t user_count) = 0;
};

// What the call does with a video receive stream besides handing it out.
class CallVideoReceiveStream : public VideoReceiveStream {
 public:
  ~CallVideoReceiveStream() override = default;
  virtual void SignalNetworkState(NetworkState state) = 0;
  // True when the packet concerned the stream.
  virtual bool DeliverRtcp(const uint8_t* packet, size_t length) = 0;
};

// The call-wide round-trip hub and the transport-wide loss figures; run as a
// module on the call's module thread.
class CallStatsInterface : public Module {
 public:
  struct TransportLoss {
    int32_t recv_expected = 0;
    float recv_loss_percent = 0.0f;
    int32_t send_expected = 0;
    float send_loss_percent = 0.0f;
  };
  ~CallStatsInterface() override = default;
  virtual void RegisterStatsObserver(CallStatsObserver* observer) = 0;
  virtual void DeregisterStatsObserver(CallStatsObserver* observer) = 0;
  virtual RtcpRttStats* AsRtcpRttStats() = 0;
  // What the send transport controller tells its receiver-report loss deltas.
  virtual RtpSendLossRateObserver* AsRtpSendLossRateObserver() = 0;
  // Negative before there is one.
  virtual int64_t LastProcessedRtt() const = 0;
  // The transport-wide number of every received RTP packet that has one.
  virtual void OnReceivedSequenceNumber(uint16_t sequence_number) = 0;
  // Fills the figures and restarts the send-side window.
  virtual TransportLoss GetTransportLoss() = 0;
  // Where each newly computed receive loss goes (a started video receive
  // stream's RTP receiver; the last one started wins). A stream clears only
  // its own registration.
  virtual void SetTransportRecvLossObserver(TransportRecvLossObserver* observer) = 0;
  virtual void ClearTransportRecvLossObserver(TransportRecvLossObserver* observer) = 0;
};

// Everything the call hands a new video send stream.
struct VideoSendStreamParams {
  Clock* clock = nullptr;
  int num_cpu_cores = 1;
  ProcessThread* module_process_thread = nullptr;
  TaskQueueFactory* task_queue_factory = nullptr;
  CallStatsInterface* call_stats = nullptr;
  RtpTransportControllerSendInterface* transport = nullptr;
  // Registrations run on the send transport controller's queue.
  BitrateAllocatorInterface* bitrate_allocator = nullptr;
  SendDelayStats* send_delay_stats = nullptr;
  RtcEventLog* event_log = nullptr;
  const VideoSendStream::Config* config = nullptr;
  const VideoEncoderConfig* encoder_config = nullptr;
  const std::map<uint32_t, RtpState>* suspended_ssrcs = nullptr;
  const std::map<uint32_t, RtpPayloadState>* suspended_payload_states = nullptr;
  // Taken over by the stream.
  std::unique_ptr<FecController>* fec_controller = nullptr;
};

// Everything the call hands a new video receive stream.
struct VideoReceiveStreamParams {
  TaskQueueFactory* task_queue_factory = nullptr;
  RtpStreamReceiverControllerInterface* receiver_controller = nullptr;
  int num_cpu_cores = 1;
  // Frames of the smart-perception-render cache; 0 = none.
  int spr_max_cached_frames = 0;
  PacketRouter* packet_router = nullptr;
  const VideoReceiveStream::Config* config = nullptr;
  ProcessThread* module_process_thread = nullptr;
  ProcessThread* sync_process_thread = nullptr;
  CallStatsInterface* call_stats = nullptr;
  Clock* clock = nullptr;
  ReceiveSideCongestionController* receive_side_cc = nullptr;
  MultiStreamSourceBrObserver* source_bitrate_observer = nullptr;
};

// Everything the call has for the send channel of a new audio send stream.
struct AudioSendChannelParams {
  Clock* clock = nullptr;
  const AudioSendStream::Config* config = nullptr;
  TaskQueueFactory* task_queue_factory = nullptr;
  ProcessThread* module_process_thread = nullptr;
  RtpTransportControllerSendInterface* transport = nullptr;
  RtcEventLog* event_log = nullptr;
  RtcpRttStats* rtt_stats = nullptr;
  SendDelayStats* send_delay_stats = nullptr;
  // The numbering of an earlier stream on the SSRC; null for a new SSRC.
  const RtpState* suspended_rtp_state = nullptr;
};

class CallStreamFactories {
 public:
  std::function<std::unique_ptr<CallVideoSendStream>(const VideoSendStreamParams&)> video_send_stream;
  std::function<std::unique_ptr<CallVideoReceiveStream>(const VideoReceiveStreamParams&)>
      video_receive_stream;
  std::function<std::unique_ptr<CallStatsInterface>(Clock*, ProcessThread*)> call_stats;
  std::function<std::unique_ptr<FecController>(Clock*)> default_fec_controller;
  // The send stream continues `suspended_rtp_state` through the channel's RTP
  // module, and the call reads the state back through it when the stream is
  // destroyed.
  std::function<std::unique_ptr<voe::ChannelSendInterface>(const AudioSendChannelParams&)>
      audio_send_channel;
  std::function<std::unique_ptr<voe::ChannelJitterBuffer>(const AudioReceiveStream::Config&)>
      audio_jitter_buffer;
};

// What a call made without CallConfig::stream_factories uses: the send
// channel with its own audio coding module (continuing a suspended SSRC's
// numbering) and the jitter buffer over the coding module's receiver, set up
// from the receive configuration (decoders, codec-pair id, buffer size, fast
// accelerate, minimum delay, RTX handling; muted state on), the call
// statistics (vrtc::CallStats), the default FEC controller
// (vrtc::FecControllerDefault), the video send stream
// (vrtc::internal::VideoSendStream) and the video receive stream
// (vrtc::internal::VideoReceiveStream).
const CallStreamFactories& DefaultCallStreamFactories();

}  // namespace vrtc

#endif  // CALL_CALL_STREAM_FACTORIES_H_
