/*
 * Turns an encoder configuration and an input frame size into the VideoStream layers the encoder
 * uses. CreateEncoderStreams first repairs the layer and stream counts, then takes one of two
 * paths: CreateDefaultVideoStreams builds a single stream, summing SVC layer bitrates for VP9,
 * while CreateSimulcastOrConferenceModeScreenshareStreams gets per-stream sizes from
 * GetStreamResolutions and base settings from GetSimulcastConfig, then overrides them with the
 * application's per-layer values. Requested sizes go through
 * GetLayerResolutionFromRequestedResolution, which applies the source restrictions and encoder
 * alignment saved at construction by way of a VideoAdapter.
 */
#include "media/engine/encoder_stream_factory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "media/base/video_adapter.h"
#include "media/engine/simulcast.h"
#include "modules/video_coding/codecs/vp9/svc_config.h"
#include "modules/video_coding/utility/simulcast_utility.h"
#include "rtc_base/experiments/normalize_simulcast_size_experiment.h"
#include "rtc_base/experiments/video_experiment_settings.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

using Resolution = vrtc::VideoStream::Resolution;

// No scaled layer is made smaller than this on its shorter side, and frames with a side at or
// below it are not scaled at all.
constexpr int kMinLayerSize = 16;
// Minimum bitrate used when neither the experiment nor the layer gives one.
constexpr int kDefaultMinVideoBitrateBps = 30000;
constexpr int kDefaultVideoMaxFramerate = 60;

bool IsTemporalLayersSupported(vrtc::VideoCodecType type) {
  // The codec type is compared as a raw integer, so the value 3 is accepted alongside the named
  // types.
  const int t = static_cast<int>(type);
  return t == vrtc::kVideoCodecVP8 || t == vrtc::kVideoCodecVP9 || t == 3 ||
         t == vrtc::kVideoCodecH265;
}

// Unlisted codec types log a warning and get 56.
int DefaultMaxQp(vrtc::VideoCodecType type) {
  switch (static_cast<int>(type)) {
    case vrtc::kVideoCodecGeneric:
    case vrtc::kVideoCodecVP8:
    case vrtc::kVideoCodecVP9:
      return 56;
    case 3:
      return 52;
    case vrtc::kVideoCodecH264:
    case vrtc::kVideoCodecH265:
      return 51;
    default:
      RTC_LOG(LS_WARNING) << "No default max QP for codec type " << static_cast<int>(type)
                          << ", using 56";
      return 56;
  }
}

int MaxQp(const vrtc::VideoEncoderConfig& config) {
  // A positive max_qp in the config wins; zero or a negative value falls back to the codec
  // default.
  return config.max_qp > 0 ? config.max_qp : DefaultMaxQp(config.codec_type);
}

int DefaultMaxBitrateKbps(int64_t pixels, bool is_screenshare) {
  // Each threshold is one above a pixel count. For example, 640x480 = 307200 pixels is below
  // 307201 and gets 1200 kbps. Frames of 76800 pixels or fewer get 600 kbps, or 1200 kbps for
  // screenshare.
  if (pixels < 76801) return is_screenshare ? 1200 : 600;
  if (pixels < 307201) return 1200;
  if (pixels < 518401) return 1500;
  if (pixels < 921601) return 2500;
  if (pixels < 2073601) return 4500;
  if (pixels < 3686401) return 8000;
  return 14000;
}

// std::round rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int RoundHalfAway(double value) { return static_cast<int>(std::round(value)); }

// Square frames count as not landscape.
bool IsLandscape(int width, int height) { return width > height; }

// Factors from the application that are whole powers of two keep every layer
// a whole fraction of the normalised size.
bool AllScaleFactorsArePowersOfTwo(const std::vector<vrtc::VideoStream>& layers) {
  for (const vrtc::VideoStream& layer : layers) {
    // Factors below 1 count as 1. A factor of 4.0 passes, 3.0 fails the bit test because 3 & 2 !=
    // 0, and 1.5 fails because it is not whole.
    const double factor = std::max(layer.scale_resolution_down_by, 1.0);
    if (std::round(factor) != factor) return false;
    const int64_t whole = static_cast<int64_t>(factor);
    if ((whole & (whole - 1)) != 0) return false;
  }
  return true;
}

Resolution ScaleDownBy(int width, int height, double factor) {
  if (width <= kMinLayerSize || height <= kMinLayerSize) return {width, height};
  // Example: 320x180 scaled down by 16 gives a height of 11.25, which is below 16. The factor
  // becomes min(180/16, 320/16) = 11.25, so the result is 28x16.
  if (static_cast<int>(std::min(height / factor, width / factor)) < kMinLayerSize) {
    // Keep the smaller side at the smallest size and the aspect ratio.
    factor = std::min(height / static_cast<double>(kMinLayerSize),
                      width / static_cast<double>(kMinLayerSize));
  }
  return {RoundHalfAway(width / factor), RoundHalfAway(height / factor)};
}

int64_t PixelCount(const absl::optional<Resolution>& resolution) {
  // An absent resolution counts as zero pixels.
  return resolution ? static_cast<int64_t>(resolution->width) * resolution->height : 0;
}

}  // namespace

EncoderStreamFactory::EncoderStreamFactory(const vrtc::VideoEncoder::EncoderInfo& encoder_info,
                                           absl::optional<vrtc::VideoSourceRestrictions> restrictions)
    : encoder_info_requested_resolution_alignment_(encoder_info.requested_resolution_alignment),
      restrictions_(std::move(restrictions)) {}

std::vector<vrtc::VideoStream> EncoderStreamFactory::CreateEncoderStreams(
    int width, int height, const vrtc::VideoEncoderConfig& encoder_config) {
  // The config is copied so the repairs below leave the caller's config untouched.
  vrtc::VideoEncoderConfig config = encoder_config;
  // Callers owe at least one stream and one layer per stream; a configuration
  // that breaks this is laid out with what it has rather than read past its
  // layer list.
  if (config.simulcast_layers.empty()) {
    RTC_LOG(LS_WARNING) << "Encoder config without layers, using one default layer";
    config.simulcast_layers.resize(1);
  }
  if (config.number_of_streams == 0 || config.number_of_streams > config.simulcast_layers.size()) {
    RTC_LOG(LS_WARNING) << "Encoder config asks for " << config.number_of_streams
                        << " streams with " << config.simulcast_layers.size()
                        << " layers, using " << config.simulcast_layers.size();
    // Example: zero streams becomes 1; five streams with three layers becomes 3.
    config.number_of_streams =
        config.number_of_streams == 0 ? 1 : config.simulcast_layers.size();
  }

  absl::optional<int64_t> experimental_min_bitrate;
  // When present, the experiment's value replaces the default minimum for the single stream or the
  // lowest simulcast stream.
  if (absl::optional<vrtc::DataRate> rate = vrtc::GetExperimentalMinVideoBitrate(config.codec_type))
    experimental_min_bitrate = rate->bps();

  bool is_simulcast = config.number_of_streams > 1;
  if (config.simulcast_layers[0].carried_option) {
    // An SVC stream with further layers is simulcast only if one of those
    // layers is to be sent.
    is_simulcast = is_simulcast && std::any_of(config.simulcast_layers.begin() + 1,
                                               config.simulcast_layers.end(),
                                               [](const vrtc::VideoStream& l) { return l.active; });
  }

  std::vector<vrtc::VideoStream> streams;
  // Conference-mode screenshare takes the simulcast path even with a single stream.
  if (is_simulcast || vrtc::SimulcastUtility::IsConferenceModeScreenshare(config)) {
    streams = CreateSimulcastOrConferenceModeScreenshareStreams(width, height, config,
                                                                experimental_min_bitrate);
  } else {
    streams = CreateDefaultVideoStreams(width, height, config, experimental_min_bitrate);
  }
  // If the simulcast path produced nothing, the single-stream layout is used, so streams[0] below
  // always exists.
  if (streams.empty()) {
    streams = CreateDefaultVideoStreams(width, height, config, experimental_min_bitrate);
  }
  // Only the first stream takes the config's bitrate priority.
  streams[0].bitrate_priority = config.bitrate_priority;
  return streams;
}

std::vector<vrtc::VideoStream> EncoderStreamFactory::CreateDefaultVideoStreams(
    int width, int height, const vrtc::VideoEncoderConfig& config,
    const absl::optional<int64_t>& experimental_min_bitrate) const {
  const vrtc::VideoStream& layer0 = config.simulcast_layers[0];
  const bool is_screenshare =
      config.content_type == vrtc::VideoEncoderConfig::ContentType::kScreen;

  int max_bitrate_bps;
  bool max_bitrate_set_by_app = false;
  // When both the config and layer 0 set a maximum, the smaller wins; 2000000 and 1500000 give
  // 1500000.
  if (config.max_bitrate_bps > 0) {
    max_bitrate_bps = layer0.max_bitrate_bps > 0
                          ? std::min(config.max_bitrate_bps, layer0.max_bitrate_bps)
                          : config.max_bitrate_bps;
    max_bitrate_set_by_app = true;
  } else if (layer0.max_bitrate_bps > 0) {
    max_bitrate_bps = layer0.max_bitrate_bps;
    max_bitrate_set_by_app = true;
  } else {
    max_bitrate_bps =
        DefaultMaxBitrateKbps(static_cast<int64_t>(width) * height, is_screenshare) * 1000;
  }

  // The experiment's 64-bit value is clamped into the int range.
  int min_bitrate_bps =
      experimental_min_bitrate
          ? static_cast<int>(std::clamp<int64_t>(*experimental_min_bitrate,
                                                 std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max()))
          : kDefaultMinVideoBitrateBps;
  if (layer0.min_bitrate_bps > 0) {
    min_bitrate_bps = layer0.min_bitrate_bps;
    // A maximum set by the application is left alone; only the size-based default is raised to a
    // larger layer minimum.
    if (!max_bitrate_set_by_app) max_bitrate_bps = std::max(min_bitrate_bps, max_bitrate_bps);
  }

  const int max_framerate =
      layer0.max_framerate > 0 ? layer0.max_framerate : kDefaultVideoMaxFramerate;

  Resolution resolution{width, height};
  // scale_down_to takes precedence; a scale_resolution_down_by of 1 or less leaves the frame size
  // unchanged.
  if (layer0.scale_down_to) {
    resolution = GetLayerResolutionFromRequestedResolution(width, height, *layer0.scale_down_to);
  } else if (layer0.scale_resolution_down_by > 1.0) {
    resolution = ScaleDownBy(width, height, layer0.scale_resolution_down_by);
  }

  vrtc::VideoStream layer;
  if (config.codec_type == vrtc::kVideoCodecVP9) {
    // One spatial and one temporal layer are the defaults when the config has no encoder-specific
    // settings.
    vrtc::VideoCodecVP9 vp9{};
    vp9.numberOfTemporalLayers = 1;
    vp9.numberOfSpatialLayers = 1;
    if (config.encoder_specific_settings) {
      config.encoder_specific_settings->FillVideoCodecVp9(&vp9);
    } else {
      RTC_LOG(LS_WARNING) << "VP9 config without codec settings, using 1 spatial and "
                             "1 temporal layer";
    }
    layer.num_temporal_layers = vp9.numberOfTemporalLayers;
    // The largest of the three counts decides how many spatial layers the SVC layout has.
    const size_t num_spatial_layers =
        std::max({config.simulcast_layers.size(), config.spatial_layers.size(),
                  static_cast<size_t>(vp9.numberOfSpatialLayers)});
    // Only a frame with pixels and more than one temporal or spatial layer uses the SVC layout,
    // whose per-layer maximums in kbps are summed.
    if (static_cast<int64_t>(width) * height >= 1 &&
        (vp9.numberOfTemporalLayers > 1 || num_spatial_layers >= 2)) {
      int svc_max_bitrate_kbps = 0;
      for (const vrtc::SpatialLayer& svc_layer :
           vrtc::GetSvcConfig(width, height, num_spatial_layers, vp9.numberOfTemporalLayers,
                              is_screenshare, static_cast<float>(max_framerate))) {
        svc_max_bitrate_kbps += static_cast<int>(svc_layer.maxBitrate);
      }
      const int svc_max_bitrate_bps = svc_max_bitrate_kbps * 1000;
      // The size-based default is replaced by the SVC sum; a per-layer maximum set by the
      // application is kept.
      if (!max_bitrate_set_by_app) {
        max_bitrate_bps = svc_max_bitrate_bps;
      } else if (layer0.max_bitrate_bps <= 0) {
        // Only the stream-wide maximum was set: it caps the SVC layout.
        max_bitrate_bps = std::min(max_bitrate_bps, svc_max_bitrate_bps);
      }
      // However it was capped, the maximum never falls below the minimum.
      max_bitrate_bps = std::max(max_bitrate_bps, min_bitrate_bps);
    }
  }

  // The minimum is clamped to the maximum; a minimum of 30000 with a maximum of 20000 becomes
  // 20000.
  min_bitrate_bps = std::min(min_bitrate_bps, max_bitrate_bps);
  // The target defaults to the maximum and is otherwise capped by it.
  const int target_bitrate_bps = layer0.target_bitrate_bps > 0
                                     ? std::min(layer0.target_bitrate_bps, max_bitrate_bps)
                                     : max_bitrate_bps;
  // A temporal layer count on layer 0 replaces the VP9 value, but only for codec types that
  // support temporal layers.
  if (IsTemporalLayersSupported(config.codec_type) && layer0.num_temporal_layers) {
    layer.num_temporal_layers = layer0.num_temporal_layers;
  }

  layer.width = resolution.width;
  layer.height = resolution.height;
  layer.max_framerate = max_framerate;
  layer.min_bitrate_bps = min_bitrate_bps;
  layer.target_bitrate_bps = target_bitrate_bps;
  layer.max_bitrate_bps = max_bitrate_bps;
  // The scaling fields of layer 0 are copied, although the size above already reflects them.
  layer.scale_resolution_down_by = layer0.scale_resolution_down_by;
  layer.max_qp = MaxQp(config);
  layer.bitrate_priority = config.bitrate_priority;
  layer.carried_option = layer0.carried_option;
  // The stream is active when any configured layer is active, not only layer 0.
  layer.active = std::any_of(config.simulcast_layers.begin(), config.simulcast_layers.end(),
                             [](const vrtc::VideoStream& l) { return l.active; });
  layer.scale_down_to = layer0.scale_down_to;
  return {layer};
}

std::vector<Resolution> EncoderStreamFactory::GetStreamResolutions(
    int width, int height, const vrtc::VideoEncoderConfig& config) const {
  // CreateEncoderStreams has already capped number_of_streams at the number of layers, so
  // layers[i] stays in range here.
  const size_t num_streams = config.number_of_streams;
  const std::vector<vrtc::VideoStream>& layers = config.simulcast_layers;
  if (vrtc::SimulcastUtility::IsConferenceModeScreenshare(config)) {
    // In conference-mode screenshare every stream keeps the full frame size.
    return std::vector<Resolution>(num_streams, Resolution{width, height});
  }

  // required_layers becomes one more than the index of the first active layer, or stays 0 when
  // none is active.
  int required_layers = 0;
  for (size_t i = 0; i < num_streams; ++i) {
    if (layers[i].active) {
      required_layers = static_cast<int>(i) + 1;
      break;
    }
  }

  size_t layer_count = num_streams;
  if (!config.HasScaleDownTo()) {
    // Without scale_down_to requests, LimitSimulcastLayerCount sets the count from the frame size
    // and codec, given required_layers.
    layer_count =
        LimitSimulcastLayerCount(required_layers, num_streams, width, height, config.codec_type);
  } else if (restrictions_ && restrictions_->max_pixels_per_frame) {
    // Layers whose requested size the adaptation cannot currently deliver are
    // left out, as long as the requests ascend; the first layer always stays.
    const int64_t max_pixels = static_cast<int>(*restrictions_->max_pixels_per_frame);
    for (size_t i = 1; i < num_streams; ++i) {
      const int64_t pixels = PixelCount(layers[i].scale_down_to);
      // Requests that do not ascend disable this trimming, and every stream is kept.
      if (pixels < PixelCount(layers[i - 1].scale_down_to)) {
        layer_count = num_streams;
        break;
      }
      if (pixels > max_pixels) {
        // Example: requests of 320x180, 640x360 and 1280x720 with a cap of 300000 pixels. 230400
        // fits, but 921600 does not, so two layers are kept.
        layer_count = i;
        break;
      }
    }
  }

  int normalized_width = width;
  int normalized_height = height;
  if (width >= kMinLayerSize && height >= kMinLayerSize) {
    // An exponent from the experiment takes precedence over both rules below.
    absl::optional<int> exponent = vrtc::NormalizeSimulcastSizeExperiment::GetBase2Exponent();
    if (!exponent) {
      if (config.HasScaleDownBy()) {
        double max_factor = 1.0;
        for (const vrtc::VideoStream& l : layers) {
          max_factor = std::max(max_factor, l.scale_resolution_down_by);
        }
        if (AllScaleFactorsArePowersOfTwo(layers) && max_factor > 1.0) {
          // Example: factors 1, 2 and 4 give a maximum of 4 and an exponent of 2.
          exponent = static_cast<int>(std::log2(max_factor));
        }
      } else {
        // With the default halving layout, three layers give an exponent of 2.
        exponent = static_cast<int>(layer_count) - 1;
      }
    }
    // The range check keeps the shift below well defined.
    if (exponent && *exponent >= 0 && *exponent < 31) {
      const int base = 1 << *exponent;
      if (base <= width && base <= height) {
        // Both sides are rounded down to a multiple of base; 1282x722 with an exponent of 2
        // becomes 1280x720.
        normalized_width = width / base * base;
        normalized_height = height / base * base;
      }
    }
  }

  std::vector<Resolution> resolutions(layer_count);
  const bool has_scale_down_by = config.HasScaleDownBy();
  for (size_t i = 0; i < layer_count; ++i) {
    if (layers[i].scale_down_to) {
      resolutions[i] = GetLayerResolutionFromRequestedResolution(
          normalized_width, normalized_height, *layers[i].scale_down_to);
    } else if (has_scale_down_by) {
      resolutions[i] = ScaleDownBy(normalized_width, normalized_height,
                                   std::max(layers[i].scale_resolution_down_by, 1.0));
    } else {
      // Lowest resolution first: the top layer gets the whole frame.
      const int shift = static_cast<int>(layer_count - 1 - i);
      // Example: three layers from 1280x720 give 320x180, 640x360 and 1280x720.
      resolutions[i] = {normalized_width >> shift, normalized_height >> shift};
    }
  }
  return resolutions;
}

std::vector<vrtc::VideoStream> EncoderStreamFactory::CreateSimulcastOrConferenceModeScreenshareStreams(
    int width, int height, const vrtc::VideoEncoderConfig& config,
    const absl::optional<int64_t>& experimental_min_bitrate) const {
  const bool is_screenshare_with_conference_mode =
      vrtc::SimulcastUtility::IsConferenceModeScreenshare(config);
  const bool temporal_layers_supported = IsTemporalLayersSupported(config.codec_type);

  std::vector<SimulcastResolution> resolutions;
  for (const Resolution& r : GetStreamResolutions(width, height, config)) {
    resolutions.push_back({r.width, r.height});
  }
  std::vector<vrtc::VideoStream> streams =
      GetSimulcastConfig(resolutions, resolutions.size(), is_screenshare_with_conference_mode,
                         temporal_layers_supported, config.codec_type);
  // An empty result is returned as is, and CreateEncoderStreams then falls back to the
  // single-stream layout.
  if (streams.empty()) return streams;

  // This minimum for the lowest stream replaces the one from GetSimulcastConfig; a per-layer
  // minimum can still override it below.
  streams[0].min_bitrate_bps = experimental_min_bitrate
                                   ? static_cast<int>(*experimental_min_bitrate)
                                   : kDefaultMinVideoBitrateBps;

  const std::vector<vrtc::VideoStream>& layers = config.simulcast_layers;
  for (size_t i = 0; i < streams.size() && i < layers.size(); ++i) {
    vrtc::VideoStream& s = streams[i];
    const vrtc::VideoStream& l = layers[i];
    s.active = l.active;
    s.carried_option = l.carried_option;
    s.scale_down_to = l.scale_down_to;
    s.scale_resolution_down_by = l.scale_resolution_down_by;
    // A temporal count of zero, or a codec type without temporal layers, keeps the value from
    // GetSimulcastConfig.
    if (l.num_temporal_layers && *l.num_temporal_layers != 0 && temporal_layers_supported) {
      s.num_temporal_layers = l.num_temporal_layers;
    }
    if (l.max_framerate >= 1) s.max_framerate = l.max_framerate;
    if (l.min_bitrate_bps >= 1) s.min_bitrate_bps = l.min_bitrate_bps;
    if (l.max_bitrate_bps >= 1) s.max_bitrate_bps = l.max_bitrate_bps;
    if (l.target_bitrate_bps >= 1) s.target_bitrate_bps = l.target_bitrate_bps;
    // The multiplication is done in 64 bits so large maximums do not overflow; 2000000 gives
    // 1500000. It uses the maximum after the override above.
    const int three_quarters_of_max = static_cast<int>(static_cast<int64_t>(s.max_bitrate_bps) * 3 / 4);
    // With both limits set, a missing target becomes three quarters of the maximum, and a target
    // below the minimum is raised to the maximum.
    if (l.min_bitrate_bps > 0 && l.max_bitrate_bps > 0) {
      if (l.target_bitrate_bps <= 0) s.target_bitrate_bps = three_quarters_of_max;
      if (s.target_bitrate_bps < s.min_bitrate_bps) s.target_bitrate_bps = s.max_bitrate_bps;
    } else if (l.min_bitrate_bps > 0) {
      // With only a minimum set, the target and maximum are raised to at least that minimum.
      s.target_bitrate_bps = std::max(s.target_bitrate_bps, s.min_bitrate_bps);
      s.max_bitrate_bps = std::max(s.max_bitrate_bps, s.min_bitrate_bps);
    } else if (l.max_bitrate_bps > 0) {
      // With only a maximum set, the minimum is lowered to fit, and a missing target is raised to
      // three quarters of the maximum before being clamped between the two. For example, a maximum
      // of 1000000 raises a target of 500000 to 750000.
      s.min_bitrate_bps = std::min(s.min_bitrate_bps, s.max_bitrate_bps);
      if (l.target_bitrate_bps <= 0) {
        s.target_bitrate_bps = std::max(s.target_bitrate_bps, three_quarters_of_max);
      }
      s.target_bitrate_bps =
          std::max(s.min_bitrate_bps, std::min(s.target_bitrate_bps, s.max_bitrate_bps));
    }
    // A positive per-layer max QP wins over the config-wide value.
    s.max_qp = l.max_qp > 0 ? l.max_qp : MaxQp(config);
  }

  const bool is_screenshare =
      config.content_type == vrtc::VideoEncoderConfig::ContentType::kScreen;
  const size_t top = streams.size() - 1;
  // The top stream is boosted only for non-screenshare content, when the application gave that
  // layer no maximum but did give a stream-wide one.
  if (!is_screenshare && top < layers.size() && layers[top].max_bitrate_bps <= 0 &&
      config.max_bitrate_bps > 0) {
    BoostMaxSimulcastLayer(config.max_bitrate_bps, &streams);
  }

  // The cheapest stream's minimum is what the bandwidth estimate must cover
  // to send anything; when that stream is off, the cheapest one sent keeps it.
  std::vector<size_t> order(streams.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort by maximum bitrate keeps index order among ties.
  std::stable_sort(order.begin(), order.end(), [&streams](size_t a, size_t b) {
    return streams[a].max_bitrate_bps < streams[b].max_bitrate_bps;
  });
  // If the cheapest stream is inactive, its minimum moves to the first active stream in that
  // order.
  if (!streams[order[0]].active) {
    for (size_t index : order) {
      if (streams[index].active) {
        streams[index].min_bitrate_bps = streams[order[0]].min_bitrate_bps;
        break;
      }
    }
  }
  return streams;
}

Resolution EncoderStreamFactory::GetLayerResolutionFromRequestedResolution(
    int width, int height, Resolution requested) const {
  // A frame without pixels skips the orientation and fit steps.
  if (width >= 1 && height >= 1) {
    if (IsLandscape(width, height) != IsLandscape(requested.width, requested.height)) {
      // The request is turned to match the frame's orientation; a 1280x720 request for a 720x1280
      // frame becomes 720x1280.
      std::swap(requested.width, requested.height);
    }
    // The frame is only ever scaled down, to fit both sides of the request. For example, 1920x1080
    // with a 640x480 request uses min(0.333, 0.444) and gives 640x360.
    if (requested.width < width || requested.height < height) {
      const double scale = std::min(requested.width / static_cast<double>(width),
                                    requested.height / static_cast<double>(height));
      width = RoundHalfAway(scale * width);
      height = RoundHalfAway(scale * height);
    }
  }
  VideoAdapter adapter(1);
  // The adapter is asked for exactly this size, with its pixel cap set to the same area.
  adapter.OnOutputFormatRequest(std::make_pair(width, height),
                                static_cast<int>(static_cast<int64_t>(width) * height),
                                absl::nullopt);
  if (restrictions_) {
    rtc::VideoSinkWants wants;
    wants.is_active = true;
    // Without a pixel limit in the restrictions, the cap is the largest int.
    wants.max_pixel_count = restrictions_->max_pixels_per_frame
                                ? static_cast<int>(*restrictions_->max_pixels_per_frame)
                                : std::numeric_limits<int>::max();
    if (restrictions_->target_pixels_per_frame) {
      wants.target_pixel_count = static_cast<int>(*restrictions_->target_pixels_per_frame);
    }
    wants.max_framerate_fps = std::numeric_limits<int>::max();
    // The encoder's resolution alignment is applied to the adapted size.
    wants.resolution_alignment = encoder_info_requested_resolution_alignment_;
    wants.aggregates.emplace();
    adapter.OnSinkWants(wants);
  }
  int cropped_width, cropped_height, out_width = 0, out_height = 0;
  if (!adapter.AdaptFrameResolution(width, height, 0, &cropped_width, &cropped_height, &out_width,
                                    &out_height)) {
    RTC_LOG(LS_ERROR) << "AdaptFrameResolution returned false!";
    // When adaptation fails, a 0x0 size is returned.
    return {0, 0};
  }
  return {out_width, out_height};
}

}  // namespace rtcmedia
