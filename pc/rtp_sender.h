// RTP senders: one local track (audio or video) bound to one send stream of
// a media channel. The sender keeps the negotiated state (SSRC, stream ids,
// initial encodings, track, DTLS transport) on the signalling thread and
// makes every media-channel call on the worker thread, blocking until it
// returns. The peer connection creates one per track, the transceiver holds
// it and applications reach it through the sender proxy.
//
//   rtc::scoped_refptr<vrtc::AudioRtpSender> sender =
//       vrtc::AudioRtpSender::Create(worker_thread, "audio-1", nullptr, nullptr);
//   sender->SetTrack(audio_track);
//   sender->AttachMediaChannel(voice_media_channel);
//   sender->SetSsrc(1234);                 // starts sending
//   vrtc::RtpParameters parameters = sender->GetParameters();
//   parameters.encodings[0].max_bitrate_bps = 64000;
//   sender->SetParameters(parameters);
//
// Every operation runs on the signalling thread (the thread that created the
// sender); the first-frame callbacks may arrive on any thread and only log.
#ifndef PC_RTP_SENDER_H_
#define PC_RTP_SENDER_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/rtp_sender_interface.h"
#include "media/base/audio_source.h"
#include "media/base/first_frame_callback.h"
#include "media/base/media_channel.h"
#include "pc/dtmf_sender.h"
#include "pc/stats_collector_interface.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

// The legacy statistics collector; the audio sender only calls its two
// virtual local-track operations, so it needs no link to the collector.

// Whether `parameters` sets a field of RtpParameters or its encodings that
// the senders cannot apply yet.
bool UnimplementedRtpParameterHasValue(const RtpParameters& parameters);

// What the peer connection and the transceiver use of a sender beyond the
// public interface.
class RtpSenderInternal : public RtpSenderInterface,
                          public rtcmedia::VideoFirstFrameSentCallback,
                          public rtcmedia::AudioFirstFrameSentCallback {
 public:
  // Not owned; null detaches.
  virtual void AttachMediaChannel(rtcmedia::MediaChannel* media_channel) = 0;
  virtual void SetSsrc(uint32_t ssrc) = 0;
  virtual void ReplaceStreamIds(const std::vector<std::string>& stream_ids) = 0;
  virtual void SetInitialEncodings(const std::vector<RtpEncodingParameters>& encodings) = 0;
  virtual void SetDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> dtls_transport) = 0;
  // Final: afterwards the sender no longer reaches its media channel.
  virtual void Stop() = 0;
  // As GetParameters, without touching the transaction id.
  virtual RtpParameters GetParametersInternal() const = 0;
  virtual RTCError SetParametersInternal(const RtpParameters& parameters) = 0;
  // Changes whenever a track is attached; 0 without a track.
  virtual int TrackAttachmentId() const = 0;
  virtual RTCError DisableLayersByRid(const std::vector<std::string>& rids) = 0;
  virtual void NotifyFirstPacketSent(void* context, uint32_t ssrc) = 0;

 protected:
  ~RtpSenderInternal() override = default;
};

// The logic audio and video senders share.
class RtpSenderBase : public RtpSenderInternal, public ObserverInterface {
 public:
  // Told when the application changed the sender's stream ids.
  class SetStreamsObserver {
   public:
    virtual void OnSenderStreamsSet() = 0;

   protected:
    virtual ~SetStreamsObserver() = default;
  };

  bool SetTrack(MediaStreamTrackInterface* track) override;
  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override { return track_; }
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const override { return dtls_transport_; }
  uint32_t ssrc() const override { return ssrc_; }
  std::string id() const override { return id_; }
  std::vector<std::string> stream_ids() const override { return stream_ids_; }
  void SetStreams(const std::vector<std::string>& stream_ids) override;
  std::vector<RtpEncodingParameters> init_send_encodings() const override {
    return init_parameters_.encodings;
  }
  RtpParameters GetParameters() const override;
  RTCError SetParameters(const RtpParameters& parameters) override;
  void SetFrameEncryptor(rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor) override;
  rtc::scoped_refptr<FrameEncryptorInterface> GetFrameEncryptor() const override { return frame_encryptor_; }
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> feedback) override;
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> feedback) override;
  void SetEncoderToPacketizerFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer) override;
  void SetFirstPacketSentObserver(FirstPacketSentObserver* observer) override;

  void AttachMediaChannel(rtcmedia::MediaChannel* media_channel) override { media_channel_ = media_channel; }
  void SetSsrc(uint32_t ssrc) override;
  void ReplaceStreamIds(const std::vector<std::string>& stream_ids) override { stream_ids_ = stream_ids; }
  void SetInitialEncodings(const std::vector<RtpEncodingParameters>& encodings) override {
    init_parameters_.encodings = encodings;
  }
  void SetDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> dtls_transport) override {
    dtls_transport_ = dtls_transport;
  }
  void Stop() override;
  RtpParameters GetParametersInternal() const override;
  RTCError SetParametersInternal(const RtpParameters& parameters) override;
  int TrackAttachmentId() const override { return attachment_id_; }
  RTCError DisableLayersByRid(const std::vector<std::string>& rids) override;
  void NotifyFirstPacketSent(void* context, uint32_t ssrc) override;

  // First-frame diagnostics: each kind of sender logs its own.
  void OnVideoFirstFrameCapture(void*, int64_t) override {}
  void OnVideoFirstFramePreEncode(void*, int64_t) override {}
  void OnVideoFirstFrameEncoded(void*, int64_t) override {}
  void OnVideoFirstPacketSent(void*, uint32_t, int64_t) override {}
  void OnVideoFirstFrameSent(void*, uint32_t, int64_t) override {}
  void OnAudioFirstPacketSent(void*, uint32_t, int64_t) override {}

 protected:
  RtpSenderBase(rtc::Thread* worker_thread, const std::string& id, SetStreamsObserver* set_streams_observer);
  ~RtpSenderBase() override;

  // "audio" or "video".
  virtual std::string SenderKind() const = 0;
  virtual void SetSend() = 0;
  virtual void ClearSend() = 0;
  virtual void OnTrackAttached() {}
  virtual void OnTrackDetaching() {}
  virtual void RegisterTrackInStats() {}
  virtual void UnregisterTrackFromStats() {}

  bool can_send_track() const { return track_ != nullptr && ssrc_ != 0; }

  rtc::Thread* const worker_thread_;
  rtc::Thread* const signaling_thread_;
  uint32_t ssrc_ = 0;
  bool stopped_ = false;
  int attachment_id_ = 0;
  const std::string id_;
  std::vector<std::string> stream_ids_;
  RtpParameters init_parameters_;
  rtcmedia::MediaChannel* media_channel_ = nullptr;
  rtc::scoped_refptr<MediaStreamTrackInterface> track_;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport_;
  rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor_;
  // Set by GetParameters, used up by SetParameters.
  mutable absl::optional<std::string> last_transaction_id_;
  std::vector<std::string> disabled_rids_;
  rtc::scoped_refptr<FrameTransformerInterface> frame_transformer_;
  SetStreamsObserver* set_streams_observer_;
  FirstPacketSentObserver* first_packet_sent_observer_ = nullptr;
  bool first_packet_sent_ = false;
};

// Hands a local audio track's PCM to the voice send stream's sink. Capture
// delivers on the audio thread while the voice channel sets and clears the
// sink on the worker thread; the mutex keeps the two apart.
class LocalAudioSinkAdapter : public AudioTrackSinkInterface, public rtcmedia::AudioSource {
 public:
  LocalAudioSinkAdapter();
  ~LocalAudioSinkAdapter() override;

  void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
              size_t number_of_frames) override;
  void SetSink(rtcmedia::AudioSource::Sink* sink) override;

 private:
  std::mutex mutex_;
  rtcmedia::AudioSource::Sink* sink_ = nullptr;
};

class AudioRtpSender : public DtmfProviderInterface, public RtpSenderBase {
 public:
  // `stats` and `set_streams_observer` may be null.
  static rtc::scoped_refptr<AudioRtpSender> Create(rtc::Thread* worker_thread, const std::string& id,
                                                   StatsCollectorInterface* stats,
                                                   SetStreamsObserver* set_streams_observer);

  // DtmfProviderInterface.
  bool CanInsertDtmf() override;
  bool InsertDtmf(int code, int duration_ms) override;
  sigslot::signal<>* GetDestroyedSignal() override { return &destroyed_signal_; }

  // ObserverInterface: the track's enabled flag.
  void OnChanged() override;

  rtcmedia::MediaType media_type() const override { return rtcmedia::MEDIA_TYPE_AUDIO; }
  rtc::scoped_refptr<DtmfSenderInterface> GetDtmfSender() const override;
  VEXOAudioLevel GetAudioLevel() override;
  void OnAudioFirstPacketSent(void* context, uint32_t ssrc, int64_t abs_tm) override;

 protected:
  AudioRtpSender(rtc::Thread* worker_thread, const std::string& id, StatsCollectorInterface* stats,
                 SetStreamsObserver* set_streams_observer);
  ~AudioRtpSender() override;

  std::string SenderKind() const override { return MediaStreamTrackInterface::kAudioKind; }
  void SetSend() override;
  void ClearSend() override;
  void OnTrackAttached() override;
  void OnTrackDetaching() override;
  void RegisterTrackInStats() override;
  void UnregisterTrackFromStats() override;

 private:
  AudioTrackInterface* audio_track() const { return static_cast<AudioTrackInterface*>(track_.get()); }
  rtcmedia::VoiceMediaChannel* voice_media_channel() const {
    return static_cast<rtcmedia::VoiceMediaChannel*>(media_channel_);
  }

  sigslot::signal<> destroyed_signal_;
  StatsCollectorInterface* stats_;
  rtc::scoped_refptr<DtmfSenderInterface> dtmf_sender_proxy_;
  bool cached_track_enabled_ = false;
  std::unique_ptr<LocalAudioSinkAdapter> sink_adapter_;
};

class VideoRtpSender : public RtpSenderBase {
 public:
  static rtc::scoped_refptr<VideoRtpSender> Create(rtc::Thread* worker_thread, const std::string& id,
                                                   SetStreamsObserver* set_streams_observer);

  // ObserverInterface: the track's content hint.
  void OnChanged() override;

  rtcmedia::MediaType media_type() const override { return rtcmedia::MEDIA_TYPE_VIDEO; }
  rtc::scoped_refptr<DtmfSenderInterface> GetDtmfSender() const override;
  VEXOAudioLevel GetAudioLevel() override;
  RtpVideoSenderInterface* GetRtpVideoSender() override;

  void OnVideoFirstFrameCapture(void* context, int64_t abs_tm) override;
  void OnVideoFirstFrameEncoded(void* context, int64_t abs_tm) override;
  void OnVideoFirstPacketSent(void* context, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameSent(void* context, uint32_t ssrc, int64_t abs_tm) override;

 protected:
  VideoRtpSender(rtc::Thread* worker_thread, const std::string& id, SetStreamsObserver* set_streams_observer);
  ~VideoRtpSender() override;

  std::string SenderKind() const override { return MediaStreamTrackInterface::kVideoKind; }
  void SetSend() override;
  void ClearSend() override;
  void OnTrackAttached() override;
  void OnTrackDetaching() override;

 private:
  VideoTrackInterface* video_track() const { return static_cast<VideoTrackInterface*>(track_.get()); }
  rtcmedia::VideoMediaChannel* video_media_channel() const {
    return static_cast<rtcmedia::VideoMediaChannel*>(media_channel_);
  }

  int32_t cached_track_content_hint_ = 0;
};

}  // namespace vrtc

#endif  // PC_RTP_SENDER_H_
