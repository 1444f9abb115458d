// rtcmedia::VrtcVoiceMediaChannel: the audio media channel of one voice
// channel of a peer connection. It turns negotiated send and receive
// parameters, stream additions, the send and playout switches, received
// packets and the senders' and receivers' attachments into audio send and
// receive streams of its call, one stream holder per SSRC; it chooses the
// send codec and the DTMF, comfort-noise and RTX payload types, and it makes
// receive streams for SSRCs that were never signalled.
//
//   std::unique_ptr<rtcmedia::VrtcVoiceMediaChannel> channel(
//       engine.CreateMediaChannel(&voice_call, media_config, options, crypto_options));
//   channel->SetInterface(&network, vrtc::MediaTransportConfig());
//   channel->SetSendParameters(send_params);            // opus 111, ...
//   channel->AddSendStream(rtcmedia::StreamParams::CreateLegacy(1234));
//   channel->SetAudioSend(1234, true, nullptr, &source);
//   channel->SetSend(true);
//
// Everything runs on the worker thread, except the send holders' OnData
// (the source's capture thread) and the sinks of receive streams (playout).
#ifndef MEDIA_ENGINE_VRTC_VOICE_MEDIA_CHANNEL_H_
#define MEDIA_ENGINE_VRTC_VOICE_MEDIA_CHANNEL_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_options.h"
#include "api/call/transport.h"
#include "api/crypto/crypto_options.h"
#include "api/rtp_parameters.h"
#include "call/audio_receive_stream.h"
#include "call/audio_send_stream.h"
#include "media/base/audio_source.h"
#include "media/base/codec.h"
#include "media/base/first_frame_callback.h"
#include "media/base/media_channel.h"
#include "media/base/stream_params.h"
#include "media/engine/voice_call_interface.h"
#include "media/engine/vrtc_voice_engine.h"
#include "rtc_base/monotonic_clock.h"

namespace rtcmedia {

class VrtcVoiceMediaChannel : public VoiceMediaChannel,
                              public vrtc::Transport,
                              public AudioFirstFrameSentCallback,
                              public AudioFirstFrameReceivedCallback {
 public:
  class VrtcAudioSendStream;
  class VrtcAudioRecvStream;
  class ProxySink;

  static constexpr int kNackHistoryMs = 5000;
  static constexpr size_t kMaxUnsignaledRecvStreams = 4;
  static constexpr uint32_t kDefaultReceiverReportsSsrc = 0xFA17FA17u;
  static constexpr size_t kPacketCopyCapacity = 2048;

  // `call` is borrowed; it outlives the channel.
  VrtcVoiceMediaChannel(const MediaConfig& config, const AudioOptions& options,
                        const vrtc::CryptoOptions& crypto_options, VoiceCallInterface* call,
                        VrtcVoiceEngine* engine);
  // The channel owns `call`.
  VrtcVoiceMediaChannel(const MediaConfig& config, const AudioOptions& options,
                        const vrtc::CryptoOptions& crypto_options,
                        std::unique_ptr<VoiceCallInterface> call, VrtcVoiceEngine* engine);
  ~VrtcVoiceMediaChannel() override;

  // MediaChannel.
  MediaType media_type() const override { return MEDIA_TYPE_AUDIO; }
  void OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;
  void OnReadyToSend(bool ready) override;
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& network_route) override;
  bool AddSendStream(const StreamParams& sp) override;
  bool RemoveSendStream(uint32_t ssrc) override;
  bool AddRecvStream(const StreamParams& sp) override;
  bool RemoveRecvStream(uint32_t ssrc) override;
  void ResetUnsignaledRecvStream() override;
  vrtc::E2eDelayInfo GetE2EDelay(uint32_t ssrc) override;
  void SetStreamId(uint32_t ssrc, const std::string& stream_id) override;
  void SetFrameEncryptor(uint32_t ssrc,
                         rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) override;
  void SetFrameDecryptor(uint32_t ssrc,
                         rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) override;
  vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const override;
  vrtc::RTCError SetRtpSendParameters(uint32_t ssrc,
                                      const vrtc::RtpParameters& parameters) override;

  // VoiceMediaChannel.
  bool SetSendParameters(const AudioSendParameters& params) override;
  bool SetRecvParameters(const AudioRecvParameters& params) override;
  vrtc::RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const override;
  bool SetRtpReceiveParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) override;
  void SetPlayout(bool playout) override;
  void SetSend(bool send) override;
  bool SetAudioSend(uint32_t ssrc, bool enable, const AudioOptions* options,
                    AudioSource* source) override;
  bool SetOutputVolume(uint32_t ssrc, double volume) override;
  bool CanInsertDtmf() override;
  bool InsertDtmf(uint32_t ssrc, int event, int duration_ms) override;
  bool GetStats(VoiceMediaInfo* info) override;
  vrtc::VEXOAudioLevel GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) override;
  void SetRawAudioSink(uint32_t ssrc, std::unique_ptr<vrtc::AudioSinkInterface> sink) override;
  std::vector<vrtc::RtpSource> GetSources(uint32_t ssrc) const override;

  // Delayable.
  bool SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) override;
  absl::optional<int> GetBaseMinimumPlayoutDelayMs(uint32_t ssrc) const override;

  // vrtc::Transport: the call streams' RTP and RTCP out.
  bool SendRtp(const uint8_t* data, size_t len, const vrtc::PacketOptions& options) override;
  bool SendRtcp(const uint8_t* data, size_t len) override;

  // First-frame callbacks: a sent frame is of no interest; a received one
  // goes to the owning voice channel.
  void OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;

  // Inspection, for the owner and tests.
  absl::optional<int> dtmf_payload_type() const { return dtmf_payload_type_; }
  int dtmf_payload_freq() const { return dtmf_payload_freq_; }
  const absl::optional<vrtc::AudioSendStream::Config::SendCodecSpec>& send_codec_spec() const {
    return send_codec_spec_;
  }
  const std::map<int, int>& rtx_payload_types() const { return rtx_payload_types_; }
  const std::map<int, vrtc::SdpAudioFormat>& decoder_map() const { return decoder_map_; }
  const std::vector<vrtc::RtpExtension>& send_rtp_extensions() const {
    return send_rtp_extensions_;
  }
  const std::vector<vrtc::RtpExtension>& recv_rtp_extensions() const {
    return recv_rtp_extensions_;
  }
  const std::vector<uint32_t>& unsignaled_recv_ssrcs() const { return unsignaled_recv_ssrcs_; }
  uint32_t receiver_reports_ssrc() const { return receiver_reports_ssrc_; }
  bool recv_transport_cc_enabled() const { return recv_transport_cc_enabled_; }
  bool recv_nack_enabled() const { return recv_nack_enabled_; }
  int max_send_bitrate_bps() const { return max_send_bitrate_bps_; }
  const AudioOptions& options() const { return options_; }
  const std::string& mid() const { return mid_; }
  bool sending() const { return send_; }
  bool playout() const { return playout_; }
  const VrtcAudioSendStream* send_stream(uint32_t ssrc) const;
  const VrtcAudioRecvStream* recv_stream(uint32_t ssrc) const;
  // The clock of the statistics log gate.
  void set_clock_for_testing(const rtc::MonotonicClock* clock) { clock_ = clock; }

 private:
  VrtcVoiceMediaChannel(const MediaConfig& config, const vrtc::CryptoOptions& crypto_options,
                        VoiceCallInterface* call, VrtcVoiceEngine* engine);

  bool SetOptions(const AudioOptions& options);
  bool SetRecvCodecs(const std::vector<AudioCodec>& codecs);
  bool SetSendCodecs(const std::vector<AudioCodec>& codecs);
  bool SetLocalSource(uint32_t ssrc, AudioSource* source);
  bool MuteStream(uint32_t ssrc, bool mute);
  void ChangePlayout(bool playout);
  bool SetMaxSendBitrate(int bps);
  void SetupRecording();
  absl::optional<std::string> GetAudioNetworkAdaptorConfig() const;
  // Drops `ssrc` from the unsignalled list; true when it was there.
  bool MaybeDeregisterUnsignaledRecvStream(uint32_t ssrc);
  void ApplySendHeaderExtensions(const std::vector<vrtc::RtpExtension>& extensions);
  void FillStats(VoiceMediaInfo* info);
  bool IsVoiceBaseChannel() const;

  VrtcVoiceEngine* const engine_;
  std::unique_ptr<VoiceCallInterface> owned_call_;
  VoiceCallInterface* const call_;
  const int audio_rtcp_report_interval_ms_;
  const vrtc::AudioCodecPairId codec_pair_id_;
  const rtc::MonotonicClock* clock_ = rtc::MonotonicClock::System();
  const vrtc::CryptoOptions crypto_options_;

  std::vector<AudioCodec> send_codecs_;
  std::map<int, int> rtx_payload_types_;
  std::map<int, vrtc::SdpAudioFormat> decoder_map_;
  std::vector<AudioCodec> recv_codecs_;
  int max_send_bitrate_bps_ = 0;
  AudioOptions options_;
  absl::optional<int> dtmf_payload_type_;
  int dtmf_payload_freq_ = -1;
  bool recv_transport_cc_enabled_ = false;
  bool recv_nack_enabled_ = false;
  bool desired_playout_ = false;
  bool playout_ = false;
  bool send_ = false;

  std::vector<uint32_t> unsignaled_recv_ssrcs_;
  StreamParams unsignaled_stream_params_;
  double default_recv_volume_ = 1.0;
  int default_recv_base_minimum_delay_ms_ = 0;
  std::unique_ptr<vrtc::AudioSinkInterface> default_sink_;
  uint32_t receiver_reports_ssrc_ = kDefaultReceiverReportsSsrc;

  std::map<uint32_t, std::unique_ptr<VrtcAudioSendStream>> send_streams_;
  std::vector<vrtc::RtpExtension> send_rtp_extensions_;
  std::string mid_;
  std::map<uint32_t, std::unique_ptr<VrtcAudioRecvStream>> recv_streams_;
  std::vector<vrtc::RtpExtension> recv_rtp_extensions_;
  absl::optional<vrtc::AudioSendStream::Config::SendCodecSpec> send_codec_spec_;
  int64_t last_stats_log_ms_ = -1;
  rtc::scoped_refptr<vrtc::FrameDecryptorInterface> unsignaled_frame_decryptor_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VOICE_MEDIA_CHANNEL_H_
