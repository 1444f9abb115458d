// vrtc::SpatialLayer (alias vrtc::SimulcastStream): the size, frame rate,
// temporal layer count and bitrates (kbps) of one simulcast stream or one
// spatial layer of a video codec's settings.
//
//   vrtc::SpatialLayer layer = {};
//   layer.width = 640;
//   layer.height = 360;
//   layer.maxBitrate = 700;
//   layer.active = true;
#ifndef API_VIDEO_SPATIAL_LAYER_H_
#define API_VIDEO_SPATIAL_LAYER_H_

namespace vrtc {

// Nine 32-bit fields; comparing needs api_video_codecs, which defines it.
struct SpatialLayer {
  bool operator==(const SpatialLayer& o) const;
  bool operator!=(const SpatialLayer& o) const { return !(*this == o); }
  unsigned short width;
  unsigned short height;
  float maxFramerate;
  unsigned char numberOfTemporalLayers;
  unsigned int maxBitrate;     // kbps
  unsigned int targetBitrate;  // kbps
  unsigned int minBitrate;     // kbps
  unsigned int qpMax;
  bool active;
};
using SimulcastStream = SpatialLayer;

}  // namespace vrtc

#endif  // API_VIDEO_SPATIAL_LAYER_H_
