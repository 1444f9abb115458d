// vrtc::VideoCodec: the settings an encoder or decoder is initialised with
// (size, bitrates, frame rate, simulcast and spatial layers, and one
// per-codec settings area), and the codec type names.
//
//   vrtc::VideoCodec codec;
//   codec.codecType = vrtc::kVideoCodecVP8;
//   codec.width = 1280;
//   codec.height = 720;
//   codec.startBitrate = 800;                       // kbps
//   codec.VP8()->numberOfTemporalLayers = 2;
//   encoder->InitEncode(&codec, settings);
//   vrtc::CodecTypeFromName("h265");                // vrtc::kVideoCodecH265
#ifndef API_VIDEO_CODECS_VIDEO_CODEC_H_
#define API_VIDEO_CODECS_VIDEO_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/video/spatial_layer.h"
#include "api/video/video_codec_constants.h"
#include "api/video/video_codec_type.h"
#include "api/video_codecs/scalability_mode.h"

namespace vrtc {

// "VP8", "VP9", "H264", "H265"; "Generic" for every other value.
const char* CodecTypeToName(VideoCodecType type);
// Case-insensitive; tries VP8, VP9, H264, H265, Multiplex; anything else is
// generic.
VideoCodecType CodecTypeFromName(absl::string_view name);

enum class VideoCodecComplexity : int32_t {
  kComplexityNormal = 0,
  kComplexityHigh = 1,
  kComplexityHigher = 2,
  kComplexityMax = 3,
};

enum class VideoCodecMode : int32_t { kRealtimeVideo, kScreensharing };

enum class InterLayerPredMode : int32_t { kOff = 0, kOn = 1, kOnKeyPic = 2 };

struct VideoCodecVP8 {
  bool operator==(const VideoCodecVP8& o) const;
  bool operator!=(const VideoCodecVP8& o) const { return !(*this == o); }
  VideoCodecComplexity complexity;
  unsigned char numberOfTemporalLayers;
  bool denoisingOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int keyFrameInterval;
};

struct VideoCodecVP9 {
  bool operator==(const VideoCodecVP9& o) const;
  bool operator!=(const VideoCodecVP9& o) const { return !(*this == o); }
  VideoCodecComplexity complexity;
  unsigned char numberOfTemporalLayers;
  bool denoisingOn;
  bool frameDroppingOn;
  int keyFrameInterval;
  bool adaptiveQpMode;
  bool automaticResizeOn;
  unsigned char numberOfSpatialLayers;
  bool flexibleMode;
  InterLayerPredMode interLayerPred;
};

struct VideoCodecH264 {
  // Parameter sets are compared by content, not by address.
  bool operator==(const VideoCodecH264& o) const;
  bool operator!=(const VideoCodecH264& o) const { return !(*this == o); }
  bool frameDroppingOn;
  int keyFrameInterval;
  const uint8_t* spsData;  // not owned
  size_t spsLen;
  const uint8_t* ppsData;  // not owned
  size_t ppsLen;
  unsigned char numberOfTemporalLayers;
};

struct VideoCodecH265 {
  bool frameDroppingOn;
  int keyFrameInterval;
  unsigned char numberOfTemporalLayers;
};

// One per-codec settings area; VideoCodec::codecType says which is valid.
union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecVP9 VP9;
  VideoCodecH264 H264;
  VideoCodecH265 H265;
};

class VideoCodec {
 public:
  VideoCodec();

  // Per-codec settings; asking for another codec's area is a fatal check.
  VideoCodecVP8* VP8();
  const VideoCodecVP8& VP8() const;
  VideoCodecVP9* VP9();
  const VideoCodecVP9& VP9() const;
  VideoCodecH264* H264();
  const VideoCodecH264& H264() const;
  VideoCodecH265* H265();
  const VideoCodecH265& H265() const;

  // The settings area whatever the codec, for fillers that switch on the
  // type themselves.
  VideoCodecUnion* mutable_codec_specific() { return &codec_specific_; }
  const VideoCodecUnion& codec_specific() const { return codec_specific_; }

  VideoCodecType codecType;
  unsigned char plType;
  unsigned short width;
  unsigned short height;
  unsigned int startBitrate;  // kbps
  unsigned int maxBitrate;    // kbps
  unsigned int minBitrate;    // kbps
  uint32_t maxFramerate;
  bool active;
  unsigned int qpMax;
  unsigned char numberOfSimulcastStreams;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];
  SpatialLayer spatialLayers[kMaxSpatialLayers];

  // The frames whose timing is reported: one every delay_ms, and outliers
  // larger than outlier_ratio_percent of the average.
  struct TimingFrameTriggerThresholds {
    int64_t delay_ms;
    uint16_t outlier_ratio_percent;
  } timing_frame_thresholds;

  VideoCodecMode mode;
  // The layer structure asked for by name, when one was; it decides the
  // temporal layer count over the per-codec settings.
  absl::optional<ScalabilityMode> scalability_mode;
  bool expect_encode_from_texture;
  bool legacy_conference_mode;

 private:
  VideoCodecUnion codec_specific_;

 public:
  // Carried for the codecs, which set and read them.
  bool carried_flag_1;
  int32_t carried_value;
  bool carried_flag_2;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_CODEC_H_
