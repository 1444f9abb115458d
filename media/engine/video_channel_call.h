// rtcmedia::VideoChannelCall: what the video media channel needs of its call
// beyond the stream holders' VideoCallInterface: packet delivery, the SDP
// bitrate limits, the network state, route and overhead, and the consumer
// operations of one call video stream (key frame, layer, pause, sources,
// end-to-end delay, ...), reached through the call adapter naming the
// stream.
//
//   std::unique_ptr<rtcmedia::VideoChannelCall> video_call =
//       rtcmedia::CreateVideoChannelCall(call);
//   if (video_call->DeliverPacket(packet, time_us) ==
//       rtcmedia::VideoChannelCall::DeliveryStatus::kUnknownSsrc) { ... }
//   video_call->RequestKeyFrame(holder->call_stream());
//
// Worker thread only (packet delivery: the delivering thread).
#ifndef MEDIA_ENGINE_VIDEO_CHANNEL_CALL_H_
#define MEDIA_ENGINE_VIDEO_CHANNEL_CALL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/e2e_delay_info.h"
#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "api/transport/bitrate_settings.h"
#include "media/engine/video_call_interface.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/network_route.h"

namespace vrtc {
class Call;
class EncoderStatsFeedback;
class RtpVideoSenderInterface;
class SceneChangeFeedback;
}  // namespace vrtc

namespace rtcmedia {

class VideoChannelCall {
 public:
  // Values of the call's packet delivery.
  enum class DeliveryStatus : int { kOk = 0, kUnknownSsrc = 1, kPacketError = 2 };

  virtual ~VideoChannelCall() = default;

  // The stream factory the channel's holders work with.
  virtual VideoCallInterface* streams() = 0;
  // False while the call cannot build video streams: the channel then adds
  // no stream holders.
  virtual bool VideoStreamsAvailable() const = 0;

  // A video packet into the call's packet receiver.
  virtual DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) = 0;
  virtual void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints) = 0;
  virtual void SignalNetworkState(bool up) = 0;
  virtual void OnNetworkRouteChanged(const std::string& transport_name,
                                     const rtc::NetworkRoute& route) = 0;
  virtual void OnTransportOverheadChanged(int transport_overhead_per_packet) = 0;

  // Consumer operations of one call video receive stream (never null).
  virtual std::vector<vrtc::RtpSource> GetSources(VideoReceiveStreamInterface* stream) = 0;
  virtual void RequestKeyFrame(VideoReceiveStreamInterface* stream) = 0;
  virtual void GenerateKeyFrame(VideoReceiveStreamInterface* stream) = 0;
  virtual void ChangeLayer(VideoReceiveStreamInterface* stream, int layer) = 0;
  virtual void ConsumerPauseOrResume(VideoReceiveStreamInterface* stream, bool pause) = 0;
  virtual void SetConsumerIsScreen(VideoReceiveStreamInterface* stream, bool is_screen) = 0;
  virtual vrtc::E2eDelayInfo GetE2EDelay(VideoReceiveStreamInterface* stream) = 0;
  virtual void SetStreamId(VideoReceiveStreamInterface* stream, const std::string& stream_id) = 0;

  // Feedback hooks and the RTP sender of one call video send stream.
  virtual void SetEncoderStatsObserver(VideoSendStreamInterface* stream,
                                       rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) = 0;
  virtual void SetSceneChangeObserver(VideoSendStreamInterface* stream,
                                      rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) = 0;
  virtual vrtc::RtpVideoSenderInterface* GetRtpVideoSender(VideoSendStreamInterface* stream) = 0;
};

// The channel's view of `call` (borrowed; null gives null): the call's video
// send and receive streams behind the holders' interfaces (the send
// configuration gets the track's pause observer), and packet delivery, FEC
// receive streams, bitrate limits and network events go to the call.
std::unique_ptr<VideoChannelCall> CreateVideoChannelCall(vrtc::Call* call);

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VIDEO_CHANNEL_CALL_H_
