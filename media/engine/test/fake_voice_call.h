// A recording stand-in for the call a voice media channel works for: streams
// that remember every configuration, start, stop, gain, sink and event they
// get, and a call that counts creations and destructions and answers packet
// delivery with a chosen status.
//
//   rtcmedia::FakeVoiceCall call;
//   call.delivery_status = rtcmedia::VoiceCallInterface::DeliveryStatus::kUnknownSsrc;
//   channel->OnPacketReceived(packet, -1);
//   EXPECT_EQ(1, call.receive_streams_created);
#ifndef MEDIA_ENGINE_TEST_FAKE_VOICE_CALL_H_
#define MEDIA_ENGINE_TEST_FAKE_VOICE_CALL_H_

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "media/engine/voice_call_interface.h"

namespace rtcmedia {

// Keeps the latest configuration and the effects of each call in public fields for tests to
// inspect. Start and Stop only toggle started.
class FakeVoiceSendStream : public VoiceSendStreamInterface {
 public:
  explicit FakeVoiceSendStream(const vrtc::AudioSendStream::Config& config) : config(config) {}
  ~FakeVoiceSendStream() override = default;

  // Replaces the whole configuration and counts the call, so tests can check both the final config
  // and how often it changed.
  void Reconfigure(const vrtc::AudioSendStream::Config& new_config) override {
    config = new_config;
    ++reconfigure_calls;
  }
  void Start() override { started = true; }
  void Stop() override { started = false; }
  // Dereferences frame, so a null frame is not allowed. Only the count, rate and channel count are
  // kept, and the audio itself is dropped with the frame.
  void SendAudioData(std::unique_ptr<vrtc::AudioFrame> frame) override {
    ++frames;
    last_frame_rate_hz = frame->sample_rate_hz_;
    last_frame_channels = frame->num_channels_;
  }
  // Records every event in call order and always reports success.
  bool SendTelephoneEvent(int payload_type, int payload_frequency, int event,
                          int duration_ms) override {
    telephone_events.push_back({payload_type, payload_frequency, event, duration_ms});
    return true;
  }
  void SetMuted(bool value) override { muted = value; }
  // Returns the preset stats whatever the argument; the level below works the same way.
  vrtc::AudioSendStream::Stats GetStats(bool) override { return stats; }
  vrtc::VEXOAudioLevel GetAudioLevel() override { return level; }

  struct TelephoneEvent {
    int payload_type, payload_frequency, event, duration_ms;
  };
  vrtc::AudioSendStream::Config config;
  int reconfigure_calls = 0;
  bool started = false;
  bool muted = false;
  int frames = 0;
  int last_frame_rate_hz = 0;
  size_t last_frame_channels = 0;
  std::vector<TelephoneEvent> telephone_events;
  vrtc::AudioSendStream::Stats stats;
  vrtc::VEXOAudioLevel level;
};

// Playout delay starts at the configuration's jitter_buffer_min_delay_ms. Reconfigure does not
// reset it, because it replaces only config.
class FakeVoiceReceiveStream : public VoiceReceiveStreamInterface {
 public:
  explicit FakeVoiceReceiveStream(const vrtc::AudioReceiveStream::Config& config)
      : config(config), base_minimum_delay_ms(config.jitter_buffer_min_delay_ms) {}
  ~FakeVoiceReceiveStream() override = default;

  void Reconfigure(const vrtc::AudioReceiveStream::Config& new_config) override {
    config = new_config;
    ++reconfigure_calls;
  }
  void Start() override { started = true; }
  void Stop() override { started = false; }
  vrtc::AudioReceiveStream::Stats GetStats(bool) override { return stats; }
  void SetSink(vrtc::AudioSinkInterface* value) override { sink = value; }
  void SetGain(float value) override { gain = value; }
  // Rejects delays above max_accepted_delay_ms and keeps the previous value. With the default of
  // 10000, 10000 is accepted and 10001 returns false. Negative values are not checked.
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms) override {
    if (delay_ms > max_accepted_delay_ms) return false;
    base_minimum_delay_ms = delay_ms;
    return true;
  }
  int GetBaseMinimumPlayoutDelayMs() const override { return base_minimum_delay_ms; }
  std::vector<vrtc::RtpSource> GetSources() const override { return {}; }
  vrtc::VEXOAudioLevel GetAudioLevelInfo() override { return level; }
  vrtc::E2eDelayInfo GetE2EDelay() const override { return vrtc::E2eDelayInfo(); }
  void SetStreamId(const std::string& id) override { stream_id = id; }

  vrtc::AudioReceiveStream::Config config;
  int reconfigure_calls = 0;
  bool started = false;
  vrtc::AudioSinkInterface* sink = nullptr;
  // Starts at -1.0, so a test can tell SetGain never ran unless it was called with -1.
  float gain = -1.0f;
  int base_minimum_delay_ms = 0;
  int max_accepted_delay_ms = 10000;
  std::string stream_id;
  vrtc::AudioReceiveStream::Stats stats;
  vrtc::VEXOAudioLevel level;
};

// Owns every stream it creates until it is destroyed or the call goes away. The counters count
// calls, not live streams.
class FakeVoiceCall : public VoiceCallInterface {
 public:
  ~FakeVoiceCall() override = default;

  VoiceSendStreamInterface* CreateAudioSendStream(
      const vrtc::AudioSendStream::Config& config) override {
    // Counted before the refusal check, so a refused attempt still counts as a creation.
    ++send_streams_created;
    if (refuse_send_streams) return nullptr;
    send_streams.push_back(std::make_unique<FakeVoiceSendStream>(config));
    return send_streams.back().get();
  }
  // Counts the call even when the pointer is not one of its streams; such a pointer leaves the
  // vector unchanged. A matching stream is deleted, so pointers to it dangle afterwards.
  void DestroyAudioSendStream(VoiceSendStreamInterface* stream) override {
    ++send_streams_destroyed;
    Erase(&send_streams, stream);
  }
  VoiceReceiveStreamInterface* CreateAudioReceiveStream(
      const vrtc::AudioReceiveStream::Config& config) override {
    ++receive_streams_created;
    receive_streams.push_back(std::make_unique<FakeVoiceReceiveStream>(config));
    return receive_streams.back().get();
  }
  void DestroyAudioReceiveStream(VoiceReceiveStreamInterface* stream) override {
    ++receive_streams_destroyed;
    Erase(&receive_streams, stream);
  }
  // A packet of at least 12 bytes whose SSRC (bytes 8 to 11, big-endian) is some receive stream's
  // remote SSRC answers kOk. Any other packet, short ones included, answers delivery_status. Every
  // call is counted.
  DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t) override {
    ++packets_delivered;
    if (packet.size() >= 12) {
      const uint8_t* p = packet.cdata();
      const uint32_t ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) |
                            (uint32_t{p[10]} << 8) | uint32_t{p[11]};
      if (ReceiveStream(ssrc) != nullptr) return DeliveryStatus::kOk;
    }
    return delivery_status;
  }
  void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints, bool) override {
    sdp_bitrates.push_back(constraints);
  }
  void SignalChannelNetworkState(int media_type, int state) override {
    network_states.push_back({media_type, state});
  }
  void OnNetworkRouteChanged(const std::string&, const rtc::NetworkRoute&) override {
    ++route_changes;
  }
  void OnAudioTransportOverheadChanged(int overhead) override { transport_overhead = overhead; }

  // First send stream whose configured local SSRC matches, or null.
  FakeVoiceSendStream* SendStream(uint32_t ssrc) {
    for (auto& stream : send_streams) {
      if (stream->config.rtp.ssrc == ssrc) return stream.get();
    }
    return nullptr;
  }
  // First receive stream whose remote SSRC matches, or null. DeliverPacket uses this to decide
  // kOk.
  FakeVoiceReceiveStream* ReceiveStream(uint32_t remote_ssrc) {
    for (auto& stream : receive_streams) {
      if (stream->config.rtp.remote_ssrc == remote_ssrc) return stream.get();
    }
    return nullptr;
  }

  // The answer for packets that are short or match no receive stream.
  DeliveryStatus delivery_status = DeliveryStatus::kOk;
  // Answers send stream creation with null, as a call without an audio send
  // channel does.
  bool refuse_send_streams = false;
  std::vector<std::unique_ptr<FakeVoiceSendStream>> send_streams;
  std::vector<std::unique_ptr<FakeVoiceReceiveStream>> receive_streams;
  int send_streams_created = 0, send_streams_destroyed = 0;
  int receive_streams_created = 0, receive_streams_destroyed = 0;
  int packets_delivered = 0;
  std::vector<vrtc::BitrateConstraints> sdp_bitrates;
  // Each entry is a (media_type, state) pair, in call order.
  std::vector<std::pair<int, int>> network_states;
  int route_changes = 0;
  // Stays -1 until OnAudioTransportOverheadChanged is first called, then holds the latest value.
  int transport_overhead = -1;

 private:
  // Each owned pointer is cast up to the interface type before comparing, so it matches the
  // interface pointer that Create handed out. remove_if plus erase deletes every match.
  template <typename T, typename I>
  static void Erase(std::vector<std::unique_ptr<T>>* streams, I* stream) {
    streams->erase(std::remove_if(streams->begin(), streams->end(),
                                  [stream](const std::unique_ptr<T>& s) {
                                    return static_cast<I*>(s.get()) == stream;
                                  }),
                   streams->end());
  }
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_TEST_FAKE_VOICE_CALL_H_
