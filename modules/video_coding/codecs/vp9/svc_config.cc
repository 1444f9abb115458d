/*
 * Lays out the spatial layers of a VP9 stream. GetSvcConfig raises a zero layer count to one, then
 * picks one of two layouts. Screen content gets up to three layers, all at the input size, each
 * taking its frame-rate cap and bitrates from a fixed table. Video gets as many layers as both the
 * requested count and the frame size allow, each half the size of the one above, with bitrates
 * derived from its pixel count.
 */
#include "modules/video_coding/codecs/vp9/svc_config.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr size_t kMaxScreenshareLayers = 3;
constexpr size_t kMinVideoWidth = 320;
constexpr size_t kMinVideoHeight = 180;

struct ScreenshareLayer {
  float max_framerate;
  unsigned int min_kbps;
  unsigned int target_kbps;
  unsigned int max_kbps;
};

// A slow sharp base for static content, faster layers above it.
constexpr ScreenshareLayer kScreenshareLayers[kMaxScreenshareLayers] = {
    {5.f, 30, 150, 250},
    {10.f, 200, 350, 500},
    {30.f, 500, 950, 950},
};

std::vector<SpatialLayer> ScreenshareConfig(size_t width, size_t height, size_t num_layers,
                                            float max_framerate) {
  std::vector<SpatialLayer> layers;
  // Screen content is capped at three layers whatever `num_layers` is, and every layer keeps the
  // full input size and a single temporal layer.
  for (size_t i = 0; i < std::min(num_layers, kMaxScreenshareLayers); ++i) {
    SpatialLayer layer = {};
    layer.width = static_cast<unsigned short>(width);
    layer.height = static_cast<unsigned short>(height);
    // The caller's frame rate can only lower the table's cap: with 8 fps asked, layer 0 keeps 5
    // and layer 2 gets 8.
    layer.maxFramerate = std::min(kScreenshareLayers[i].max_framerate, max_framerate);
    layer.numberOfTemporalLayers = 1;
    layer.minBitrate = kScreenshareLayers[i].min_kbps;
    layer.targetBitrate = kScreenshareLayers[i].target_kbps;
    layer.maxBitrate = kScreenshareLayers[i].max_kbps;
    layer.active = true;
    layers.push_back(layer);
  }
  return layers;
}

// How many times `size` can be halved while staying at or above `min_size`,
// plus one.
size_t LayersThatFit(size_t size, size_t min_size) {
  // Example: 1280 against 320 gives log2(4) = 2, so 3 layers, and 640 gives 2. A size below the
  // minimum gives a negative log, which is clamped to 0, so 1 layer.
  const double halvings =
      std::max(std::log2(static_cast<double>(size) / static_cast<double>(min_size)), 0.0);
  return static_cast<size_t>(std::floor(halvings + 1));
}

std::vector<SpatialLayer> VideoConfig(size_t width, size_t height, size_t num_spatial_layers,
                                      size_t num_temporal_layers, float max_framerate) {
  // Both dimensions limit the count, so 1280x720 allows 3 layers and 640x360 allows 2, even when
  // more are asked for.
  const size_t num_layers = std::min({num_spatial_layers, LayersThatFit(width, kMinVideoWidth),
                                      LayersThatFit(height, kMinVideoHeight)});
  std::vector<SpatialLayer> layers;
  for (size_t i = 0; i < num_layers; ++i) {
    // The top layer (shift 0) is full size, and each lower one halves both sides, so 1280x720 with
    // 3 layers gives 320x180, 640x360 and 1280x720.
    const size_t shift = num_layers - 1 - i;
    SpatialLayer layer = {};
    layer.width = static_cast<unsigned short>(width >> shift);
    layer.height = static_cast<unsigned short>(height >> shift);
    layer.maxFramerate = max_framerate;
    layer.numberOfTemporalLayers = static_cast<unsigned char>(num_temporal_layers);
    // Rates grow with the pixel count: linearly for the cap, with its square
    // root for the floor (small layers still need a usable minimum).
    const double pixels = static_cast<double>(layer.width) * layer.height;
    // Worked for 320x180 (57600 pixels): max = (92160 + 50000) / 1000 = 142, min = (600 * 240 -
    // 95000) / 1000 = 49, and target = (49 + 142) / 2 = 95. At 160x90 the min formula goes
    // negative, so the 30 kbps floor applies.
    layer.maxBitrate = static_cast<unsigned int>((1.6 * pixels + 50000) / 1000);
    const double min_kbps = std::max(0.0, std::trunc((600 * std::sqrt(pixels) - 95000) / 1000));
    layer.minBitrate = std::max(30u, static_cast<unsigned int>(min_kbps));
    layer.targetBitrate = (layer.minBitrate + layer.maxBitrate) / 2;
    layer.active = true;
    layers.push_back(layer);
  }
  return layers;
}

}  // namespace

std::vector<SpatialLayer> GetSvcConfig(size_t input_width, size_t input_height,
                                       size_t num_spatial_layers, size_t num_temporal_layers,
                                       bool is_screenshare, float max_framerate) {
  // With a count of zero both layouts would return no layers, so one layer is laid out instead and
  // a warning is logged.
  if (num_spatial_layers == 0) {
    RTC_LOG(LS_WARNING) << "No spatial layer asked for; laying out one.";
    num_spatial_layers = 1;
  }
  if (is_screenshare)
    return ScreenshareConfig(input_width, input_height, num_spatial_layers, max_framerate);
  return VideoConfig(input_width, input_height, num_spatial_layers, num_temporal_layers,
                     max_framerate);
}

}  // namespace vrtc
