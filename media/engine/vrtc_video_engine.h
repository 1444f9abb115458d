// rtcmedia::VrtcVideoEngine: the video half of a peer-connection factory's
// media engine. It owns the video encoder and decoder factories, publishes
// the video codecs (with their RTX companions and the RED, ULPFEC, RS-FEC,
// RQ-FEC and FlexFEC formats) and the video header extensions offered in
// SDP, and creates one video media channel per video channel.
//
//   rtcmedia::VrtcVideoEngine engine(std::move(encoder_factory), std::move(decoder_factory));
//   for (const rtcmedia::VideoCodec& codec : engine.codecs()) Offer(codec);   // VP8 96, rtx 97, ...
//   std::unique_ptr<rtcmedia::VrtcVideoChannel> channel(engine.CreateMediaChannel(
//       &video_call, media_config, rtcmedia::VideoOptions(), crypto_options, nullptr));
//
// Worker thread only.
#ifndef MEDIA_ENGINE_VRTC_VIDEO_ENGINE_H_
#define MEDIA_ENGINE_VRTC_VIDEO_ENGINE_H_

#include <memory>
#include <vector>

#include "api/crypto/crypto_options.h"
#include "api/rtp_parameters.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "media/base/codec.h"
#include "media/base/media_engine.h"
#include "media/engine/video_channel_parameters.h"

class VexoGlobalConfig;

namespace rtcmedia {

class VideoChannelCall;
class VrtcVideoChannel;

// The process-wide settings the video engine and its channels read.
struct VideoEngineSettings {
  // "support_first_frame_callback": streams report first-frame stages.
  bool support_first_frame_callback = false;
  // "enable_ptp_time_rtp_ext", "enable_video_layer_indicator_extension",
  // "enable_video_rqfec": offer the system's own header extensions.
  bool enable_ptp_time_rtp_ext = false;
  bool enable_video_layer_indicator_extension = false;
  bool enable_video_rqfec = false;

  static VideoEngineSettings FromGlobalConfig(const VexoGlobalConfig& config);
};

// The engine's codec list for `formats` (the encoder factory's supported
// formats): payload types from 96 up, RTX after every codec but the FEC
// ones, the FEC formats behind the field trials.
std::vector<VideoCodec> AssignPayloadTypesAndDefaultCodecs(
    std::vector<vrtc::SdpVideoFormat> formats);

// Groups a codec list into media codecs with their FEC and RTX payload
// types; empty when the list is invalid (logged).
std::vector<CodecSettings> MapCodecs(const std::vector<VideoCodec>& codecs);

class VrtcVideoEngine : public VideoEngineInterface {
 public:
  // The settings are read from the process's global configuration.
  VrtcVideoEngine(std::unique_ptr<vrtc::VideoEncoderFactory> encoder_factory,
                  std::unique_ptr<vrtc::VideoDecoderFactory> decoder_factory);
  // `global_config` (borrowed, may be null: the process-wide one) is what the
  // channels' stream holders read.
  VrtcVideoEngine(std::unique_ptr<vrtc::VideoEncoderFactory> encoder_factory,
                  std::unique_ptr<vrtc::VideoDecoderFactory> decoder_factory,
                  const VideoEngineSettings& settings,
                  const VexoGlobalConfig* global_config = nullptr);
  ~VrtcVideoEngine() override;
  VrtcVideoEngine(const VrtcVideoEngine&) = delete;
  VrtcVideoEngine& operator=(const VrtcVideoEngine&) = delete;

  // Adapts `call` (CreateVideoChannelCall); the channel owns the adapter.
  VideoMediaChannel* CreateMediaChannel(
      vrtc::Call* call, const MediaConfig& config, const VideoOptions& options,
      const vrtc::CryptoOptions& crypto_options,
      vrtc::VideoBitrateAllocatorFactory* video_bitrate_allocator_factory) override;
  // A channel working for `call` (borrowed; it must outlive the channel).
  VrtcVideoChannel* CreateMediaChannel(
      VideoChannelCall* call, const MediaConfig& config, const VideoOptions& options,
      const vrtc::CryptoOptions& crypto_options,
      vrtc::VideoBitrateAllocatorFactory* video_bitrate_allocator_factory);

  std::vector<VideoCodec> codecs() const override;
  std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const override;

  vrtc::VideoEncoderFactory* encoder_factory() const { return encoder_factory_.get(); }
  vrtc::VideoDecoderFactory* decoder_factory() const { return decoder_factory_.get(); }
  const VideoEngineSettings& settings() const { return settings_; }
  const VexoGlobalConfig* global_config() const { return global_config_; }

 private:
  const std::unique_ptr<vrtc::VideoDecoderFactory> decoder_factory_;
  const std::unique_ptr<vrtc::VideoEncoderFactory> encoder_factory_;
  const VideoEngineSettings settings_;
  const VexoGlobalConfig* const global_config_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VIDEO_ENGINE_H_
