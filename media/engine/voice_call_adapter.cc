/*
 * Adapts a vrtc::Call to VoiceCallInterface so the voice channel can create, use and destroy audio
 * streams through it. CreateVoiceCall wraps a non-null call in a CallAdapter. Each stream the call
 * builds is cast to its internal audio-pipeline class and wrapped in a SendStreamAdapter or
 * ReceiveStreamAdapter. These forward every operation unchanged except the receive audio level,
 * which they unpack. The CallAdapter owns each wrapper in a map keyed by the pointer it hands out,
 * so a destroy call can find the call's stream, return it to the call and then free the wrapper.
 * All streams must be destroyed before the CallAdapter.
 */
#include "media/engine/voice_call_adapter.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "call/call.h"
#include "rtc_base/checks.h"

namespace rtcmedia {
namespace {

// The call builds its audio streams as the audio pipeline's own classes,
// whose operations the channel needs beyond the call's stream interface.
class SendStreamAdapter : public VoiceSendStreamInterface {
 public:
  explicit SendStreamAdapter(vrtc::AudioSendStream* stream)
      : stream_(static_cast<vrtc::internal::AudioSendStream*>(stream)) {}
  ~SendStreamAdapter() override = default;

  // Gives back the stream as the call's own type, which CallAdapter passes to the call when the
  // wrapper is destroyed.
  vrtc::AudioSendStream* stream() const { return stream_; }

  void Reconfigure(const vrtc::AudioSendStream::Config& config) override {
    stream_->Reconfigure(config);
  }
  void Start() override { stream_->Start(); }
  void Stop() override { stream_->Stop(); }
  void SendAudioData(std::unique_ptr<vrtc::AudioFrame> audio_frame) override {
    stream_->SendAudioData(std::move(audio_frame));
  }
  bool SendTelephoneEvent(int payload_type, int payload_frequency, int event,
                          int duration_ms) override {
    return stream_->SendTelephoneEvent(payload_type, payload_frequency, event, duration_ms);
  }
  void SetMuted(bool muted) override { stream_->SetMuted(muted); }
  vrtc::AudioSendStream::Stats GetStats(bool has_remote_tracks) override {
    return stream_->GetStats(has_remote_tracks);
  }
  vrtc::VEXOAudioLevel GetAudioLevel() override { return stream_->GetAudioLevel(); }

 private:
  vrtc::internal::AudioSendStream* const stream_;
};

class ReceiveStreamAdapter : public VoiceReceiveStreamInterface {
 public:
  explicit ReceiveStreamAdapter(vrtc::AudioReceiveStream* stream)
      : stream_(static_cast<vrtc::internal::AudioReceiveStream*>(stream)) {}
  ~ReceiveStreamAdapter() override = default;

  vrtc::AudioReceiveStream* stream() const { return stream_; }

  void Reconfigure(const vrtc::AudioReceiveStream::Config& config) override {
    stream_->Reconfigure(config);
  }
  void Start() override { stream_->Start(); }
  void Stop() override { stream_->Stop(); }
  vrtc::AudioReceiveStream::Stats GetStats(bool log_and_reset) override {
    return stream_->GetStats(log_and_reset);
  }
  void SetSink(vrtc::AudioSinkInterface* sink) override { stream_->SetSink(sink); }
  void SetGain(float gain) override { stream_->SetGain(gain); }
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms) override {
    return stream_->SetBaseMinimumPlayoutDelayMs(delay_ms);
  }
  int GetBaseMinimumPlayoutDelayMs() const override {
    return stream_->GetBaseMinimumPlayoutDelayMs();
  }
  std::vector<vrtc::RtpSource> GetSources() const override { return stream_->GetSources(); }
  vrtc::VEXOAudioLevel GetAudioLevelInfo() override {
    // The level in the upper half, the active peer in the lower one.
    const uint64_t packed = static_cast<uint64_t>(stream_->GetAudioLevelInfo());
    vrtc::VEXOAudioLevel level;
    // Example: a packed value of 0x0000002A00000007 yields volume 42 and peer_id 7.
    level.volume = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
    level.peer_id = static_cast<uint32_t>(packed & 0xFFFFFFFFu);
    return level;
  }
  vrtc::E2eDelayInfo GetE2EDelay() const override { return stream_->GetE2EDelay(); }
  void SetStreamId(const std::string& stream_id) override { stream_->SetStreamId(stream_id); }

 private:
  vrtc::internal::AudioReceiveStream* const stream_;
};

class CallAdapter : public VoiceCallInterface {
 public:
  explicit CallAdapter(vrtc::Call* call) : call_(call) {}
  // Every stream must be destroyed first. In debug builds these checks catch wrappers still in the
  // maps, whose call streams would otherwise never be returned to the call.
  ~CallAdapter() override {
    RTC_DCHECK(send_streams_.empty());
    RTC_DCHECK(receive_streams_.empty());
  }

  VoiceSendStreamInterface* CreateAudioSendStream(
      const vrtc::AudioSendStream::Config& config) override {
    vrtc::AudioSendStream* stream = call_->CreateAudioSendStream(config);
    // A null stream from the call is passed on as null, and nothing is stored.
    if (stream == nullptr) return nullptr;
    auto adapter = std::make_unique<SendStreamAdapter>(stream);
    SendStreamAdapter* raw = adapter.get();
    // Keyed by the wrapper's own address, which is the pointer the caller later passes to
    // DestroyAudioSendStream.
    send_streams_[raw] = std::move(adapter);
    return raw;
  }
  void DestroyAudioSendStream(VoiceSendStreamInterface* stream) override {
    auto it = send_streams_.find(stream);
    // A pointer this adapter never handed out, or one already destroyed, aborts the process even
    // in release builds.
    RTC_CHECK(it != send_streams_.end());
    // The call's stream goes back to the call before erase, because erasing frees the wrapper that
    // holds the only pointer to it.
    call_->DestroyAudioSendStream(it->second->stream());
    send_streams_.erase(it);
  }
  VoiceReceiveStreamInterface* CreateAudioReceiveStream(
      const vrtc::AudioReceiveStream::Config& config) override {
    vrtc::AudioReceiveStream* stream = call_->CreateAudioReceiveStream(config);
    if (stream == nullptr) return nullptr;
    auto adapter = std::make_unique<ReceiveStreamAdapter>(stream);
    ReceiveStreamAdapter* raw = adapter.get();
    receive_streams_[raw] = std::move(adapter);
    return raw;
  }
  void DestroyAudioReceiveStream(VoiceReceiveStreamInterface* stream) override {
    auto it = receive_streams_.find(stream);
    RTC_CHECK(it != receive_streams_.end());
    call_->DestroyAudioReceiveStream(it->second->stream());
    receive_streams_.erase(it);
  }
  DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override {
    // The receiver's status is cast straight to DeliveryStatus, so its values must line up with
    // kOk, kUnknownSsrc and kPacketError (0, 1 and 2).
    return static_cast<DeliveryStatus>(call_->Receiver()->DeliverPacket(
        vrtc::MediaType::AUDIO, std::move(packet), packet_time_us));
  }
  void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints, bool audio) override {
    call_->GetTransportControllerSend()->SetSdpBitrateParameters(constraints, audio);
  }
  void SignalChannelNetworkState(int media_type, int state) override {
    // The plain ints of the interface, such as kMediaTypeAudio or kNetworkUp, are cast to the
    // call's enums with no range check.
    call_->SignalChannelNetworkState(static_cast<vrtc::MediaType>(media_type),
                                     static_cast<vrtc::NetworkState>(state));
  }
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& route) override {
    call_->GetTransportControllerSend()->OnNetworkRouteChanged(transport_name, route);
  }
  void OnAudioTransportOverheadChanged(int transport_overhead_per_packet) override {
    call_->OnAudioTransportOverheadChanged(transport_overhead_per_packet);
  }

 private:
  vrtc::Call* const call_;
  // Each map owns its wrappers. The key is the same object as the value, seen as the interface
  // type the channel holds.
  std::map<VoiceSendStreamInterface*, std::unique_ptr<SendStreamAdapter>> send_streams_;
  std::map<VoiceReceiveStreamInterface*, std::unique_ptr<ReceiveStreamAdapter>> receive_streams_;
};

}  // namespace

std::unique_ptr<VoiceCallInterface> CreateVoiceCall(vrtc::Call* call) {
  // A null call gives a null adapter rather than one that would dereference it.
  if (call == nullptr) return nullptr;
  return std::make_unique<CallAdapter>(call);
}

}  // namespace rtcmedia
