// rtcmedia::VoiceCallInterface: what the voice media channel needs of the
// call it works for: creating and destroying audio send and receive streams
// from their configuration records, the streams' own operations, packet
// delivery, the SDP bitrate limits and the network state and route.
//
// The channel and its stream holders are written against this interface so
// that they can be exercised against recording fakes; CreateVoiceCall adapts
// the real call (and its internal audio streams) to it.
//
//   std::unique_ptr<rtcmedia::VoiceCallInterface> voice_call = rtcmedia::CreateVoiceCall(call);
//   rtcmedia::VoiceSendStreamInterface* stream = voice_call->CreateAudioSendStream(config);
//   stream->Start();
//   voice_call->DestroyAudioSendStream(stream);
//
// Every operation runs on the worker thread, except SendAudioData (capture
// thread) and the receive stream's sink calls (playout thread).
#ifndef MEDIA_ENGINE_VOICE_CALL_INTERFACE_H_
#define MEDIA_ENGINE_VOICE_CALL_INTERFACE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/e2e_delay_info.h"
#include "api/rtp_receiver_interface.h"
#include "api/transport/bitrate_settings.h"
#include "call/audio_receive_stream.h"
#include "call/audio_send_stream.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/network_route.h"

namespace vrtc {
class AudioFrame;
class AudioSinkInterface;
}  // namespace vrtc

namespace rtcmedia {

// One audio send stream of the call.
class VoiceSendStreamInterface {
 public:
  virtual void Reconfigure(const vrtc::AudioSendStream::Config& config) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Capture thread, one caller at a time.
  virtual void SendAudioData(std::unique_ptr<vrtc::AudioFrame> audio_frame) = 0;
  virtual bool SendTelephoneEvent(int payload_type, int payload_frequency, int event,
                                  int duration_ms) = 0;
  virtual void SetMuted(bool muted) = 0;
  virtual vrtc::AudioSendStream::Stats GetStats(bool has_remote_tracks) = 0;
  virtual vrtc::VEXOAudioLevel GetAudioLevel() = 0;

 protected:
  virtual ~VoiceSendStreamInterface() = default;
};

// One audio receive stream of the call.
class VoiceReceiveStreamInterface {
 public:
  virtual void Reconfigure(const vrtc::AudioReceiveStream::Config& config) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual vrtc::AudioReceiveStream::Stats GetStats(bool log_and_reset) = 0;
  // Not owned; null detaches.
  virtual void SetSink(vrtc::AudioSinkInterface* sink) = 0;
  virtual void SetGain(float gain) = 0;
  virtual bool SetBaseMinimumPlayoutDelayMs(int delay_ms) = 0;
  virtual int GetBaseMinimumPlayoutDelayMs() const = 0;
  virtual std::vector<vrtc::RtpSource> GetSources() const = 0;
  virtual vrtc::VEXOAudioLevel GetAudioLevelInfo() = 0;
  virtual vrtc::E2eDelayInfo GetE2EDelay() const = 0;
  virtual void SetStreamId(const std::string& stream_id) = 0;

 protected:
  virtual ~VoiceReceiveStreamInterface() = default;
};

class VoiceCallInterface {
 public:
  // Values of the call's packet delivery.
  enum class DeliveryStatus : int { kOk = 0, kUnknownSsrc = 1, kPacketError = 2 };
  // Media type and network state values of the call.
  static constexpr int kMediaTypeAudio = 1;
  static constexpr int kNetworkUp = 0;
  static constexpr int kNetworkDown = 1;

  virtual ~VoiceCallInterface() = default;

  // The call owns each stream until the matching destroy.
  virtual VoiceSendStreamInterface* CreateAudioSendStream(
      const vrtc::AudioSendStream::Config& config) = 0;
  virtual void DestroyAudioSendStream(VoiceSendStreamInterface* stream) = 0;
  // Null when the call could not build the stream.
  virtual VoiceReceiveStreamInterface* CreateAudioReceiveStream(
      const vrtc::AudioReceiveStream::Config& config) = 0;
  virtual void DestroyAudioReceiveStream(VoiceReceiveStreamInterface* stream) = 0;

  // An audio packet into the call's packet receiver.
  virtual DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) = 0;
  // The SDP limits for the send transport controller.
  virtual void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints,
                                       bool audio) = 0;
  virtual void SignalChannelNetworkState(int media_type, int state) = 0;
  virtual void OnNetworkRouteChanged(const std::string& transport_name,
                                     const rtc::NetworkRoute& route) = 0;
  virtual void OnAudioTransportOverheadChanged(int transport_overhead_per_packet) = 0;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VOICE_CALL_INTERFACE_H_
