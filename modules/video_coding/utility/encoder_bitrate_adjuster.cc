#include "modules/video_coding/utility/encoder_bitrate_adjuster.h"

#include <algorithm>
#include <string>

#include "api/transport/field_trial_based_config.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video/video_codec_constants.h"
#include "rtc_base/experiments/rate_control_settings.h"

namespace vrtc {
namespace {

bool TrialDisabled(const VrtcKeyValueConfig& field_trials, const char* name) {
  return field_trials.Lookup(name).rfind("Disabled", 0) == 0;
}

bool UseNewfangledHeadroomAdjustment(const VrtcKeyValueConfig* field_trials) {
  if (field_trials != nullptr) {
    return !TrialDisabled(*field_trials, EncoderBitrateAdjuster::kNewfangledHeadroomTrial);
  }
  return !TrialDisabled(FieldTrialBasedConfig(), EncoderBitrateAdjuster::kNewfangledHeadroomTrial);
}

}  // namespace

constexpr size_t EncoderBitrateAdjuster::kMaxSpatialLayers;
constexpr size_t EncoderBitrateAdjuster::kMaxTemporalLayers;
constexpr char EncoderBitrateAdjuster::kNewfangledHeadroomTrial[];

EncoderBitrateAdjuster::EncoderBitrateAdjuster(const VideoCodec& codec_settings, Clock* clock,
                                               const VrtcKeyValueConfig* field_trials)
    : use_headroom_(
          RateControlSettings::ParseFromKeyValueConfig(field_trials).BitrateAdjusterCanUseNetworkHeadroom()),
      use_newfangled_headroom_adjustment_(UseNewfangledHeadroomAdjustment(field_trials)),
      clock_(clock) {
  // The counts come from the codec settings' producer; the loops stay within
  // the arrays whatever they say.
  if (codec_settings.codecType == kVideoCodecVP9) {
    const size_t layers = std::min<size_t>(codec_settings.VP9().numberOfSpatialLayers,
                                           std::min(kMaxSpatialLayers, vrtc::kMaxSpatialLayers));
    for (size_t i = 0; i < layers; ++i) {
      const SpatialLayer& layer = codec_settings.spatialLayers[i];
      if (layer.active) {
        min_bitrates_bps_[i] = std::max(codec_settings.minBitrate * 1000u, layer.minBitrate * 1000u);
      }
    }
  } else {
    const size_t streams = std::min<size_t>(codec_settings.numberOfSimulcastStreams, kMaxSimulcastStreams);
    for (size_t i = 0; i < streams; ++i) {
      const SimulcastStream& stream = codec_settings.simulcastStream[i];
      if (stream.active) {
        min_bitrates_bps_[i] = std::max(codec_settings.minBitrate * 1000u, stream.minBitrate * 1000u);
      }
    }
  }
}

EncoderBitrateAdjuster::~EncoderBitrateAdjuster() = default;

}  // namespace vrtc
