// vrtc::VideoRtpReceiver: the video receiver. It owns the remote video track
// and its source, binds them to one receive stream (SSRC) of a video media
// channel, and adds the video-only controls: frame sink, encoded-frame
// output, key-frame requests, decoded-frame observer, consumer pause and
// resume, the screen-content flag and spatial layer changes.
//
//   auto receiver = vrtc::VideoRtpReceiver::Create(worker_thread, "v0", {"stream"});
//   receiver->AttachMediaChannel(video_media_channel);
//   receiver->SetupMediaChannel(ssrc);  // decoded frames now reach the track
//   receiver->ChangeLayer(1);
//   receiver->Stop();                   // the track ends
//
// Public and internal operations run on the signalling thread (the thread
// that created the receiver); the source's key-frame and encoded-sink
// callbacks arrive on the worker thread. Every media-channel call runs on the
// worker thread.
#ifndef PC_VIDEO_RTP_RECEIVER_H_
#define PC_VIDEO_RTP_RECEIVER_H_

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "pc/jitter_buffer_delay_interface.h"
#include "pc/rtp_receiver.h"
#include "pc/video_rtp_track_source.h"
#include "rtc_base/ref_counted_object.h"

namespace rtcmedia {
class VideoMediaChannel;
}  // namespace rtcmedia

namespace vrtc {

class VideoRtpReceiver : public rtc::RefCountedObject<RtpReceiverInternal>,
                         public VideoRtpTrackSource::Callback {
 public:
  // On the signalling thread; the first form makes the streams from the ids.
  static rtc::scoped_refptr<VideoRtpReceiver> Create(rtc::Thread* worker_thread, const std::string& receiver_id,
                                                     const std::vector<std::string>& stream_ids);
  static rtc::scoped_refptr<VideoRtpReceiver> Create(
      rtc::Thread* worker_thread, const std::string& receiver_id,
      const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams);

  VideoRtpReceiver(const VideoRtpReceiver&) = delete;
  VideoRtpReceiver& operator=(const VideoRtpReceiver&) = delete;

  // Binds `sink` to the receive stream (SSRC or the unsignalled stream).
  bool SetSink(rtc::VideoSinkInterface<VideoFrame>* sink);

  // RtpReceiverInterface.
  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const override;
  std::vector<std::string> stream_ids() const override;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams() const override;
  rtcmedia::MediaType media_type() const override { return rtcmedia::MEDIA_TYPE_VIDEO; }
  std::string id() const override { return id_; }
  RtpParameters GetParameters() const override;
  bool SetParameters(const RtpParameters& parameters) override;
  void SetObserver(RtpReceiverObserverInterface* observer) override;
  void SetJitterBufferMinimumDelay(absl::optional<double> delay_seconds) override;
  std::vector<RtpSource> GetSources() const override;
  void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) override;
  void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> feedback) override;
  rtc::scoped_refptr<FrameDecryptorInterface> GetFrameDecryptor() const override;
  void SetDepacketizerToDecoderFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer) override;
  void ConsumerPauseOrResume(bool pause) override;
  void RequestKeyFrame() override;
  void SetConsumerIsScreen() override;
  void ChangeLayer(int layer) override;
  VEXOAudioLevel GetAudioLevel() override;
  absl::optional<E2EDelayInfo> GetE2EDelay() override;
  void SetStreamId(std::string stream_id) override;

  // RtpReceiverInternal.
  void Stop() override;
  void AttachMediaChannel(rtcmedia::MediaChannel* media_channel) override;
  void SetupMediaChannel(uint32_t ssrc) override;
  void SetupUnsignaledMediaChannel() override;
  void SetDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> dtls_transport) override;
  uint32_t GetSsrc() const override { return ssrc_.value_or(0); }
  void SetStreamIdList(const std::vector<std::string>& stream_ids) override;
  void ReplaceStreams(const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) override;
  int GetAttachmentId() const override { return attachment_id_; }
  void OnFirstPacketForSsrc(rtcmedia::MediaChannel* media_channel, uint32_t ssrc) override;

  // First-frame diagnostics: logged only.
  void OnVideoFirstPacketReceived(void*, uint32_t, int64_t) override {}
  void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFramePreDecode(void*, int64_t) override {}
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;
  void OnAudioFirstPacketReceived(void*, uint32_t, int64_t) override {}

  // VideoRtpTrackSource::Callback, worker thread.
  void OnKeyFrameRequest() override;
  void OnEncodedSinkChange(bool enable) override;

 protected:
  VideoRtpReceiver(rtc::Thread* worker_thread, const std::string& receiver_id,
                   const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams);
  ~VideoRtpReceiver() override;

 private:
  void RestartMediaChannel(absl::optional<uint32_t> ssrc);
  // Calls the channel on the calling thread (always the worker here).
  void SetEncodedSinkEnabled(bool enable);
  // Logs the composed error line of the stream controls; true when both an
  // SSRC and a channel are there.
  bool CanControlStream(const char* prefix) const;

  rtc::Thread* const worker_thread_;
  rtc::Thread* const signaling_thread_;
  const std::string id_;
  // Written on the worker thread while the signalling thread waits for it,
  // so both may read it.
  rtcmedia::VideoMediaChannel* media_channel_ = nullptr;
  absl::optional<uint32_t> ssrc_;
  const rtc::scoped_refptr<VideoRtpTrackSource> source_;
  const rtc::scoped_refptr<VideoTrackInterface> track_;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams_;
  bool stopped_ = true;
  RtpReceiverObserverInterface* observer_ = nullptr;
  bool received_first_packet_ = false;
  const int attachment_id_;
  rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor_;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport_;
  const rtc::scoped_refptr<JitterBufferDelayInterface> delay_;
  // Set by the worker-thread callbacks, read when a channel is attached.
  std::atomic<bool> saved_generate_keyframe_{false};
  std::atomic<bool> encoded_sink_enabled_{false};
  rtc::scoped_refptr<FrameTransformerInterface> frame_transformer_;
};

}  // namespace vrtc

#endif  // PC_VIDEO_RTP_RECEIVER_H_
