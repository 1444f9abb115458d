/*
 * Adds up per-layer maximum bitrates, in kbps, for a stack of spatial layers that each halve the
 * size of the layer above, reading each layer's value off a pixel-count ladder.
 */
#include "media/engine/internal/video_coding_stand_ins.h"

#include <algorithm>

namespace rtcmedia {
namespace internal {
namespace {

// Steps by pixel count, not by width or height: 960x540 is 518400 pixels, above 640*360, so it
// gets 2500.
int SvcLayerMaxBitrateKbps(int64_t pixels) {
  if (pixels <= 320 * 180) return 200;
  if (pixels <= 640 * 360) return 700;
  if (pixels <= 1280 * 720) return 2500;
  if (pixels <= 1920 * 1080) return 5000;
  return 8000;
}

}  // namespace

int SumSvcLayerMaxBitratesKbps(int width, int height, float /*max_framerate*/,
                               size_t num_spatial_layers, size_t /*num_temporal_layers*/,
                               bool is_screenshare) {
  // Screen content counts one layer only, and a spatial-layer count of zero is treated as one.
  const size_t layers = is_screenshare ? 1 : std::max<size_t>(num_spatial_layers, 1);
  int sum = 0;
  for (size_t i = 0; i < layers; ++i) {
    // Layer i is the frame halved layers-1-i times, with the shift capped at 30 to stay within
    // int. With 3 layers at 1280x720, shifts 2, 1 and 0 give 320x180, 640x360 and 1280x720, and a
    // sum of 200+700+2500 = 3400.
    const int shift = static_cast<int>(std::min<size_t>(layers - 1 - i, 30));
    const int64_t w = width >> shift;
    const int64_t h = height >> shift;
    // Layers below the smallest encodable size are not laid out.
    if (w < 16 || h < 16) continue;
    sum += SvcLayerMaxBitrateKbps(w * h);
  }
  return sum;
}

}  // namespace internal
}  // namespace rtcmedia
