// The voice media channel's stream holders. A send holder keeps the full
// configuration of one audio send stream of the call, is the sink of the
// audio source the sender attaches, decides the encoder's target bitrate and
// announced range, and reconfigures its stream in place on every change. A
// receive holder keeps the configuration of one audio receive stream and
// reconfigures it (decoders, transport feedback, NACK) or recreates it (local
// SSRC, header extensions, sync group, decryptor). ProxySink lends a sink the
// channel keeps owning to one receive stream.
//
//   VrtcVoiceMediaChannel::VrtcAudioSendStream holder(call, config, settings,
//                                                     max_send_bitrate_bps, codec_spec);
//   holder.SetSend(true);
//   holder.SetAudioSource(&source);   // starts the stream
//
// Worker thread, except OnData (the source's capture thread).
#ifndef MEDIA_ENGINE_VRTC_VOICE_STREAM_HOLDERS_H_
#define MEDIA_ENGINE_VRTC_VOICE_STREAM_HOLDERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_format.h"
#include "api/call/audio_sink.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "media/base/audio_source.h"
#include "media/engine/voice_call_interface.h"
#include "media/engine/vrtc_voice_media_channel.h"
#include "rtc_base/numerics/race_checker.h"

namespace rtcmedia {

class VrtcVoiceMediaChannel::VrtcAudioSendStream : public AudioSource::Sink {
 public:
  // The limits "audio_encode_min_bitrate" and "audio_encode_max_bitrate"
  // give the encoding (0 = none).
  struct EncodingLimits {
    int min_bitrate_bps = 16000;
    int max_bitrate_bps = 64000;
  };

  VrtcAudioSendStream(VoiceCallInterface* call, const vrtc::AudioSendStream::Config& config,
                      const EncodingLimits& limits, int max_send_bitrate_bps,
                      const absl::optional<vrtc::AudioSendStream::Config::SendCodecSpec>& spec);
  VrtcAudioSendStream(const VrtcAudioSendStream&) = delete;
  VrtcAudioSendStream& operator=(const VrtcAudioSendStream&) = delete;
  ~VrtcAudioSendStream() override;

  void SetSendCodecSpec(const vrtc::AudioSendStream::Config::SendCodecSpec& spec);
  bool SetMaxSendBitrate(int bps);
  const vrtc::RtpParameters& rtp_parameters() const { return rtp_parameters_; }
  vrtc::RTCError SetRtpParameters(const vrtc::RtpParameters& parameters);
  void SetSend(bool send);
  void SetAudioSource(AudioSource* source);
  void ClearAudioSource();
  void SetMuted(bool muted);
  bool muted() const { return muted_; }
  bool SendTelephoneEvent(int payload_type, int payload_freq, int event, int duration_ms);
  vrtc::AudioSendStream::Stats GetStats(bool has_remote_tracks) const;
  vrtc::VEXOAudioLevel GetAudioLevel() const;
  void SetMid(const std::string& mid);
  void SetExtmapAllowMixed(bool extmap_allow_mixed);
  void SetRtpExtensions(const std::vector<vrtc::RtpExtension>& extensions);
  void SetAudioNetworkAdaptorConfig(const absl::optional<std::string>& config);
  void SetFrameEncryptor(rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor);

  // AudioSource::Sink: a 10 ms block of 16-bit interleaved samples.
  void OnData(const void* audio_data, int bits_per_sample, int sample_rate,
              size_t number_of_channels, size_t number_of_frames) override;
  void OnClose() override;

  const vrtc::AudioSendStream::Config& config() const { return config_; }
  bool send() const { return send_; }
  bool has_source() const { return source_ != nullptr; }
  int max_send_bitrate_bps() const { return max_send_bitrate_bps_; }

 private:
  struct CodecSpec {
    vrtc::SdpAudioFormat format;
    vrtc::AudioCodecInfo info;
  };

  void UpdateSendState();
  void ReconfigureSendStream();
  // Without reconfiguring.
  void TakeSendCodecSpec(const vrtc::AudioSendStream::Config::SendCodecSpec& spec);
  void UpdateAllowedBitrateRange();
  absl::optional<int> ComputeSendBitrate(int max_send_bitrate_bps,
                                         absl::optional<int> encoding_max_bitrate_bps) const;

  VoiceCallInterface* const call_;
  rtc::RaceChecker audio_capture_race_checker_;
  vrtc::AudioSendStream::Config config_;
  VoiceSendStreamInterface* stream_ = nullptr;
  AudioSource* source_ = nullptr;
  bool send_ = false;
  bool muted_ = false;
  int max_send_bitrate_bps_;
  vrtc::RtpParameters rtp_parameters_;
  absl::optional<CodecSpec> codec_spec_;
};

class VrtcVoiceMediaChannel::VrtcAudioRecvStream {
 public:
  VrtcAudioRecvStream(VoiceCallInterface* call, const vrtc::AudioReceiveStream::Config& config);
  VrtcAudioRecvStream(const VrtcAudioRecvStream&) = delete;
  VrtcAudioRecvStream& operator=(const VrtcAudioRecvStream&) = delete;
  ~VrtcAudioRecvStream();

  void SetLocalSsrc(uint32_t local_ssrc);
  void SetUseTransportCcAndNack(bool use_transport_cc, bool use_nack);
  void SetRtpExtensions(const std::vector<vrtc::RtpExtension>& extensions);
  void SetDecoderMap(const std::map<int, vrtc::SdpAudioFormat>& decoder_map);
  void SetSyncGroup(const std::string& sync_group);
  void SetFrameDecryptor(rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor);
  void SetOutputVolume(double volume);
  void SetPlayout(bool playout);
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms);
  int GetBaseMinimumPlayoutDelayMs() const;
  std::vector<vrtc::RtpSource> GetSources() const;
  // Null detaches; the previous sink is destroyed after the stream let go.
  void SetRawAudioSink(std::unique_ptr<vrtc::AudioSinkInterface> sink);
  vrtc::AudioReceiveStream::Stats GetStats() const;
  vrtc::VEXOAudioLevel GetAudioLevelInfo() const;
  vrtc::E2eDelayInfo GetE2EDelay() const;
  void SetStreamId(const std::string& stream_id);

  const vrtc::AudioReceiveStream::Config& config() const { return config_; }
  bool playout() const { return playout_; }
  float output_volume() const { return output_volume_; }

 private:
  void RecreateAudioReceiveStream();
  void ReconfigureAudioReceiveStream();

  VoiceCallInterface* const call_;
  vrtc::AudioReceiveStream::Config config_;
  VoiceReceiveStreamInterface* stream_ = nullptr;
  bool playout_ = false;
  float output_volume_ = 1.0f;
  std::unique_ptr<vrtc::AudioSinkInterface> raw_audio_sink_;
};

class VrtcVoiceMediaChannel::ProxySink : public vrtc::AudioSinkInterface {
 public:
  // `sink` is borrowed.
  explicit ProxySink(vrtc::AudioSinkInterface* sink) : sink_(sink) {}
  void OnData(const Data& audio) override { sink_->OnData(audio); }

 private:
  vrtc::AudioSinkInterface* const sink_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VOICE_STREAM_HOLDERS_H_
