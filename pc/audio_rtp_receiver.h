// vrtc::AudioRtpReceiver: the receiver of one incoming audio stream. It owns
// the remote audio track (over a RemoteAudioSource), binds it to a receive
// stream of a voice media channel, and carries the per-stream controls:
// volume (through the track's source), enabling (disabled plays at volume 0),
// parameters, decryption, playout delay, audio level and end-to-end delay.
//
//   auto receiver = vrtc::AudioRtpReceiver::Create(worker_thread, "audio-1", {"stream-1"});
//   receiver->AttachMediaChannel(voice_channel->media_channel());
//   receiver->SetupMediaChannel(ssrc);
//   receiver->track()->set_enabled(false);   // output volume 0
//   vrtc::VEXOAudioLevel level = receiver->GetAudioLevel();
//
// Signalling thread; every call into the media channel runs on the worker
// thread and blocks until it returns.
#ifndef PC_AUDIO_RTP_RECEIVER_H_
#define PC_AUDIO_RTP_RECEIVER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/media_stream_track_proxy.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "pc/jitter_buffer_delay_interface.h"
#include "pc/remote_audio_source.h"
#include "pc/rtp_receiver.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
class VoiceMediaChannel;
}  // namespace rtcmedia

namespace vrtc {

class AudioRtpReceiver : public ObserverInterface,
                         public AudioSourceInterface::AudioObserver,
                         public rtc::RefCountedObject<RtpReceiverInternal> {
 public:
  // On the signalling thread; the streams are made from the ids.
  static rtc::scoped_refptr<AudioRtpReceiver> Create(rtc::Thread* worker_thread,
                                                     const std::string& receiver_id,
                                                     const std::vector<std::string>& stream_ids);
  static rtc::scoped_refptr<AudioRtpReceiver> Create(
      rtc::Thread* worker_thread, const std::string& receiver_id,
      const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams);

  AudioRtpReceiver(rtc::Thread* worker_thread, const std::string& receiver_id,
                   const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams);
  ~AudioRtpReceiver() override;

  AudioRtpReceiver(const AudioRtpReceiver&) = delete;
  AudioRtpReceiver& operator=(const AudioRtpReceiver&) = delete;

  // The track changed: a change of its enabled flag mutes or unmutes.
  void OnChanged() override;
  // The source's volume was set.
  void OnSetVolume(double volume) override;

  // RtpReceiverInterface.
  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const override;
  std::vector<std::string> stream_ids() const override;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams() const override;
  rtcmedia::MediaType media_type() const override;
  std::string id() const override;
  RtpParameters GetParameters() const override;
  bool SetParameters(const RtpParameters& parameters) override;
  void SetObserver(RtpReceiverObserverInterface* observer) override;
  void SetJitterBufferMinimumDelay(absl::optional<double> delay_seconds) override;
  std::vector<RtpSource> GetSources() const override;
  void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) override;
  rtc::scoped_refptr<FrameDecryptorInterface> GetFrameDecryptor() const override;
  // Video controls; nothing on audio.
  void ConsumerPauseOrResume(bool /*pause*/) override {}
  void RequestKeyFrame() override {}
  void SetConsumerIsScreen() override {}
  void ChangeLayer(int /*layer*/) override {}
  VEXOAudioLevel GetAudioLevel() override;
  absl::optional<E2EDelayInfo> GetE2EDelay() override;
  void SetStreamId(std::string stream_id) override;

  // RtpReceiverInternal.
  void Stop() override;
  void AttachMediaChannel(rtcmedia::MediaChannel* media_channel) override;
  void SetupMediaChannel(uint32_t ssrc) override;
  void SetupUnsignaledMediaChannel() override;
  void SetDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> dtls_transport) override;
  uint32_t GetSsrc() const override;
  void SetStreamIdList(const std::vector<std::string>& stream_ids) override;
  void ReplaceStreams(const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) override;
  int GetAttachmentId() const override { return attachment_id_; }
  void OnFirstPacketForSsrc(rtcmedia::MediaChannel* media_channel, uint32_t ssrc) override;

  // First-frame callbacks: only the audio one is logged.
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstPacketReceived(void*, uint32_t, int64_t) override {}
  void OnVideoFirstKeyPacketReceived(void*, uint32_t, int64_t) override {}
  void OnVideoFirstKeyFrameComplete(void*, uint32_t, int64_t) override {}
  void OnVideoFirstFramePreDecode(void*, int64_t) override {}
  void OnVideoFirstFrameDecoded(void*, int64_t) override {}

 private:
  void RestartMediaChannel(absl::optional<uint32_t> ssrc);
  void Reconfigure();
  bool SetOutputVolume(double volume);
  // Stopped, or no channel: nothing can reach a receive stream.
  bool Unbound() const { return media_channel_ == nullptr || stopped_; }

  rtc::Thread* const worker_thread_;
  const std::string id_;
  const rtc::scoped_refptr<RemoteAudioSource> source_;
  const rtc::scoped_refptr<AudioTrackProxy> track_;
  rtcmedia::VoiceMediaChannel* media_channel_ = nullptr;
  absl::optional<uint32_t> ssrc_;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams_;
  bool cached_track_enabled_;
  double cached_volume_ = 1.0;
  bool stopped_ = true;
  RtpReceiverObserverInterface* observer_ = nullptr;
  bool received_first_packet_ = false;
  const int attachment_id_;
  rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor_;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport_;
  const rtc::scoped_refptr<JitterBufferDelayInterface> delay_;
  // Levels below it are reported as -127 dB (silence).
  const int32_t audio_level_floor_;
};

}  // namespace vrtc

#endif  // PC_AUDIO_RTP_RECEIVER_H_
