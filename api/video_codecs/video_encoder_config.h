// The send-side encoder configuration: vrtc::VideoEncoderConfig with its
// per-stream settings (vrtc::VideoStream) and the codec-specific settings
// it fills into a vrtc::VideoCodec.
//
//   vrtc::VideoEncoderConfig config;
//   config.codec_type = vrtc::kVideoCodecVP8;
//   config.simulcast_layers.resize(2);
//   config.simulcast_layers[1].scale_resolution_down_by = 2.0;
//   config.HasScaleDownBy();                           // true
//   config.encoder_specific_settings =
//       new rtc::RefCountedObject<vrtc::VideoEncoderConfig::Vp8EncoderSpecificSettings>(vp8);
//   RTC_LOG(LS_INFO) << config.simulcast_layers[0].ToString();
#ifndef API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_
#define API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

// One stream of an encoder configuration; -1 means "not set".
struct VideoStream {
  struct Resolution {
    bool operator==(const Resolution& o) const { return width == o.width && height == o.height; }
    int width = 0;
    int height = 0;
  };

  VideoStream();
  VideoStream(const VideoStream&);
  VideoStream& operator=(const VideoStream&);
  ~VideoStream();

  std::string ToString() const;

  size_t width = 0;
  size_t height = 0;
  int max_framerate = -1;
  int min_bitrate_bps = -1;
  int target_bitrate_bps = -1;
  int max_bitrate_bps = -1;
  double scale_resolution_down_by = -1.0;
  int max_qp = -1;
  absl::optional<size_t> num_temporal_layers;
  absl::optional<double> bitrate_priority;
  // Carried for the media engine's stream factory, which gives it meaning.
  absl::optional<bool> carried_option;
  bool active = true;
  // A fixed target size for this stream, instead of a scale factor.
  absl::optional<Resolution> scale_down_to;
};

class VideoEncoderConfig {
 public:
  // Fills codec-specific settings into a vrtc::VideoCodec; each subclass
  // fills the one codec it holds settings for.
  class EncoderSpecificSettings : public rtc::RefCountInterface {
   public:
    // Dispatches on codec->codecType to the filler of that codec; other
    // types fill nothing.
    virtual void FillEncoderSpecificSettings(VideoCodec* codec) const;

    virtual void FillVideoCodecVp8(VideoCodecVP8* vp8_settings) const;
    virtual void FillVideoCodecVp9(VideoCodecVP9* vp9_settings) const;
    virtual void FillVideoCodecH264(VideoCodecH264* h264_settings) const;
    virtual void FillVideoCodecH265(VideoCodecH265* h265_settings) const;

   protected:
    ~EncoderSpecificSettings() override = default;
  };

  class Vp8EncoderSpecificSettings : public EncoderSpecificSettings {
   public:
    explicit Vp8EncoderSpecificSettings(const VideoCodecVP8& specifics);
    void FillVideoCodecVp8(VideoCodecVP8* vp8_settings) const override;

   private:
    VideoCodecVP8 specifics_;
  };

  class Vp9EncoderSpecificSettings : public EncoderSpecificSettings {
   public:
    explicit Vp9EncoderSpecificSettings(const VideoCodecVP9& specifics);
    void FillVideoCodecVp9(VideoCodecVP9* vp9_settings) const override;

   private:
    VideoCodecVP9 specifics_;
  };

  class H264EncoderSpecificSettings : public EncoderSpecificSettings {
   public:
    explicit H264EncoderSpecificSettings(const VideoCodecH264& specifics);
    void FillVideoCodecH264(VideoCodecH264* h264_settings) const override;

   private:
    VideoCodecH264 specifics_;
  };

  // Builds the streams for a frame size; implemented by the media engine.
  class VideoStreamFactoryInterface : public rtc::RefCountInterface {
   public:
    virtual std::vector<VideoStream> CreateEncoderStreams(int width, int height,
                                                          const VideoEncoderConfig& config) = 0;

   protected:
    ~VideoStreamFactoryInterface() override = default;
  };

  enum class ContentType : int32_t {
    kRealtimeVideo,
    kScreen,
  };

  VideoEncoderConfig();
  VideoEncoderConfig(const VideoEncoderConfig&);
  VideoEncoderConfig& operator=(const VideoEncoderConfig&);
  VideoEncoderConfig(VideoEncoderConfig&&);
  VideoEncoderConfig& operator=(VideoEncoderConfig&&);
  ~VideoEncoderConfig();

  // Whether any simulcast layer asks for a fixed size.
  bool HasScaleDownTo() const;
  // Whether any simulcast layer has a scale factor of at least 1.
  bool HasScaleDownBy() const;

  VideoCodecType codec_type = kVideoCodecGeneric;
  SdpVideoFormat video_format{"Unset"};
  rtc::scoped_refptr<VideoStreamFactoryInterface> video_stream_factory;
  std::vector<SpatialLayer> spatial_layers;
  ContentType content_type = ContentType::kRealtimeVideo;
  bool frame_drop_enabled = false;
  rtc::scoped_refptr<const EncoderSpecificSettings> encoder_specific_settings;
  int min_transmit_bitrate_bps = 0;
  // The whole stream's maximum (bps); 0 or less: unset.
  int max_bitrate_bps = 0;
  double bitrate_priority = 1.0;
  std::vector<VideoStream> simulcast_layers;
  size_t number_of_streams = 0;
  bool legacy_conference_mode = false;
  bool is_quality_scaling_allowed = false;
  int max_qp = -1;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_
