// Test bed for voice media channels: a VoiceCallInterface that builds the
// audio pipeline's real send and receive streams (send channel stand-in with
// the real RTP sender, receive channel with an in-order L16 jitter buffer),
// L16 codec factories over the real RFC 3551 encoder and decoder, and a link
// that carries one channel's RTP into another channel.
//
//   test::LoopbackVoiceCall call(engine.GetAudioState(), &clock);
//   test::PacketLink link;                 // channel A -> channel B
//   channel_a->SetInterface(&link, {});
//   link.set_receiver(channel_b.get());
//   adm_a->Tick(); link.Flush(); adm_b->Tick();
//
// Ticks, flushes and channel calls run on the test's thread; RTCP may be
// sent from a real call's module thread, so the link only counts it.
#ifndef MEDIA_ENGINE_TEST_LOOPBACK_VOICE_CALL_H_
#define MEDIA_ENGINE_TEST_LOOPBACK_VOICE_CALL_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "call/rtp_stream_receiver_controller.h"
#include "media/base/media_channel.h"
#include "media/engine/voice_call_interface.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/vexo_global_config.h"
#include "media/base/audio_source.h"
#include "test/audio/rtp_audio_channel_send.h"
#include "test/audio/test_audio_device.h"
#include "test/simulated_clock.h"

namespace test {

// "L16" at any rate and channel count: 16 bits a sample, 10 ms packets.
class L16EncoderFactory : public vrtc::AudioEncoderFactory {
 public:
  std::vector<vrtc::AudioCodecSpec> GetSupportedEncoders() override {
    return {{vrtc::SdpAudioFormat("L16", 48000, 1), vrtc::AudioCodecInfo(48000, 1, 768000)}};
  }
  absl::optional<vrtc::AudioCodecInfo> QueryAudioEncoder(
      const vrtc::SdpAudioFormat& format) override {
    if (!IsL16(format)) return absl::nullopt;
    const int bps = format.clockrate_hz * 16 * static_cast<int>(format.num_channels);
    return vrtc::AudioCodecInfo(format.clockrate_hz, format.num_channels, bps);
  }
  std::unique_ptr<vrtc::AudioEncoder> MakeAudioEncoder(
      int payload_type, const vrtc::SdpAudioFormat& format,
      absl::optional<vrtc::AudioCodecPairId>) override {
    if (!IsL16(format)) return nullptr;
    vrtc::AudioEncoderPcm16B::Config config;
    config.payload_type = payload_type;
    config.sample_rate_hz = format.clockrate_hz;
    config.num_channels = format.num_channels;
    return std::make_unique<vrtc::AudioEncoderPcm16B>(config);
  }
  static bool IsL16(const vrtc::SdpAudioFormat& format) {
    return format.name == "L16" && format.clockrate_hz > 0 && format.num_channels > 0;
  }
};

class L16DecoderFactory : public vrtc::AudioDecoderFactory {
 public:
  std::vector<vrtc::AudioCodecSpec> GetSupportedDecoders() override {
    return {{vrtc::SdpAudioFormat("L16", 48000, 1), vrtc::AudioCodecInfo(48000, 1, 768000)}};
  }
  bool IsSupportedDecoder(const vrtc::SdpAudioFormat& format) override {
    return L16EncoderFactory::IsL16(format);
  }
  // The in-order jitter buffer decodes the payloads itself.
  std::unique_ptr<vrtc::AudioDecoder> MakeAudioDecoder(
      const vrtc::SdpAudioFormat&, absl::optional<vrtc::AudioCodecPairId>) override {
    return nullptr;
  }
};

// Plays L16 (big-endian) payloads in arrival order, dropping late ones;
// silence until `prebuffer_ms` of audio is queued, and whenever it runs dry.
// It does not resample: like a real jitter buffer it reports the clock rate
// of the last packet's codec, which the mixer then asks for; a frame at any
// other rate is silence and consumes nothing.
class InOrderL16JitterBuffer : public vrtc::voe::FakeJitterBufferForTesting {
 public:
  explicit InOrderL16JitterBuffer(int prebuffer_ms = 40) : prebuffer_ms_(prebuffer_ms) {}

  int InsertPacket(const vrtc::ParsedRtpHeader& header, const uint8_t* payload,
                   size_t length) override {
    FakeJitterBufferForTesting::InsertPacket(header, payload, length);
    if (payload == nullptr) return 0;
    const std::map<int, vrtc::SdpAudioFormat> registered = codecs();
    const auto codec = registered.find(header.payload_type);
    if (codec == registered.end()) return -1;
    set_last_decoder(*codec);
    packet_rate_hz_ = codec->second.clockrate_hz;
    if (have_sequence_ && static_cast<int16_t>(header.sequence_number - last_sequence_) <= 0) {
      return 0;
    }
    have_sequence_ = true;
    last_sequence_ = header.sequence_number;
    for (size_t i = 0; i + 1 < length; i += 2) {
      samples_.push_back(static_cast<int16_t>((payload[i] << 8) | payload[i + 1]));
    }
    return 0;
  }

  int GetAudio(int sample_rate_hz, vrtc::AudioFrame* frame, bool* muted) override {
    const size_t count = static_cast<size_t>(sample_rate_hz / 100);
    std::vector<int16_t> out(count, 0);
    if (sample_rate_hz != packet_rate_hz_) {
      frame->UpdateFrame(timestamp_, out.data(), count, sample_rate_hz,
                         vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
      *muted = false;
      return 0;
    }
    if (!started_ && samples_.size() >= count * static_cast<size_t>(prebuffer_ms_ / 10)) {
      started_ = true;
    }
    if (started_ && samples_.size() >= count) {
      for (size_t i = 0; i < count; ++i) {
        out[i] = samples_.front();
        samples_.pop_front();
      }
    }
    frame->UpdateFrame(timestamp_, out.data(), count, sample_rate_hz,
                       vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
    timestamp_ += static_cast<uint32_t>(count);
    *muted = false;
    return 0;
  }

 private:
  const int prebuffer_ms_;
  std::atomic<int> packet_rate_hz_{0};
  std::deque<int16_t> samples_;
  bool started_ = false;
  bool have_sequence_ = false;
  uint16_t last_sequence_ = 0;
  uint32_t timestamp_ = 0;
};

// A call of the test bed: real audio streams on the engine's audio state.
class LoopbackVoiceCall : public rtcmedia::VoiceCallInterface {
 public:
  LoopbackVoiceCall(rtc::scoped_refptr<vrtc::AudioState> audio_state, SimulatedClock* clock)
      : audio_state_(static_cast<vrtc::internal::AudioState*>(audio_state.get())),
        clock_(clock),
        global_(VexoGlobalConfig::CreateForTesting()) {}
  ~LoopbackVoiceCall() override = default;

  // Receive streams made afterwards dump their decoded audio (enciphered)
  // to `<base_path><rate>_<channels>.pcms`.
  void EnablePcmDumps(const std::string& base_path) {
    dump_base_path_ = base_path;
    global_->DumpAudioNetEqPCM = true;
  }

  rtcmedia::VoiceSendStreamInterface* CreateAudioSendStream(
      const vrtc::AudioSendStream::Config& config) override {
    auto channel = std::make_unique<RtpAudioChannelSend>(clock_, config.send_transport,
                                                         global_.get(), config.rtp.ssrc);
    auto stream = std::make_unique<SendStream>(std::make_unique<vrtc::internal::AudioSendStream>(
        config, audio_state_, std::move(channel), nullptr,
        vrtc::internal::AudioSendStreamSettings()));
    SendStream* raw = stream.get();
    send_streams_[raw] = std::move(stream);
    return raw;
  }
  void DestroyAudioSendStream(rtcmedia::VoiceSendStreamInterface* stream) override {
    send_streams_.erase(stream);
  }
  rtcmedia::VoiceReceiveStreamInterface* CreateAudioReceiveStream(
      const vrtc::AudioReceiveStream::Config& config) override {
    vrtc::internal::AudioReceiveStream::Environment env;
    env.clock = clock_;
    env.receiver_controller = &controller_;
    env.audio_state = audio_state_;
    env.global_config = global_.get();
    env.jitter_buffer = std::make_unique<InOrderL16JitterBuffer>();
    env.dump_base_path = dump_base_path_;
    auto stream = std::make_unique<ReceiveStream>(
        std::make_unique<vrtc::internal::AudioReceiveStream>(std::move(env), config));
    ReceiveStream* raw = stream.get();
    receive_streams_[raw] = std::move(stream);
    return raw;
  }
  void DestroyAudioReceiveStream(rtcmedia::VoiceReceiveStreamInterface* stream) override {
    receive_streams_.erase(stream);
  }
  DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override {
    vrtc::RtpPacketReceived parsed;
    if (!parsed.Parse(std::move(packet))) return DeliveryStatus::kPacketError;
    parsed.set_arrival_time_ms(packet_time_us >= 0 ? packet_time_us / 1000 : clock_->NowMs());
    return controller_.OnRtpPacket(parsed) ? DeliveryStatus::kOk : DeliveryStatus::kUnknownSsrc;
  }
  void SetSdpBitrateParameters(const vrtc::BitrateConstraints&, bool) override {}
  void SignalChannelNetworkState(int, int) override {}
  void OnNetworkRouteChanged(const std::string&, const rtc::NetworkRoute&) override {}
  void OnAudioTransportOverheadChanged(int) override {}

 private:
  class SendStream : public rtcmedia::VoiceSendStreamInterface {
   public:
    explicit SendStream(std::unique_ptr<vrtc::internal::AudioSendStream> stream)
        : stream_(std::move(stream)) {}
    void Reconfigure(const vrtc::AudioSendStream::Config& config) override {
      stream_->Reconfigure(config);
    }
    void Start() override { stream_->Start(); }
    void Stop() override { stream_->Stop(); }
    void SendAudioData(std::unique_ptr<vrtc::AudioFrame> frame) override {
      stream_->SendAudioData(std::move(frame));
    }
    bool SendTelephoneEvent(int pt, int freq, int event, int duration_ms) override {
      return stream_->SendTelephoneEvent(pt, freq, event, duration_ms);
    }
    void SetMuted(bool muted) override { stream_->SetMuted(muted); }
    vrtc::AudioSendStream::Stats GetStats(bool has_remote_tracks) override {
      return stream_->GetStats(has_remote_tracks);
    }
    vrtc::VEXOAudioLevel GetAudioLevel() override { return stream_->GetAudioLevel(); }

   private:
    std::unique_ptr<vrtc::internal::AudioSendStream> stream_;
  };

  class ReceiveStream : public rtcmedia::VoiceReceiveStreamInterface {
   public:
    explicit ReceiveStream(std::unique_ptr<vrtc::internal::AudioReceiveStream> stream)
        : stream_(std::move(stream)) {}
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
    vrtc::VEXOAudioLevel GetAudioLevelInfo() override { return vrtc::VEXOAudioLevel(); }
    vrtc::E2eDelayInfo GetE2EDelay() const override { return stream_->GetE2EDelay(); }
    void SetStreamId(const std::string& id) override { stream_->SetStreamId(id); }

   private:
    std::unique_ptr<vrtc::internal::AudioReceiveStream> stream_;
  };

  rtc::scoped_refptr<vrtc::internal::AudioState> audio_state_;
  SimulatedClock* const clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::string dump_base_path_;
  vrtc::RtpStreamReceiverController controller_;
  std::map<rtcmedia::VoiceSendStreamInterface*, std::unique_ptr<SendStream>> send_streams_;
  std::map<rtcmedia::VoiceReceiveStreamInterface*, std::unique_ptr<ReceiveStream>>
      receive_streams_;
};

// One direction of the test bed's network: RTP a channel sends is queued and
// handed to the receiving channel on Flush.
class PacketLink : public rtcmedia::MediaChannel::NetworkInterface {
 public:
  void set_receiver(rtcmedia::MediaChannel* receiver) { receiver_ = receiver; }
  bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions&) override {
    queue_.push_back(*packet);
    sent.emplace_back(packet->cdata<char>(), packet->size());
    ++rtp_packets;
    return true;
  }
  bool SendRtcp(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override {
    ++rtcp_packets;
    return true;
  }
  int SetOption(SocketType, rtc::Socket::Option, int) override { return 0; }
  void Flush() {
    while (!queue_.empty()) {
      rtc::CopyOnWriteBuffer packet = std::move(queue_.front());
      queue_.pop_front();
      if (receiver_ != nullptr) receiver_->OnPacketReceived(std::move(packet), -1);
    }
  }
  // RTCP may come from a call's module thread.
  std::atomic<int> rtp_packets{0};
  std::atomic<int> rtcp_packets{0};
  // Every RTP packet, as sent.
  std::vector<std::string> sent;

 private:
  rtcmedia::MediaChannel* receiver_ = nullptr;
  std::deque<rtc::CopyOnWriteBuffer> queue_;
};

// Keeps every sample the playout side renders (mono, `sample_rate_hz`).
class CollectingRenderer : public Renderer {
 public:
  CollectingRenderer(std::vector<int16_t>* out, int sample_rate_hz)
      : out_(out), sample_rate_hz_(sample_rate_hz) {}
  int sample_rate() const override { return sample_rate_hz_; }
  size_t channels() const override { return 1; }
  void Render(const int16_t* samples, size_t count) override {
    out_->insert(out_->end(), samples, samples + count);
  }

 private:
  std::vector<int16_t>* const out_;
  const int sample_rate_hz_;
};

// A track's source: it feeds nothing itself (the device does), but its
// presence lets the send stream start.
class SilentSource : public rtcmedia::AudioSource {
 public:
  void SetSink(Sink*) override {}
};

}  // namespace test

#endif  // MEDIA_ENGINE_TEST_LOOPBACK_VOICE_CALL_H_
