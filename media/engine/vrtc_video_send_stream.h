// rtcmedia::VrtcVideoSendStream: what the video media channel knows about one
// sending video stream (one entry of its send streams, keyed by the first
// SSRC), kept in step with the call's video send stream. It owns the send
// configuration, the encoder configuration and the RTP parameters; decides
// whether a change needs a new call stream or only an encoder
// reconfiguration; stands between the track's frame source and the
// encoder; carries the RS-FEC and RQ-FEC SSRC pairs into the configuration;
// and is the track's pause-status observer.
//
//   rtcmedia::VrtcVideoSendStream stream(video_call, stream_params, std::move(config),
//                                        options, /*enable_cpu_overuse_detection=*/true,
//                                        /*max_bitrate_bps=*/-1, codec_settings,
//                                        extensions, send_params);
//   stream.SetVideoSend(options, track_source);
//   stream.SetSend(true);
//   vrtc::RTCError error = stream.ApplyRtpParameters(new_parameters);
//
// Worker thread, except AddOrUpdateSink from the encoder (re-posted to the
// worker thread) and the pause-status operations (atomic).
#ifndef MEDIA_ENGINE_VRTC_VIDEO_SEND_STREAM_H_
#define MEDIA_ENGINE_VRTC_VIDEO_SEND_STREAM_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_encoder_config.h"
#include "call/video_send_stream.h"
#include "media/base/media_channel.h"
#include "media/base/stream_params.h"
#include "media/base/video_options.h"
#include "media/engine/video_call_interface.h"
#include "media/engine/video_channel_parameters.h"
#include "rtc_base/async_invoker.h"

class VexoGlobalConfig;

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {

class VrtcVideoSendStream : public rtc::VideoSourceInterface<vrtc::VideoFrame>,
                            public vrtc::VideoPauseStatusObserver {
 public:
  // `call` and `global_config` are borrowed and outlive the stream; null
  // `global_config`: the process-wide one.
  VrtcVideoSendStream(VideoCallInterface* call,
                      const StreamParams& stream_params,
                      vrtc::VideoSendStream::Config config,
                      const VideoOptions& options,
                      bool enable_cpu_overuse_detection,
                      int max_bitrate_bps,
                      const absl::optional<CodecSettings>& codec_settings,
                      const absl::optional<std::vector<vrtc::RtpExtension>>& rtp_extensions,
                      const VideoSendParameters& send_params,
                      const VexoGlobalConfig* global_config = nullptr);
  ~VrtcVideoSendStream() override;

  VrtcVideoSendStream(const VrtcVideoSendStream&) = delete;
  VrtcVideoSendStream& operator=(const VrtcVideoSendStream&) = delete;

  // rtc::VideoSourceInterface: the encoder's sink.
  void AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) override;

  // vrtc::VideoPauseStatusObserver, any thread: paused when a source is
  // attached and the track reported itself disabled.
  bool IsPaused() override;
  void OnPauseStatusChanged(rtc::VideoSourceInterface<vrtc::VideoFrame>* source,
                            bool enabled) override;

  void SetSend(bool send);
  // Returns the stream as the track's pause-status observer.
  vrtc::VideoPauseStatusObserver* SetVideoSend(const VideoOptions* options,
                                               rtc::VideoSourceInterface<vrtc::VideoFrame>* source);
  void SetSendParameters(const SendParameterChanges& changes);
  vrtc::RTCError ApplyRtpParameters(const vrtc::RtpParameters& new_parameters);
  const vrtc::RtpParameters& rtp_parameters() const { return rtp_parameters_; }
  void SetCodec(const CodecSettings& codec_settings);
  void RecreateVrtcStream();

  // The call stream's statistics; empty without one.
  absl::optional<vrtc::VideoSendStream::Stats> GetCallStreamStats();

  const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }
  const std::vector<SsrcGroup>& ssrc_groups() const { return ssrc_groups_; }
  const vrtc::VideoSendStream::Config& config() const { return config_; }
  // The frame encryptor and transformer are stored here by the channel.
  vrtc::VideoSendStream::Config* mutable_config() { return &config_; }
  const vrtc::VideoEncoderConfig& encoder_config() const { return encoder_config_; }
  const absl::optional<CodecSettings>& codec_settings() const { return codec_settings_; }
  const VideoOptions& options() const { return options_; }
  bool sending() const { return sending_; }
  bool not_all_layers_active() const { return not_all_layers_active_; }
  VideoSendStreamInterface* call_stream() const { return call_stream_; }
  rtc::VideoSourceInterface<vrtc::VideoFrame>* source() const { return source_; }
  // The input frame rate of the last statistics read, for the channel.
  int last_input_frame_rate() const { return last_input_frame_rate_; }

 private:
  vrtc::VideoEncoderConfig BuildEncoderConfig(const VideoCodec& codec) const;
  rtc::scoped_refptr<vrtc::VideoEncoderConfig::EncoderSpecificSettings>
  ConfigureVideoEncoderSettings(const VideoCodec& codec) const;
  void ReconfigureStreamEncoder();
  void ApplySendState();
  vrtc::DegradationPreference GetDegradationPreference() const;
  bool IsScreencast() const { return options_.is_screencast.value_or(false); }
  void AddFecSsrcPairs(const StreamParams& stream_params);
  void OnActiveLayersChanged(const std::vector<bool>& active_layers);

  rtc::Thread* const worker_thread_;
  const VexoGlobalConfig* const global_config_;
  const std::vector<uint32_t> ssrcs_;
  const std::vector<SsrcGroup> ssrc_groups_;
  VideoCallInterface* const call_;
  const bool enable_cpu_overuse_detection_;
  rtc::VideoSourceInterface<vrtc::VideoFrame>* source_ = nullptr;
  // Whether `source_` is set, for the pause-status query from other threads.
  std::atomic<bool> has_source_{false};
  std::atomic<int> pause_status_{1};
  VideoSendStreamInterface* call_stream_ = nullptr;
  rtc::VideoSinkInterface<vrtc::VideoFrame>* encoder_sink_ = nullptr;
  vrtc::VideoSendStream::Config config_;
  VideoOptions options_;
  int max_bitrate_bps_;
  bool conference_mode_;
  absl::optional<CodecSettings> codec_settings_;
  vrtc::VideoEncoderConfig encoder_config_;
  vrtc::RtpParameters rtp_parameters_;
  bool sending_ = false;
  bool not_all_layers_active_ = false;
  const bool disable_automatic_resize_;
  int last_input_frame_rate_ = 0;
  // Last member: destroyed first, so no closure posted by this stream runs
  // on a stream being destroyed.
  rtc::AsyncInvoker invoker_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VIDEO_SEND_STREAM_H_
