// rtcmedia::VrtcVideoReceiveStream: what the video media channel knows about
// one received video stream (one entry of its receive streams, keyed by the
// first SSRC), kept in step with up to four call objects: the call's video
// receive stream and, when configured, a FlexFEC, an RS-FEC and an RQ-FEC
// receive stream. A setting fixed at creation (local SSRC, feedback, codecs,
// header extensions, FEC payload types) rebuilds the objects it concerns; the
// holder is the call stream's renderer and passes decoded frames on to the
// sink the RTP receiver attached.
//
//   rtcmedia::VrtcVideoReceiveStream stream(video_call, stream_params, std::move(config),
//                                           decoder_factory, /*default_stream=*/false,
//                                           recv_codecs, flexfec_config, rsfec_config,
//                                           rqfec_config);
//   stream.SetSink(renderer);
//   stream.SetLocalSsrc(first_send_ssrc);          // rebuilds the call streams
//   stream.SetRecvParameters(changes);
//
// Worker thread, except OnFrame (the call stream's decoding thread), which
// takes the sink lock as SetSink and the NTP estimate read do.
#ifndef MEDIA_ENGINE_VRTC_VIDEO_RECEIVE_STREAM_H_
#define MEDIA_ENGINE_VRTC_VIDEO_RECEIVE_STREAM_H_

#include <stdint.h>

#include <functional>
#include <mutex>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/video_source_interface.h"
#include "call/flexfec_receive_stream.h"
#include "call/video_receive_stream.h"
#include "media/base/stream_params.h"
#include "media/engine/video_call_interface.h"
#include "media/engine/video_channel_parameters.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
class VideoDecoderFactory;
class VideoFrame;
}  // namespace vrtc

namespace rtcmedia {

class VrtcVideoReceiveStream : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  // Runs after every rebuild of the call stream, for the channel to hand it
  // packets it buffered for the stream's SSRCs.
  using StreamRecreatedCallback = std::function<void(const StreamParams&)>;

  // `call` and `decoder_factory` are borrowed and outlive the holder.
  // `recv_codecs` is never empty.
  VrtcVideoReceiveStream(VideoCallInterface* call,
                         const StreamParams& stream_params,
                         vrtc::VideoReceiveStream::Config config,
                         vrtc::VideoDecoderFactory* decoder_factory,
                         bool default_stream,
                         const std::vector<CodecSettings>& recv_codecs,
                         const vrtc::FlexfecReceiveStream::Config& flexfec_config,
                         const vrtc::FlexfecReceiveStream::Config& rsfec_config,
                         const vrtc::FlexfecReceiveStream::Config& rqfec_config,
                         StreamRecreatedCallback on_recreated = nullptr);
  ~VrtcVideoReceiveStream() override;

  VrtcVideoReceiveStream(const VrtcVideoReceiveStream&) = delete;
  VrtcVideoReceiveStream& operator=(const VrtcVideoReceiveStream&) = delete;

  // rtc::VideoSinkInterface, decoding thread.
  void OnFrame(const vrtc::VideoFrame& frame) override;

  void SetLocalSsrc(uint32_t local_ssrc);
  void SetFeedbackParameters(bool lntf_enabled,
                             bool nack_enabled,
                             bool transport_cc_enabled,
                             vrtc::RtcpMode rtcp_mode);
  void SetRecvParameters(const RecvParameterChanges& changes);
  void MaybeRecreateVrtcFlexfecStream();
  void MaybeRecreateVrtcRSfecStream();
  void MaybeRecreateVrtcRQfecStream();
  void RecreateVrtcVideoStream();

  void SetSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink);
  void SetFrameDecryptor(rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor);
  void SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer);
  void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer);

  // Read under the sink lock: frames update it on the decoding thread.
  int64_t EstimatedRemoteStartNtpTimeMs();

  const StreamParams& stream_params() const { return stream_params_; }
  bool default_stream() const { return default_stream_; }
  const vrtc::VideoReceiveStream::Config& config() const { return config_; }
  const vrtc::FlexfecReceiveStream::Config& flexfec_config() const { return flexfec_config_; }
  const vrtc::FlexfecReceiveStream::Config& rsfec_config() const { return rsfec_config_; }
  const vrtc::FlexfecReceiveStream::Config& rqfec_config() const { return rqfec_config_; }
  VideoReceiveStreamInterface* call_stream() const { return call_stream_; }
  vrtc::FlexfecReceiveStream* flexfec_stream() const { return flexfec_stream_; }
  vrtc::RSfecReceiveStream* rsfec_stream() const { return rsfec_stream_; }
  vrtc::RQfecReceiveStream* rqfec_stream() const { return rqfec_stream_; }
  // The clock of the first-frame time; set before the first frame.
  void set_clock_for_testing(const rtc::MonotonicClock* clock) { clock_ = clock; }
  bool consumer_paused() const { return consumer_paused_; }
  void set_consumer_paused(bool paused) { consumer_paused_ = paused; }

 private:
  void ApplyReceiveCodecs(const std::vector<CodecSettings>& recv_codecs);
  // Detach the FEC streams from the call stream, or attach them.
  void DissociateFecStreams();
  void AssociateFecStreams();

  VideoCallInterface* const call_;
  const StreamParams stream_params_;
  const bool default_stream_;
  vrtc::VideoReceiveStream::Config config_;
  vrtc::FlexfecReceiveStream::Config flexfec_config_;
  vrtc::FlexfecReceiveStream::Config rsfec_config_;
  vrtc::FlexfecReceiveStream::Config rqfec_config_;
  vrtc::VideoDecoderFactory* const decoder_factory_;
  const StreamRecreatedCallback on_recreated_;
  VideoReceiveStreamInterface* call_stream_ = nullptr;
  vrtc::FlexfecReceiveStream* flexfec_stream_ = nullptr;
  vrtc::RSfecReceiveStream* rsfec_stream_ = nullptr;
  vrtc::RQfecReceiveStream* rqfec_stream_ = nullptr;
  bool consumer_paused_ = false;
  const rtc::MonotonicClock* clock_ = rtc::MonotonicClock::System();

  std::mutex sink_lock_;
  rtc::VideoSinkInterface<vrtc::VideoFrame>* sink_ = nullptr;  // Guarded by sink_lock_.
  int64_t first_frame_time_ms_ = -1;                           // Guarded by sink_lock_.
  int64_t estimated_remote_start_ntp_time_ms_ = 0;             // Guarded by sink_lock_.
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VIDEO_RECEIVE_STREAM_H_
