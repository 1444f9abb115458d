#include "media/engine/video_channel_call.h"

#include <utility>

#include "call/call.h"
#include "call/packet_receiver.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

class CallAdapter : public VideoChannelCall, public VideoCallInterface {
 public:
  explicit CallAdapter(vrtc::Call* call) : call_(call) {}

  VideoCallInterface* streams() override { return this; }
  bool VideoStreamsAvailable() const override { return false; }

  // The call's video streams are not VideoSendStreamInterface /
  // VideoReceiveStreamInterface yet: creation yields none.
  VideoSendStreamInterface* CreateVideoSendStream(const vrtc::VideoSendStream::Config&,
                                                  const vrtc::VideoEncoderConfig&,
                                                  const VideoSendStreamExtras&) override {
    RTC_LOG(LS_ERROR) << "Video send streams cannot be created through this call.";
    return nullptr;
  }
  void DestroyVideoSendStream(VideoSendStreamInterface*) override {}
  VideoReceiveStreamInterface* CreateVideoReceiveStream(
      const vrtc::VideoReceiveStream::Config&) override {
    RTC_LOG(LS_ERROR) << "Video receive streams cannot be created through this call.";
    return nullptr;
  }
  void DestroyVideoReceiveStream(VideoReceiveStreamInterface*) override {}

  vrtc::FlexfecReceiveStream* CreateFlexfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) override {
    return call_->CreateFlexfecReceiveStream(config);
  }
  void DestroyFlexfecReceiveStream(vrtc::FlexfecReceiveStream* stream) override {
    call_->DestroyFlexfecReceiveStream(stream);
  }
  vrtc::RSfecReceiveStream* CreateRSfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) override {
    return call_->CreateRSfecReceiveStream(config);
  }
  void DestroyRSfecReceiveStream(vrtc::RSfecReceiveStream* stream) override {
    call_->DestroyRSfecReceiveStream(stream);
  }
  vrtc::RQfecReceiveStream* CreateRQfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) override {
    return call_->CreateRQfecReceiveStream(config);
  }
  void DestroyRQfecReceiveStream(vrtc::RQfecReceiveStream* stream) override {
    call_->DestroyRQfecReceiveStream(stream);
  }
  vrtc::Call::Stats GetStats() override { return call_->GetStats(/*with_transport_loss=*/false); }

  DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override {
    return static_cast<DeliveryStatus>(call_->Receiver()->DeliverPacket(
        vrtc::MediaType::VIDEO, std::move(packet), packet_time_us));
  }
  void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints) override {
    call_->GetTransportControllerSend()->SetSdpBitrateParameters(constraints, /*audio=*/false);
  }
  void SignalNetworkState(bool up) override {
    call_->SignalChannelNetworkState(vrtc::MediaType::VIDEO,
                                     up ? vrtc::kNetworkUp : vrtc::kNetworkDown);
  }
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& route) override {
    call_->GetTransportControllerSend()->OnNetworkRouteChanged(transport_name, route);
  }
  void OnTransportOverheadChanged(int transport_overhead_per_packet) override {
    call_->GetTransportControllerSend()->OnTransportOverheadChanged(
        static_cast<size_t>(transport_overhead_per_packet < 0 ? 0 : transport_overhead_per_packet));
  }

  // No call video stream exists through this adapter, so none of these is
  // ever reached with one.
  std::vector<vrtc::RtpSource> GetSources(VideoReceiveStreamInterface*) override { return {}; }
  void RequestKeyFrame(VideoReceiveStreamInterface*) override {}
  void GenerateKeyFrame(VideoReceiveStreamInterface*) override {}
  void ChangeLayer(VideoReceiveStreamInterface*, int) override {}
  void ConsumerPauseOrResume(VideoReceiveStreamInterface*, bool) override {}
  void SetConsumerIsScreen(VideoReceiveStreamInterface*, bool) override {}
  vrtc::E2eDelayInfo GetE2EDelay(VideoReceiveStreamInterface*) override { return {}; }
  void SetStreamId(VideoReceiveStreamInterface*, const std::string&) override {}
  void SetEncoderStatsObserver(VideoSendStreamInterface*,
                               rtc::scoped_refptr<vrtc::EncoderStatsFeedback>) override {}
  void SetSceneChangeObserver(VideoSendStreamInterface*,
                              rtc::scoped_refptr<vrtc::SceneChangeFeedback>) override {}
  vrtc::RtpVideoSenderInterface* GetRtpVideoSender(VideoSendStreamInterface*) override {
    return nullptr;
  }

 private:
  vrtc::Call* const call_;
};

}  // namespace

std::unique_ptr<VideoChannelCall> CreateVideoChannelCall(vrtc::Call* call) {
  if (call == nullptr) return nullptr;
  return std::make_unique<CallAdapter>(call);
}

}  // namespace rtcmedia
