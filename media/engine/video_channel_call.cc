/*
 * Adapts a vrtc::Call to the channel's VideoChannelCall and VideoCallInterface. CallAdapter wraps
 * each video send or receive stream it creates in a heap-allocated SendStreamAdapter or
 * ReceiveStreamAdapter, which forwards each call to the call's stream. The destroy methods and the
 * per-stream operations get the call stream back by static_cast, so they rely on every stream
 * pointer having come from this adapter's create methods. FEC receive streams, packet delivery,
 * bitrate limits and network events pass straight to the call or its send transport controller.
 * CreateVideoChannelCall is the way in, and it gives null for a null call.
 */
#include "media/engine/video_channel_call.h"

#include <utility>

#include "api/rtp_receiver_interface.h"
#include "call/call.h"
#include "call/packet_receiver.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// One call video send stream as the channel's holders see it.
class SendStreamAdapter : public VideoSendStreamInterface {
 public:
  // Borrows the call's stream. The adapter is deleted only in CallAdapter::DestroyVideoSendStream,
  // right after the call destroys that stream.
  explicit SendStreamAdapter(vrtc::VideoSendStream* stream) : stream_(stream) {}
  ~SendStreamAdapter() override = default;

  // Lets CallAdapter reach the call stream for destroying it and for the per-stream operations.
  vrtc::VideoSendStream* stream() const { return stream_; }

  void UpdateActiveSimulcastLayers(const std::vector<bool>& active_layers) override {
    stream_->UpdateActiveSimulcastLayers(active_layers);
  }
  void SetActiveLayersCallback(ActiveLayersCallback callback) override {
    // An empty callback is passed on as null, so the stream drops its callback instead of holding
    // a wrapper that would call an empty std::function.
    if (!callback) {
      stream_->SetActiveSimulcastLayersCallback(nullptr);
      return;
    }
    // The lambda takes the layers by value and hands them on by const reference. Moving the
    // callback into the capture makes the lambda its only holder.
    stream_->SetActiveSimulcastLayersCallback(
        [callback = std::move(callback)](std::vector<bool> layers) { callback(layers); });
  }
  void Stop() override { stream_->Stop(); }
  void SetSource(rtc::VideoSourceInterface<vrtc::VideoFrame>* source,
                 vrtc::DegradationPreference preference) override {
    stream_->SetSource(source, preference);
  }
  void ReconfigureVideoEncoder(vrtc::VideoEncoderConfig config) override {
    // The config is taken by value, so it is moved on rather than copied again.
    stream_->ReconfigureVideoEncoder(std::move(config));
  }
  vrtc::VideoSendStream::Stats GetStats() override { return stream_->GetStats(); }

 private:
  vrtc::VideoSendStream* const stream_;
};

// One call video receive stream as the channel's holders see it.
class ReceiveStreamAdapter : public VideoReceiveStreamInterface {
 public:
  explicit ReceiveStreamAdapter(vrtc::VideoReceiveStream* stream) : stream_(stream) {}
  ~ReceiveStreamAdapter() override = default;

  vrtc::VideoReceiveStream* stream() const { return stream_; }

  void Start() override { stream_->Start(); }
  vrtc::VideoReceiveStream::Stats GetStats(bool log_and_reset) const override {
    return stream_->GetStats(log_and_reset);
  }
  void AddSecondarySink(vrtc::RtpPacketSinkInterface* sink) override {
    stream_->AddSecondarySink(sink);
  }
  void RemoveSecondarySink(const vrtc::RtpPacketSinkInterface* sink) override {
    stream_->RemoveSecondarySink(sink);
  }
  void SetRSfecStream(vrtc::RSfecReceiveStream* stream) override {
    stream_->SetRSfecReceiveStream(stream);
  }
  void SetRQfecStream(vrtc::RQfecReceiveStream* stream) override {
    stream_->SetRQfecReceiveStream(stream);
  }
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms) override {
    return stream_->SetBaseMinimumPlayoutDelayMs(delay_ms);
  }
  int GetBaseMinimumPlayoutDelayMs() const override {
    return stream_->GetBaseMinimumPlayoutDelayMs();
  }
  VideoRecordingState SetAndGetRecordingState(VideoRecordingState state,
                                              bool generate_key_frame) override {
    // The state is moved on to the stream, and the stream's return value, the previous state, goes
    // back to the caller.
    return stream_->SetAndGetRecordingState(std::move(state), generate_key_frame);
  }
  void SetFrameDecryptor(rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) override {
    stream_->SetFrameDecryptor(std::move(decryptor));
  }
  void SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) override {
    stream_->SetFrameDecodedObserver(std::move(observer));
  }
  void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) override {
    stream_->SetDepacketizerToDecoderFrameTransformer(std::move(transformer));
  }

 private:
  vrtc::VideoReceiveStream* const stream_;
};

class CallAdapter : public VideoChannelCall, public VideoCallInterface {
 public:
  // call_ is borrowed. It must outlive this adapter and every stream made through it, because each
  // destroy goes back to it.
  explicit CallAdapter(vrtc::Call* call) : call_(call) {}

  // The adapter is its own stream factory, so the holders and the channel reach the same call_.
  VideoCallInterface* streams() override { return this; }
  bool VideoStreamsAvailable() const override { return true; }

  VideoSendStreamInterface* CreateVideoSendStream(const vrtc::VideoSendStream::Config& config,
                                                  const vrtc::VideoEncoderConfig& encoder_config,
                                                  const VideoSendStreamExtras& extras) override {
    // The caller's config is copied so that the track's pause observer from extras can be attached
    // without changing the caller's record.
    vrtc::VideoSendStream::Config call_config = config;
    call_config.video_pause_observer = extras.pause_status_observer;
    vrtc::VideoSendStream* stream =
        call_->CreateVideoSendStream(std::move(call_config), encoder_config);
    // A failed creation gives null rather than an adapter wrapped around null.
    if (stream == nullptr) return nullptr;
    return new SendStreamAdapter(stream);
  }
  void DestroyVideoSendStream(VideoSendStreamInterface* stream) override {
    if (stream == nullptr) return;
    // The call stream is destroyed before its adapter is deleted. The static_cast is valid only
    // for streams returned by CreateVideoSendStream.
    auto* adapter = static_cast<SendStreamAdapter*>(stream);
    call_->DestroyVideoSendStream(adapter->stream());
    delete adapter;
  }
  VideoReceiveStreamInterface* CreateVideoReceiveStream(
      const vrtc::VideoReceiveStream::Config& config) override {
    vrtc::VideoReceiveStream* stream = call_->CreateVideoReceiveStream(config);
    if (stream == nullptr) return nullptr;
    // The same wrapping as on the send side. The adapter is deleted in DestroyVideoReceiveStream.
    return new ReceiveStreamAdapter(stream);
  }
  void DestroyVideoReceiveStream(VideoReceiveStreamInterface* stream) override {
    if (stream == nullptr) return;
    auto* adapter = static_cast<ReceiveStreamAdapter*>(stream);
    call_->DestroyVideoReceiveStream(adapter->stream());
    delete adapter;
  }

  vrtc::FlexfecReceiveStream* CreateFlexfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) override {
    // FEC receive streams are not wrapped. The call's own pointer is returned, and it goes back
    // through the matching destroy method.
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
  // Call-wide statistics are taken without transport loss.
  vrtc::Call::Stats GetStats() override { return call_->GetStats(/*with_transport_loss=*/false); }

  DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override {
    // The call's delivery result is converted by value into DeliveryStatus (0 kOk, 1 kUnknownSsrc,
    // 2 kPacketError).
    return static_cast<DeliveryStatus>(call_->Receiver()->DeliverPacket(
        vrtc::MediaType::VIDEO, std::move(packet), packet_time_us));
  }
  void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints) override {
    // The limits are applied as video limits; the audio flag is false.
    call_->GetTransportControllerSend()->SetSdpBitrateParameters(constraints, /*audio=*/false);
  }
  void SignalNetworkState(bool up) override {
    // Only the video media type's network state changes; up maps to kNetworkUp and down to
    // kNetworkDown.
    call_->SignalChannelNetworkState(vrtc::MediaType::VIDEO,
                                     up ? vrtc::kNetworkUp : vrtc::kNetworkDown);
  }
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& route) override {
    call_->GetTransportControllerSend()->OnNetworkRouteChanged(transport_name, route);
  }
  void OnTransportOverheadChanged(int transport_overhead_per_packet) override {
    // Negative overheads are clamped to 0 before the conversion to size_t, which would otherwise
    // wrap them to a huge count. For example, -8 becomes 0 and 40 stays 40.
    call_->GetTransportControllerSend()->OnTransportOverheadChanged(
        static_cast<size_t>(transport_overhead_per_packet < 0 ? 0 : transport_overhead_per_packet));
  }

  std::vector<vrtc::RtpSource> GetSources(VideoReceiveStreamInterface* stream) override {
    return Receive(stream)->GetSources();
  }
  void RequestKeyFrame(VideoReceiveStreamInterface* stream) override {
    Receive(stream)->RequestKeyFrame();
  }
  void GenerateKeyFrame(VideoReceiveStreamInterface* stream) override {
    Receive(stream)->GenerateKeyFrame();
  }
  void ChangeLayer(VideoReceiveStreamInterface* stream, int layer) override {
    Receive(stream)->ChangeLayer(layer);
  }
  void ConsumerPauseOrResume(VideoReceiveStreamInterface* stream, bool pause) override {
    Receive(stream)->PauseOrResume(pause);
  }
  void SetConsumerIsScreen(VideoReceiveStreamInterface* stream, bool is_screen) override {
    // A stream only ever switches into screen mode.
    if (is_screen) Receive(stream)->SetIsScreen();
  }
  vrtc::E2eDelayInfo GetE2EDelay(VideoReceiveStreamInterface* stream) override {
    // A stream with no delay measurement yet gives a default-constructed E2eDelayInfo rather than
    // an empty optional.
    return Receive(stream)->GetE2EDelay().value_or(vrtc::E2eDelayInfo());
  }
  void SetStreamId(VideoReceiveStreamInterface* stream, const std::string& stream_id) override {
    // The channel's stream id becomes the receive stream's stats label.
    Receive(stream)->SetStatsLabel(stream_id);
  }
  void SetEncoderStatsObserver(VideoSendStreamInterface* stream,
                               rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) override {
    Send(stream)->SetEncoderStatsObserver(std::move(observer));
  }
  void SetSceneChangeObserver(VideoSendStreamInterface* stream,
                              rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) override {
    Send(stream)->SetSceneChangeObserver(std::move(observer));
  }
  vrtc::RtpVideoSenderInterface* GetRtpVideoSender(VideoSendStreamInterface* stream) override {
    return Send(stream)->GetRtpVideoSender();
  }

 private:
  // Every stream the channel names was made by this adapter.
  static vrtc::VideoReceiveStream* Receive(VideoReceiveStreamInterface* stream) {
    // The downcast has no runtime check, so the stream must be one this adapter created.
    return static_cast<ReceiveStreamAdapter*>(stream)->stream();
  }
  static vrtc::VideoSendStream* Send(VideoSendStreamInterface* stream) {
    return static_cast<SendStreamAdapter*>(stream)->stream();
  }

  vrtc::Call* const call_;
};

}  // namespace

std::unique_ptr<VideoChannelCall> CreateVideoChannelCall(vrtc::Call* call) {
  // A null call gives a null channel call rather than an adapter that would dereference null on
  // first use.
  if (call == nullptr) return nullptr;
  return std::make_unique<CallAdapter>(call);
}

}  // namespace rtcmedia
