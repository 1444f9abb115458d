/*
 * Derives simulcast stream settings from per-resolution bitrate tables. GetSimulcastFormats picks
 * a table by codec type, FindSimulcastFormatIndex finds the first row no larger than a frame, and
 * InterpolateSimulcastFormat blends that row with the one above by pixel count; both
 * LimitSimulcastLayerCount and the normal layout go through it. Conference-mode screen sharing
 * skips interpolation and uses fixed rates chosen by table row. GetTotalMaxBitrate and
 * BoostMaxSimulcastLayer then work on the finished list of streams.
 */
#include "media/engine/simulcast.h"

#include <algorithm>
#include <string>

#include "absl/types/optional.h"
#include "media/engine/internal/simulcast_format.h"
#include "rtc_base/checks.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

using internal::InterpolateSimulcastFormat;
using internal::SimulcastFormat;


// Largest resolution first; the 0x0 row catches everything smaller.
constexpr SimulcastFormat kFormatsVp8H264[] = {
    {3840, 2160, 4, 15000, 10000, 2000}, {2560, 1440, 4, 8000, 5500, 1200},
    {1920, 1080, 4, 5000, 2500, 800},    {1280, 720, 4, 2500, 1200, 600},
    {960, 540, 4, 1200, 800, 350},       {640, 360, 4, 700, 400, 150},
    {480, 270, 2, 450, 300, 150},        {320, 180, 2, 200, 150, 30},
    {160, 90, 1, 150, 100, 30},          {0, 0, 1, 0, 0, 30}};

// Rows read width, height, layer limit, then maximum, target and minimum kbps, as in the table
// above. Rows must stay in falling pixel order, because the index search returns the first row the
// frame reaches.
constexpr SimulcastFormat kFormatsVp9H265[] = {
    {3840, 2160, 4, 10000, 5400, 1300}, {2560, 1440, 4, 5400, 3000, 800},
    {1920, 1080, 4, 3367, 3367, 769},   {1280, 720, 4, 1524, 1524, 481},
    {960, 540, 4, 879, 879, 337},       {640, 360, 4, 420, 420, 193},
    {480, 270, 2, 257, 257, 121},       {320, 180, 2, 142, 142, 30},
    {160, 90, 1, 100, 70, 30},          {0, 0, 1, 0, 0, 30}};

// The fraction of the pixel gap between two rows within which a frame still gets the larger row's
// layer limit; used when the field trial gives no max_ratio. Example: 630x360 is 226800 pixels,
// 3600 of the 100800 between 640x360 and 480x270, so 0.036 < 0.1 and it keeps 4 layers.
constexpr double kDefaultLayerLimitRoundUpRatio = 0.1;

// Returns a copy of the chosen table, so the caller may change its last row without touching the
// constant tables.
std::vector<SimulcastFormat> GetSimulcastFormats(bool enable_lowres_bitrate_interpolation,
                                                 vrtc::VideoCodecType codec_type) {
  std::vector<SimulcastFormat> formats;
  // Type 3 is a codec without a name here; it shares the VP9/H.265 table.
  const int type = static_cast<int>(codec_type);
  if (type == vrtc::kVideoCodecVP9 || type == 3 || type == vrtc::kVideoCodecH265) {
    formats.assign(std::begin(kFormatsVp9H265), std::end(kFormatsVp9H265));
  } else {
    if (type != vrtc::kVideoCodecGeneric && type != vrtc::kVideoCodecVP8 &&
        type != vrtc::kVideoCodecH264) {
      // No table for this codec: an empty list would stop the process on the
      // size check below, so lay it out like the common codecs.
      RTC_LOG(LS_WARNING) << "No simulcast table for codec type " << type
                          << ", using the VP8/H.264 table";
    }
    formats.assign(std::begin(kFormatsVp8H264), std::end(kFormatsVp8H264));
  }
  if (!enable_lowres_bitrate_interpolation) {
    // Every table above has ten rows, so this check passes for each codec type.
    RTC_CHECK_GE(formats.size(), 2u) << "formats.size() >= 2u";
    // Below 160x90 keep that row's rates instead of falling towards zero.
    SimulcastFormat& last = formats.back();
    const SimulcastFormat& before = formats[formats.size() - 2];
    last.max_bitrate_kbps = before.max_bitrate_kbps;
    last.target_bitrate_kbps = before.target_bitrate_kbps;
    last.min_bitrate_kbps = before.min_bitrate_kbps;
  }
  return formats;
}

// Returns the index of the first (largest) row whose pixel count the frame reaches. Example:
// 1280x720 gives index 3, while 1300x700 (910000 pixels) falls just short of 921600 and gives
// index 4. The 0x0 row matches any frame of nonnegative area, so the last-index fallback is
// reached only when the product is negative.
size_t FindSimulcastFormatIndex(int width, int height, const std::vector<SimulcastFormat>& formats) {
  const int pixels = width * height;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (pixels >= formats[i].width * formats[i].height) return i;
  }
  return formats.size() - 1;
}

// Lays out at most two streams, both at the input resolution: a 5 fps base stream and, when two
// are asked for, a 60 fps top stream. Only index 0 (3840x2160 and up) and index 1 (from 2560x1440)
// get the higher rates.
std::vector<vrtc::VideoStream> GetScreenshareLayers(int width, int height, size_t layer_count,
                                                    bool temporal_layers_supported) {
  const std::vector<SimulcastFormat> formats(std::begin(kFormatsVp8H264),
                                             std::end(kFormatsVp8H264));
  const size_t index = FindSimulcastFormatIndex(width, height, formats);
  const size_t num_streams = std::min<size_t>(layer_count, 2);
  std::vector<vrtc::VideoStream> layers(num_streams);

  layers[0].width = width;
  layers[0].height = height;
  layers[0].max_framerate = 5;
  layers[0].min_bitrate_bps = 30000;
  layers[0].target_bitrate_bps = index <= 1 ? 350000 : 200000;
  layers[0].max_bitrate_bps = index <= 1 ? 2000000 : 1000000;
  layers[0].num_temporal_layers = temporal_layers_supported ? 2 : 0;

  if (num_streams == 2) {
    // Top-stream cap by row: 15 Mbps at index 0, 8 Mbps at index 1, and 1.25 Mbps for anything
    // smaller.
    int max_bitrate_bps = index == 0 ? 15000000 : index == 1 ? 8000000 : 1250000;
    // Without temporal layers the top stream cannot drop frames to keep the
    // rate, so it gets less.
    if (!temporal_layers_supported) max_bitrate_bps = static_cast<int>(max_bitrate_bps * 0.6f);
    layers[1].width = width;
    layers[1].height = height;
    layers[1].max_framerate = 60;
    layers[1].num_temporal_layers = temporal_layers_supported ? 2 : 1;
    layers[1].target_bitrate_bps = max_bitrate_bps;
    layers[1].max_bitrate_bps = max_bitrate_bps;
    // Without temporal layers the minimum is twice the base target: below 2560x1440 that is 2 x
    // 200000 = 400000 bps, under a maximum of 1250000 x 0.6 = 750000.
    layers[1].min_bitrate_bps = temporal_layers_supported
                                    ? (index == 0 ? 4000000 : index == 1 ? 2500000 : 600000)
                                    : layers[0].target_bitrate_bps * 2;
  }
  return layers;
}

// Makes one stream per resolution, up to layer_count, each with one temporal layer and
// interpolated rates. layer_count is first clipped to the list size, so a short list yields fewer
// streams.
std::vector<vrtc::VideoStream> GetNormalSimulcastLayers(
    const std::vector<SimulcastResolution>& resolutions, size_t layer_count,
    vrtc::VideoCodecType codec_type) {
  // The trial is read again on every call, not cached.
  const bool lowres_interpolation =
      vrtc::IsFieldTrialEnabled("VRTC-LowresSimulcastBitrateInterpolation");
  layer_count = std::min(layer_count, resolutions.size());
  std::vector<vrtc::VideoStream> layers(layer_count);
  for (size_t i = 0; i < layer_count; ++i) {
    vrtc::VideoStream& layer = layers[i];
    layer.width = resolutions[i].width;
    layer.height = resolutions[i].height;
    layer.num_temporal_layers = 1;
    const SimulcastFormat format = InterpolateSimulcastFormat(
        resolutions[i].width, resolutions[i].height, absl::nullopt, lowres_interpolation, codec_type);
    layer.max_bitrate_bps = format.max_bitrate_kbps * 1000;
    layer.target_bitrate_bps = format.target_bitrate_kbps * 1000;
    layer.min_bitrate_bps = format.min_bitrate_kbps * 1000;
    // Interpolation can leave max or target below the minimum. Example with low-resolution
    // interpolation on, VP8, 80x45: rate = (14400 - 3600) / 14400 = 0.75, so target = 0.25 x 100 =
    // 25 kbps, below the blended minimum of 30, and is raised to 30.
    layer.max_bitrate_bps = std::max(layer.max_bitrate_bps, layer.min_bitrate_bps);
    layer.target_bitrate_bps = std::max(layer.target_bitrate_bps, layer.min_bitrate_bps);
    layer.max_framerate = 60;
  }
  return layers;
}

}  // namespace

namespace internal {

// Blends linearly by pixel count between the matched row and the row above. A frame at or above
// the top row gets that row unchanged, including its 3840x2160 size. Example, VP8 at 1600x900:
// rate = (2073600 - 1440000) / 1152000 = 0.55, so max = 0.45 x 5000 + 0.55 x 2500 = 3625, target =
// 1785, min = 690 kbps, and 4 layers, since 0.1 is not above 0.55.
SimulcastFormat InterpolateSimulcastFormat(int width, int height,
                                           absl::optional<double> max_roundup_rate,
                                           bool enable_lowres_bitrate_interpolation,
                                           vrtc::VideoCodecType codec_type) {
  const std::vector<SimulcastFormat> formats =
      GetSimulcastFormats(enable_lowres_bitrate_interpolation, codec_type);
  const size_t index = FindSimulcastFormatIndex(width, height, formats);
  if (index == 0) return formats[0];
  const SimulcastFormat& above = formats[index - 1];
  const SimulcastFormat& at = formats[index];
  const int total_pixels_up = above.width * above.height;
  const int total_pixels_down = at.width * at.height;
  const int total_pixels = width * height;
  const float rate = (total_pixels_up - total_pixels) /
                     static_cast<float>(total_pixels_up - total_pixels_down);

  const size_t max_layers =
      max_roundup_rate.value_or(kDefaultLayerLimitRoundUpRatio) > rate ? above.max_layers
                                                                       : at.max_layers;
  // The rate is a float, the blend is done in double.
  const double blend = rate;
  // The cast truncates, so fractional kbps are dropped.
  auto mix = [blend](int up, int down) {
    return static_cast<int>((1.0 - blend) * up + blend * down);
  };
  return {width,
          height,
          max_layers,
          mix(above.max_bitrate_kbps, at.max_bitrate_kbps),
          mix(above.target_bitrate_kbps, at.target_bitrate_kbps),
          mix(above.min_bitrate_kbps, at.min_bitrate_kbps)};
}

}  // namespace internal

// Returns layer_count unchanged when the legacy limit trial is disabled. Otherwise the count is
// capped at the table's layer limit for the frame, but never below required_layers; a negative
// required_layers counts as 0. Example: 480x270 lies exactly on its row (rate 1), so the limit is
// 2, and a request for 3 with 1 required returns 2.
size_t LimitSimulcastLayerCount(int required_layers, size_t layer_count, int width, int height,
                                vrtc::VideoCodecType codec_type) {
  if (vrtc::IsFieldTrialDisabled("VRTC-LegacySimulcastLayerLimit")) return layer_count;
  vrtc::FieldTrialOptional<double> max_ratio("max_ratio");
  // A max_ratio in this trial replaces the 0.1 default round-up ratio.
  vrtc::ParseFieldTrialParameters({&max_ratio},
                                  vrtc::FindFieldTrial("VRTC-SimulcastLayerLimitRoundUp"));
  const size_t allowed = std::max<size_t>(
      InterpolateSimulcastFormat(width, height, max_ratio.GetOptional(), false, codec_type)
          .max_layers,
      static_cast<size_t>(std::max(required_layers, 0)));
  if (layer_count > allowed) {
    RTC_LOG(LS_WARNING) << "Reducing simulcast layer count from " << layer_count << " to "
                        << allowed;
    return allowed;
  }
  return layer_count;
}

std::vector<vrtc::VideoStream> GetSimulcastConfig(const std::vector<SimulcastResolution>& resolutions,
                                                  size_t layer_count,
                                                  bool is_screenshare_with_conference_mode,
                                                  bool temporal_layers_supported,
                                                  vrtc::VideoCodecType codec_type) {
  // Returning here on an empty list keeps resolutions[0] below from reading past its end.
  if (resolutions.empty() || layer_count == 0) return {};
  if (is_screenshare_with_conference_mode) {
    return GetScreenshareLayers(resolutions[0].width, resolutions[0].height, layer_count,
                                temporal_layers_supported);
  }
  return GetNormalSimulcastLayers(resolutions, layer_count, codec_type);
}

// Lower streams count at their target and the top one at its maximum. Example: targets of 150000
// and 400000 plus a top maximum of 2500000 give 3050000.
int GetTotalMaxBitrate(const std::vector<vrtc::VideoStream>& layers) {
  if (layers.empty()) return 0;
  int total = 0;
  for (size_t i = 0; i + 1 < layers.size(); ++i) total += layers[i].target_bitrate_bps;
  return total + layers.back().max_bitrate_bps;
}

int BoostMaxSimulcastLayer(int max_bitrate_bps, std::vector<vrtc::VideoStream>* layers) {
  // An empty list is left as it is, and the cap itself is returned.
  if (layers->empty()) return max_bitrate_bps;
  const int total = GetTotalMaxBitrate(*layers);
  // Only raises the maximum: at or above the cap nothing changes. Example: a cap of 4000000 over a
  // total of 3050000 adds 950000 to the top stream's maximum.
  if (total < max_bitrate_bps) layers->back().max_bitrate_bps += max_bitrate_bps - total;
  return total;
}

}  // namespace rtcmedia
