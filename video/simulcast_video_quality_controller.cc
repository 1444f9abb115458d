/*
 * Picks which simulcast stream an encoder should send, and at what frame rate and bitrate, from
 * receiver feedback, the target bitrate and a device performance level. The constructor reads its
 * limits from the global config, parses the performance-level profiles and registers with the
 * performance monitor. Level changes run on the encoder queue and become a maximum layer and fps.
 * VQCOnBitrateUpdated (scenario 1) and OnBitrateUpdatedForNvN (scenario 2) record their choices in
 * bitrate_layers_ and call VQCNeedReconfigEncoder. VQCSetVideoCodec then applies those choices and
 * the profile limits to the codec it is given, and may copy the chosen stream into the fixed
 * active slot. Codec changes are spaced by a minimum reset interval.
 */
#include "video/simulcast_video_quality_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "absl/strings/str_split.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Each value is followed by a comma, e.g. {0,2} gives "0,2,"; an empty list gives "".
std::string LayersText(const std::vector<uint16_t>& layers) {
  std::string text;
  for (uint16_t layer : layers) text += std::to_string(layer) + ",";
  return text;
}

// Same comma-terminated text as the uint16_t overload, used for the kept-layer lists.
std::string LayersText(const std::vector<int>& layers) {
  std::string text;
  for (int layer : layers) text += std::to_string(layer) + ",";
  return text;
}

// An empty optional is shown as -1.
std::string OptionalText(const absl::optional<int>& value) {
  return std::to_string(value.value_or(-1));
}

// Capped at kMaxSimulcastStreams so every loop over simulcastStream stays inside the fixed array.
int StreamCount(const VideoCodec& codec) {
  return std::min<int>(codec.numberOfSimulcastStreams, static_cast<int>(kMaxSimulcastStreams));
}

// "No error check": digits up to the first non-digit, 0 for none, clamped
// to the int range.
int ParseDecimal(absl::string_view text) {
  // strtoll needs a NUL-terminated string, which a string_view does not promise, so the text is
  // copied first.
  const std::string copy(text);
  const long long value = std::strtoll(copy.c_str(), nullptr, 10);
  // Out-of-range values saturate, e.g. "99999999999" becomes INT_MAX instead of wrapping.
  return static_cast<int>(std::max<long long>(std::numeric_limits<int>::min(),
                                              std::min<long long>(value, std::numeric_limits<int>::max())));
}

// llround is unspecified outside the int64_t range, so both ends are clamped before it; inside the
// range 2.5 rounds to 3 and -2.5 to -3.
int64_t RoundHalfAwayFromZero(double value) {
  if (value >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
    return std::numeric_limits<int64_t>::min();
  }
  return std::llround(value);
}

}  // namespace

// Delegates with a default Environment; the other constructor puts in the system clock, the
// monitor instance and the global config wherever a field is null.
SimulcastVideoQualityController::SimulcastVideoQualityController(
    VideoQualityProcessor* processor, const VideoEncoderConfig* config,
    rtc::TaskQueue* encoder_queue)
    : SimulcastVideoQualityController(processor, config, encoder_queue, Environment()) {}

SimulcastVideoQualityController::SimulcastVideoQualityController(
    VideoQualityProcessor* processor, const VideoEncoderConfig* config,
    rtc::TaskQueue* encoder_queue, const Environment& environment)
    : processor_(processor),
      encoder_queue_(encoder_queue),
      clock_(environment.clock != nullptr ? environment.clock : rtc::MonotonicClock::System()),
      perf_monitor_(environment.perf_monitor != nullptr ? environment.perf_monitor
                                                        : rtc::VexoPerfMonitor::GetInstance()),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  // The config is read only during construction and is not kept.
  RTC_CHECK(processor != nullptr && config != nullptr && processor != nullptr)
      << "processor != nullptr && config != nullptr && processor != nullptr";
  const VexoGlobalConfig* global = environment.global_config != nullptr
                                       ? environment.global_config
                                       : VexoGlobalConfig::GetInstance();
  clarity_first_ = global->VqcClarityIsFirst;
  allocate_bitrate_ = global->VqcAllocatBitrate;
  // A mode outside 0..2 leaves bitrate_change_mode_ at its initial value.
  const int mode = static_cast<int>(global->VqcBitrateChangeMode);
  if (mode >= 0 && mode <= 2) bitrate_change_mode_ = mode;
  // How long the second layer is held before dropping to layer 0: 1000 ms in mode 1, 10000 ms in
  // mode 2, otherwise 5000 ms.
  min_layer_hold_ms_ = bitrate_change_mode_ == 1 ? 1000 : bitrate_change_mode_ == 2 ? 10000 : 5000;
  clarity_min_fps_ = static_cast<float>(global->VqcClarityIsFirstMinFps);
  min_reset_codec_interval_ms_ = global->MinVqcResetCodecInterval;
  const size_t streams = config->number_of_streams;
  // With fewer than two streams the controller stays disabled (see IsEnabled) and the stream count
  // is recorded as 0, so SetMinDownGradeLayer always yields floor 0.
  multi_stream_ = streams >= 2;
  configured_stream_count_ = multi_stream_ ? streams : 0;
  // The slot that carries the chosen stream: the last one when VqcEncoderUseMax is set, e.g. index
  // 2 of 3 streams, otherwise 0.
  active_stream_index_ = global->VqcEncoderUseMax ? static_cast<int>(streams) - 1 : 0;
  change_stream_on_multi_stream_active_ = global->VqcChangeStreamOnMulitStreamActive;
  nvn_enabled_ = global->EnableVideoQualityControlNvn;
  // Starting the reset clock now makes the first layer change wait a full
  // MinVqcResetCodecInterval.
  last_reset_time_ms_ = NowMs();
  processor_->VQCNeedReconfigEncoder();

  const std::string profile_text = global->VqcProfileLevelConfig;
  profiles_ = ParseProfiles(profile_text);
  if (!profiles_.empty()) {
    // Remembered so the destructor unregisters only a controller that was added.
    registered_ = true;
    // Tells the current level at once; with no codec yet that ends early.
    perf_monitor_->addProcessor(this);
  } else {
    RTC_LOG(LS_INFO) << "[VQC] [Profile] Config Parse Failed Config:" << profile_text;
  }
}

// The flag is cleared before unregistering, so perf-level tasks already posted to the encoder
// queue do nothing.
SimulcastVideoQualityController::~SimulcastVideoQualityController() {
  alive_->store(false);
  if (registered_) perf_monitor_->removeProcessor(this);
}

// Entries are separated by '|' and each holds three comma fields, level first, e.g.
// "3,720,30|5,540,20" gives rows for levels 3 and 5. Malformed entries are logged and skipped.
// Levels above 9 are dropped, and a repeated level keeps the last entry. Empty text splits into
// one empty piece and yields no profiles.
std::map<int, SimulcastVideoQualityController::VqcProfile>
SimulcastVideoQualityController::ParseProfiles(const std::string& text) {
  std::map<int, VqcProfile> profiles;
  for (absl::string_view piece : absl::StrSplit(text, '|')) {
    const std::vector<absl::string_view> fields = absl::StrSplit(piece, ',');
    if (fields.size() != 3) {
      RTC_LOG(LS_INFO) << "[VQC] [Profile] Config Parse Failed Config:" << piece;
      continue;
    }
    const int level = ParseDecimal(fields[0]);
    if (level > 9) continue;
    // Field 1 is the profile's short side and field 2 its fps, as the log in
    // OnPerfLevelChangedOnQueue prints them.
    profiles[level] = VqcProfile{ParseDecimal(fields[1]), ParseDecimal(fields[2])};
  }
  return profiles;
}

// Lists slower variants of one stream, fastest first, stepping down from its maxFramerate until
// min_fps. Each variant's bitrates are scaled by fps over the base rate. Example: base 30 fps,
// minimum 10: rates 25, 20, 15, 10, and at 25 fps a 1500 kbps target becomes 1250. A base at or
// below the minimum gives an empty table.
std::vector<SimulcastVideoQualityController::ClarityFirstEntry>
SimulcastVideoQualityController::BuildClarityTable(const SimulcastStream& stream, float min_fps) {
  // Below 1 fps a codec's frame interval (1000 / fps) is meaningless.
  const float lowest_fps = std::max(min_fps, 1.0f);
  const float base_fps = stream.maxFramerate;
  // Streams under 20 fps step by 3 fps, faster ones by 5.
  const float step = base_fps < 20 ? 3.0f : 5.0f;
  // Guards the division; with a base of 0 the loop never runs anyway.
  const double divisor = base_fps == 0 ? 1.0 : static_cast<double>(base_fps);
  std::vector<ClarityFirstEntry> table;
  for (float fps = base_fps - step; fps >= lowest_fps; fps -= step) {
    // The bitrates in proportion to the frame rate.
    auto scale = [&](uint32_t kbps) {
      return static_cast<uint32_t>(static_cast<double>(kbps) * fps / divisor);
    };
    table.push_back(ClarityFirstEntry{fps, scale(stream.minBitrate), scale(stream.targetBitrate),
                                      scale(stream.maxBitrate)});
  }
  return table;
}

// Returns per-temporal-layer increments taken from the cumulative fractions. Example: 1000 kbps
// over 3 layers gives cumulative 400, 600, 1000, so the increments are 400, 200, 400. A kbps of 0
// stops after one entry of 0.
std::vector<uint32_t> SimulcastVideoQualityController::SplitTemporalLayers(uint32_t kbps,
                                                                           int layers) {
  static constexpr double kCumulativeFractions[4][4] = {{1.0, 0, 0, 0},
                                                        {0.6, 1.0, 0, 0},
                                                        {0.4, 0.6, 1.0, 0},
                                                        {0.25, 0.4, 0.6, 1.0}};
  // The fraction table has rows for one to four layers.
  const int count = std::min(std::max(layers, 1), 4);
  std::vector<uint32_t> increments;
  uint32_t previous = 0;
  for (int j = 0; j < count; ++j) {
    // Adding 0.5 rounds the cumulative share to the nearest kbps.
    const uint32_t cumulative =
        static_cast<uint32_t>(0.5 + kCumulativeFractions[count - 1][j] * kbps);
    // The min keeps the unsigned subtraction from wrapping if a rounded cumulative value is ever
    // below the previous one.
    increments.push_back(cumulative - std::min(previous, cumulative));
    previous = cumulative;
    // Once the whole rate is covered, later layers get no entry.
    if (cumulative >= kbps) break;
  }
  return increments;
}

bool SimulcastVideoQualityController::IsEnabled() const {
  // Needs a non-zero scenario, NvN enabled when the scenario is 2, at least two configured
  // streams, and feed switched on.
  return scenario_ != 0 && (scenario_ != 2 || nvn_enabled_) && multi_stream_ && feed_;
}

bool SimulcastVideoQualityController::CanResetCodec() const {
  // Spaces codec resets: true only after MinVqcResetCodecInterval ms since the last reset,
  // constructor or SetFeedBackInfo reset.
  return NowMs() - last_reset_time_ms_ >= min_reset_codec_interval_ms_;
}

// Copies stream `from`'s settings into slot `to` so the chosen stream is encoded in that slot,
// then marks only the target active. An index outside the codec's streams makes this a no-op.
void SimulcastVideoQualityController::MoveStream(VideoCodec* codec, int from, int to) {
  const int count = StreamCount(*codec);
  if (from < 0 || to < 0 || from >= count || to >= count) return;
  codec->simulcastStream[to] = codec->simulcastStream[from];
  codec->simulcastStream[from].active = false;
  codec->simulcastStream[to].active = true;
}

bool SimulcastVideoQualityController::VQCSetVideoCodec(VideoCodec* codec) {
  const int count = StreamCount(*codec);
  // Only the stream count, fps and min/max bitrate count as a new input; a change only to other
  // fields, such as size or target bitrate, keeps the old input_codec_ and clarity tables.
  bool input_changed = codec->numberOfSimulcastStreams != input_codec_.numberOfSimulcastStreams;
  for (int i = 0; i < count && !input_changed; ++i) {
    const SimulcastStream& now = codec->simulcastStream[i];
    const SimulcastStream& before = input_codec_.simulcastStream[i];
    input_changed = now.maxFramerate != before.maxFramerate ||
                    now.maxBitrate != before.maxBitrate || now.minBitrate != before.minBitrate;
  }
  if (input_changed) {
    input_codec_ = *codec;
    // One table per stream, in stream order, so VQCOnBitrateUpdated can index the tables by layer.
    if (clarity_first_) {
      clarity_tables_.clear();
      for (int i = 0; i < count; ++i) {
        clarity_tables_.push_back(BuildClarityTable(codec->simulcastStream[i], clarity_min_fps_));
        std::ostringstream text;
        for (const ClarityFirstEntry& entry : clarity_tables_.back()) {
          text << "[" << entry.fps << ", " << entry.min_kbps << "-" << entry.target_kbps << "-"
               << entry.max_kbps << "]";
        }
        RTC_LOG(LS_INFO) << "[VQC] [ClarityFirst] index:" << i << " " << text.str();
      }
    }
  }

  bool changed = false;
  if (IsEnabled()) {
    // The user's wish is the highest stream marked active in the incoming codec, or 0 when none
    // is. Every flag is then cleared and rebuilt from the controller's choices.
    user_want_layer_ = 0;
    for (int i = 0; i < count; ++i) {
      if (codec->simulcastStream[i].active) user_want_layer_ = i;
      codec->simulcastStream[i].active = false;
    }
    int top = user_want_layer_;
    std::vector<int> kept;
    // The last entry of bitrate_layers_ caps the top layer and the earlier ones stay active; e.g.
    // {0,2} with a wish of 1 gives top 1 and kept {0}.
    if (!bitrate_layers_.empty()) {
      top = std::min<int>(top, bitrate_layers_.back());
      kept.assign(bitrate_layers_.begin(), bitrate_layers_.end() - 1);
    }
    // The profile limit caps the top and drops any kept layer above it.
    if (profile_max_layer_) {
      const int profile_layer = *profile_max_layer_;
      top = std::min(top, profile_layer);
      const std::vector<int> kept_before = kept;
      kept.erase(std::remove_if(kept.begin(), kept.end(),
                                [&](int layer) { return layer > profile_layer; }),
                 kept.end());
      // The frame rate is lowered to the profile fps, never raised.
      if (profile_fps_ && profile_layer >= 0 && profile_layer < count &&
          codec->simulcastStream[profile_layer].maxFramerate > *profile_fps_) {
        RTC_LOG(LS_INFO) << "[VQC] [Profile] Layer:" << profile_layer
                         << " Fps:" << codec->simulcastStream[profile_layer].maxFramerate << "->"
                         << *profile_fps_;
        codec->simulcastStream[profile_layer].maxFramerate = static_cast<float>(*profile_fps_);
      }
      RTC_LOG(LS_INFO) << "[VQC] [Profile] profile allow max layer:" << profile_layer
                       << " active layers:" << LayersText(kept_before) << "->" << LayersText(kept);
    }
    // The top may already be in the list; setting active twice is harmless.
    kept.push_back(top);
    for (int layer : kept) {
      // A remembered layer the codec no longer has is ignored.
      if (layer >= 0 && layer < count) codec->simulcastStream[layer].active = true;
    }
    // Example: top 0 with active slot 2 copies stream 0's settings into slot 2, which becomes the
    // only one of the two marked active.
    if ((scenario_ == 1 || change_stream_on_multi_stream_active_) && top != active_stream_index_) {
      MoveStream(codec, top, active_stream_index_);
    }
    RTC_LOG(LS_INFO) << "[VQC] VQCSetVideoCodec: " << top << "->" << active_stream_index_
                     << " UserWantLayer:" << user_want_layer_
                     << " Bitrate Layers:" << LayersText(bitrate_layers_)
                     << " ActiveLayers:" << LayersText(kept);
    changed = true;
  } else if (profile_max_layer_ && profile_fps_) {
    const int profile_layer = *profile_max_layer_;
    int active_on_entry = 0;
    // Counted before any change; a single active stream on entry is moved into the active slot
    // below.
    for (int i = 0; i < count; ++i) active_on_entry += codec->simulcastStream[i].active ? 1 : 0;
    for (int i = profile_layer + 1; i < count; ++i) codec->simulcastStream[i].active = false;
    int highest = -1;
    // The highest stream still active at or under the profile cap.
    for (int i = std::min(profile_layer, count - 1); i >= 0; --i) {
      if (codec->simulcastStream[i].active) {
        highest = i;
        break;
      }
    }
    // When nothing is left active, the profile layer is switched on so something is still sent.
    if (highest == -1) {
      if (profile_layer >= 0 && profile_layer < count) {
        codec->simulcastStream[profile_layer].active = true;
      }
      highest = profile_layer;
    }
    // The fps cap applies only when the profile layer itself is the top active stream.
    if (highest == profile_layer && profile_layer >= 0 && profile_layer < count &&
        codec->simulcastStream[profile_layer].maxFramerate > *profile_fps_) {
      codec->simulcastStream[profile_layer].maxFramerate = static_cast<float>(*profile_fps_);
    }
    if ((active_on_entry == 1 || change_stream_on_multi_stream_active_) &&
        highest != active_stream_index_) {
      MoveStream(codec, highest, active_stream_index_);
    }
    changed = true;
  }
  // Kept whether or not the codec was changed; OnBitrateUpdatedForNvN reads its active flags.
  output_codec_ = *codec;
  return changed;
}

// Smooths the target bitrate in bps. The first sample after a reset, when the stored value is 0,
// passes straight through. Mode 1 jumps to targets more than 1 Mbps away or more than 1 s after
// the last update; otherwise it rises by 1/8 and falls by 1/3 of the gap. Example: 800 kbps
// smoothed and a 1200 kbps target give 850 kbps.
int64_t SimulcastVideoQualityController::SmoothBitrate(int64_t target_bps) {
  const double target = static_cast<double>(target_bps);
  const double smoothed = static_cast<double>(smoothed_bitrate_bps_);
  const int64_t now_ms = NowMs();
  int64_t result;
  if (smoothed_bitrate_bps_ == 0) {
    result = target_bps;
  } else if (bitrate_change_mode_ == 1) {
    const double difference = std::fabs(smoothed - target);
    if (difference > 1000000.0 || now_ms - last_bitrate_update_ms_ > 1000) {
      result = target_bps;
    } else {
      result = RoundHalfAwayFromZero(smoothed <= target ? (7 * smoothed + target) / 8
                                                        : (2 * smoothed + target) / 3);
    }
  } else {
    // Slow to rise, quicker to fall; mode 2 falls more gently.
    const double fall = bitrate_change_mode_ == 2 ? (7 * smoothed + target) / 8
                                                  : (3 * smoothed + target) / 4;
    // Other modes rise by 1/16 of the gap. Example mode 0 fall: 1000 kbps smoothed and a 600 kbps
    // target give (3000+600)/4 = 900 kbps.
    result = RoundHalfAwayFromZero(smoothed <= target ? (15 * smoothed + target) / 16 : fall);
  }
  smoothed_bitrate_bps_ = result;
  last_bitrate_update_ms_ = now_ms;
  return result;
}

// Scenario 1 only. Chooses one layer and an optional slower frame rate from the smoothed bitrate.
// It asks for a reconfiguration when the layer changes and rewrites the allocation for the active
// slot. It returns allocate_bitrate_ once a layer is in force, else false.
bool SimulcastVideoQualityController::VQCOnBitrateUpdated(DataRate target_bitrate,
                                                          VideoBitrateAllocation* allocation) {
  if (scenario_ != 1) {
    RTC_LOG(LS_ERROR) << "VQCOnBitrateUpdated only support scenario 1 but " << scenario_;
    return false;
  }
  const int count = StreamCount(input_codec_);
  // A user wish of -1 means SetFeedBackInfo reset it and VQCSetVideoCodec has not run with the
  // controller enabled since.
  if (!IsEnabled() || user_want_layer_ == -1 || count == 0) return false;

  // The ceiling is the smallest of the user's wish, the receivers' maximum, the profile limit and
  // the last stream.
  int upper = user_want_layer_;
  if (feedback_max_layer_ != -1 && feedback_max_layer_ < upper) upper = feedback_max_layer_;
  if (profile_max_layer_ && *profile_max_layer_ < upper) {
    RTC_LOG(LS_INFO) << "[VQC] [Profile] Profile Allow Max Layer:" << *profile_max_layer_
                     << "  User Want Layer:" << upper;
    upper = *profile_max_layer_;
  }
  upper = std::min(upper, count - 1);

  // An infinite target counts as 0 bps.
  const int64_t target_bps = target_bitrate.IsFinite() ? target_bitrate.bps() : 0;
  const int64_t smoothed = SmoothBitrate(target_bps);
  const int64_t now_ms = NowMs();

  int fps_index = fps_index_;
  int layer = upper;
  // Walks down from the ceiling to the first layer whose minBitrate (kbps) the smoothed bps meets,
  // never below min_downgrade_layer_. Example: mins 150, 500, 1200 kbps and 700 kbps smoothed stop
  // at layer 1 with full fps (index -1).
  while (layer > min_downgrade_layer_) {
    if (smoothed >= static_cast<int64_t>(input_codec_.simulcastStream[layer].minBitrate) * 1000) {
      fps_index = -1;
      break;
    }
    if (clarity_first_) {
      // Slower before smaller: the fastest variant the bitrate affords, the
      // slowest when none does.
      const std::vector<ClarityFirstEntry>* table =
          static_cast<size_t>(layer) < clarity_tables_.size() ? &clarity_tables_[layer] : nullptr;
      if (table == nullptr || table->empty()) {
        fps_index = -1;
      } else {
        fps_index = static_cast<int>(table->size()) - 1;
        for (size_t j = 0; j < table->size(); ++j) {
          // Example: targets 1000, 800, 600 kbps and 700 kbps smoothed pick index 2, the 600 kbps
          // variant.
          if (static_cast<int64_t>((*table)[j].target_kbps) * 1000 <= smoothed) {
            fps_index = static_cast<int>(j);
            break;
          }
        }
      }
      break;
    }
    --layer;
  }
  if (upper <= min_downgrade_layer_) layer = upper;

  // Hold the second layer a while before falling to the lowest, unless the
  // receivers want no more than it.
  if (layer == 0 && feedback_max_layer_ != 0) {
    if (bitrate_enter_min_layer_ms_ == -1) {
      bitrate_enter_min_layer_ms_ = now_ms;
      layer = 1;
    } else if (now_ms - bitrate_enter_min_layer_ms_ < min_layer_hold_ms_) {
      layer = 1;
    }
    // A one-stream codec still resolves to layer 0.
    layer = std::min(layer, count - 1);
  } else {
    // Leaving layer 0, or receivers asking for only layer 0, restarts the hold next time.
    bitrate_enter_min_layer_ms_ = -1;
  }

  const std::vector<uint16_t> new_layers = {static_cast<uint16_t>(layer)};
  auto log_decision = [&](const std::string& from, const std::string& to) {
    RTC_LOG(LS_INFO) << "[VQC] VQCOnBitrateUpdated: " << from << "->" << to << " " << fps_index_
                     << "->" << fps_index << " Allocat:" << (target_bps + 500) / 1000
                     << " Smooth:" << (smoothed + 500) / 1000
                     << " Index:" << input_codec_.simulcastStream[layer].minBitrate
                     << " bitrate_enter_min_layer:" << bitrate_enter_min_layer_ms_;
  };
  // When the interval has not passed, bitrate_layers_ stays unchanged, so the same change is tried
  // again on later updates.
  if (new_layers != bitrate_layers_ && CanResetCodec()) {
    last_reset_time_ms_ = now_ms;
    log_decision(LayersText(bitrate_layers_), LayersText(new_layers));
    current_layer_ = layer;
    bitrate_layers_ = new_layers;
    processor_->VQCNeedReconfigEncoder();
  }
  // No layer applied yet (the first change waits for the reset interval):
  // the encoder's own allocator decides.
  if (current_layer_ < 0 || current_layer_ >= count) return false;

  // Index -1 restores the layer's full maxFramerate. The rate is passed truncated, e.g. 22.5
  // becomes 22.
  if (fps_index != fps_index_) {
    const SimulcastStream& stream = input_codec_.simulcastStream[current_layer_];
    float rate = stream.maxFramerate;
    // The index may have been chosen for a layer whose change is still
    // waiting: never read past this layer's table.
    if (fps_index >= 0 && static_cast<size_t>(current_layer_) < clarity_tables_.size() &&
        static_cast<size_t>(fps_index) < clarity_tables_[current_layer_].size()) {
      rate = clarity_tables_[current_layer_][fps_index].fps;
    }
    processor_->VQCSetCodecInputRate(current_layer_, static_cast<int>(rate));
    fps_index_ = fps_index;
  }

  if (allocate_bitrate_ && active_stream_index_ >= 0 &&
      active_stream_index_ < static_cast<int>(kMaxSimulcastStreams)) {
    const SimulcastStream& stream = input_codec_.simulcastStream[current_layer_];
    const int64_t min_bps = static_cast<int64_t>(stream.minBitrate) * 1000;
    const int64_t max_bps = static_cast<int64_t>(stream.maxBitrate) * 1000;
    // The smoothed rate is clamped into the layer's range, e.g. 2000 kbps against a 500-1500 kbps
    // stream gives 1500 kbps. It is written to temporal layer 0 of the active slot, where
    // MoveStream put the chosen stream.
    const int64_t layer_bps = smoothed > max_bps ? max_bps : std::max(smoothed, min_bps);
    allocation->SetBitrate(active_stream_index_, 0,
                           static_cast<uint32_t>(std::min<int64_t>(
                               std::max<int64_t>(layer_bps, 0), std::numeric_limits<uint32_t>::max())));
    const uint32_t allocated_bps = allocation->GetBitrate(active_stream_index_, 0);
    // Below 1 kbps the single total on temporal layer 0 is left as is.
    if (allocated_bps >= 1000) {
      const uint32_t kbps = allocated_bps / 1000;
      int temporal_layers;
      if (input_codec_.codecType == kVideoCodecVP8 && input_codec_.numberOfSimulcastStreams == 0) {
        temporal_layers = input_codec_.VP8()->numberOfTemporalLayers;
      } else {
        temporal_layers = input_codec_.simulcastStream[active_stream_index_].numberOfTemporalLayers;
      }
      const std::vector<uint32_t> increments = SplitTemporalLayers(kbps, temporal_layers);
      for (size_t j = 0; j < increments.size(); ++j) {
        // Zero increments are skipped, so temporal layer 0 then keeps the total written above.
        if (increments[j] != 0) allocation->SetBitrate(active_stream_index_, j, increments[j] * 1000);
      }
    }
  }
  // Logged on every call, including calls where nothing changed.
  log_decision(std::to_string(current_layer_), std::to_string(layer));
  return allocate_bitrate_;
}

// Scenario 2 only. The streams the allocator funds, meaning a non-zero temporal-0 bitrate, become
// bitrate_layers_. VQCSetVideoCodec then keeps those streams active. A new funded set is recorded,
// after the reset interval, with a reconfiguration, and this update's allocation is left
// untouched.
void SimulcastVideoQualityController::OnBitrateUpdatedForNvN(VideoBitrateAllocation* allocation) {
  if (scenario_ != 2 || !IsEnabled()) return;
  std::ostringstream text;
  std::vector<uint16_t> funded;
  std::map<int, std::array<uint32_t, 4>> funded_inactive;
  const int count = StreamCount(input_codec_);
  for (int s = 0; s < count; ++s) {
    const uint32_t bps = allocation->GetBitrate(s, 0);
    const bool active = output_codec_.simulcastStream[s].active;
    text << "index:" << s << " bitrate:" << bps << " codec:" << (active ? "active" : "inactive");
    if (bps == 0) continue;
    funded.push_back(static_cast<uint16_t>(s));
    // A funded stream that the last codec left inactive has its four temporal bitrates saved.
    if (!active) {
      funded_inactive[s] = {allocation->GetBitrate(s, 0), allocation->GetBitrate(s, 1),
                            allocation->GetBitrate(s, 2), allocation->GetBitrate(s, 3)};
    }
  }
  if (funded != bitrate_layers_) {
    if (CanResetCodec()) {
      last_reset_time_ms_ = NowMs();
      RTC_LOG(LS_INFO) << "[VQC] OnBitrateUpdatedForNvN: " << LayersText(bitrate_layers_) << "->"
                       << LayersText(funded);
      bitrate_layers_ = funded;
      processor_->VQCNeedReconfigEncoder();
    }
    return;
  }
  // Only one such stream is moved; with two or more, none are.
  if (funded_inactive.size() == 1 && active_stream_index_ >= 0 &&
      active_stream_index_ < static_cast<int>(kMaxSimulcastStreams)) {
    // The funded stream is encoded in the active slot: its bitrates go there.
    RTC_LOG(LS_INFO) << "[VQC] OnBitrateUpdatedForNvN:" << text.str()
                     << " active_stream_index_:" << active_stream_index_;
    const std::array<uint32_t, 4>& rates = funded_inactive.begin()->second;
    for (size_t t = 0; t < rates.size(); ++t) {
      allocation->SetBitrate(active_stream_index_, t, rates[t]);
    }
  }
}

// Stores the receivers' requested spatial and temporal layers; the maximum is the largest spatial
// index, e.g. {0,2,1} gives 2. An empty list is ignored. Returns true only when something differs
// from what is stored.
bool SimulcastVideoQualityController::VQCSetFeedBackLayer(
    const std::vector<uint16_t>& spatial_layers, const std::vector<uint16_t>& temporal_layers) {
  if (spatial_layers.empty()) return false;
  const int max_layer = *std::max_element(spatial_layers.begin(), spatial_layers.end());
  if (max_layer == feedback_max_layer_ && spatial_layers == feedback_spatial_layers_ &&
      temporal_layers == feedback_temporal_layers_) {
    return false;
  }
  RTC_LOG(LS_INFO) << "[VQC] VQCSetFeedBackLayer MaxLayer:" << feedback_max_layer_ << "->"
                   << max_layer << " SLayer:" << LayersText(feedback_spatial_layers_) << "->"
                   << LayersText(spatial_layers)
                   << " TLayer:" << LayersText(feedback_temporal_layers_) << "->"
                   << LayersText(temporal_layers);
  feedback_max_layer_ = max_layer;
  feedback_spatial_layers_ = spatial_layers;
  feedback_temporal_layers_ = temporal_layers;
  return true;
}

// Layers and the minimum layer are always applied, but bitrate state resets only when the
// controller turns on or off: a scenario going to or from 0, or feed flipping. A switch between
// scenarios 1 and 2 alone does not reset it.
void SimulcastVideoQualityController::SetFeedBackInfo(int scenario, bool feed,
                                                      const std::vector<uint16_t>& spatial_layers,
                                                      const std::vector<uint16_t>& temporal_layers,
                                                      int min_layer) {
  bool significant = scenario != scenario_ && (scenario_ == 0 || scenario == 0);
  scenario_ = scenario;
  if (feed != feed_) {
    feed_ = feed;
    significant = true;
  }
  VQCSetFeedBackLayer(spatial_layers, temporal_layers);
  SetMinDownGradeLayer(min_layer);
  if (!significant) return;
  RTC_LOG(LS_INFO) << "[VQC] SetFeedBackInfo:scenario:" << scenario << " feed:" << feed
                   << " S:" << spatial_layers.size() << " T:" << temporal_layers.size()
                   << " MinLayer:" << min_layer;
  // A new kind of call: start the bitrate logic over.
  smoothed_bitrate_bps_ = 0;
  bitrate_enter_min_layer_ms_ = -1;
  // With the wish at -1, VQCOnBitrateUpdated returns false until VQCSetVideoCodec runs with the
  // controller enabled.
  user_want_layer_ = -1;
  current_layer_ = -1;
  last_reset_time_ms_ = NowMs();
  processor_->VQCNeedReconfigEncoder();
}

// The layer is counted from the top stream: for 0 <= layer < streams-1 the floor is
// streams-layer-1, else 0. With 3 streams, 0 gives floor 2, 1 gives 1, and 2 or -1 give 0.
void SimulcastVideoQualityController::SetMinDownGradeLayer(int layer) {
  if (layer == requested_min_layer_) return;
  const int streams = static_cast<int>(configured_stream_count_);
  const int lowest = layer >= 0 && layer < streams - 1 ? streams - layer - 1 : 0;
  RTC_LOG(LS_INFO) << "[VQC] SetMinDownGradeLayer:" << requested_min_layer_ << "->" << layer
                   << " MinLayer:" << lowest;
  min_downgrade_layer_ = lowest;
  // The raw request is kept so a repeated value is skipped.
  requested_min_layer_ = layer;
}

void SimulcastVideoQualityController::VQCNotifyRoomUserChange(int64_t count) {
  RTC_LOG(LS_INFO) << "[VQC] VQCNotifyRoomUserChange: " << room_user_count_ << "->" << count;
  room_user_count_ = count;
}

// Can be called off the encoder queue; the work is moved onto it so profile state is touched only
// there.
void SimulcastVideoQualityController::onPerfLevelChanged(Level level) {
  if (!encoder_queue_->IsCurrent()) {
    // The controller may be gone by the time the task runs: it is
    // destroyed on the queue, and clears the flag then.
    encoder_queue_->PostTask([this, alive = alive_, level] {
      if (alive->load()) OnPerfLevelChangedOnQueue(level);
    });
    return;
  }
  OnPerfLevelChangedOnQueue(level);
}

void SimulcastVideoQualityController::OnPerfLevelChangedOnQueue(Level level) {
  // A level already applied is skipped; failures below leave profile_level_ unset, so the same
  // level is tried again.
  if (profiles_.empty() || (profile_level_ && *profile_level_ == level)) return;
  const int count = StreamCount(input_codec_);
  if (count == 0) {
    RTC_LOG(LS_ERROR) << "[VQC] [Profile] Can`t find SetDefaultCodec:"
                      << profile_short_side_.value_or(0);
    return;
  }
  // Uses the row with the greatest level not above the given one; e.g. rows 3 and 5 with level 4
  // use row 3. A level below every row clears the limits.
  auto row = profiles_.upper_bound(level);
  if (row == profiles_.begin()) {
    std::ostringstream text;
    for (const auto& entry : profiles_) {
      text << entry.first << "," << entry.second.short_side << "," << entry.second.fps << "|";
    }
    UpdateProfile(absl::nullopt, absl::nullopt, absl::nullopt);
    RTC_LOG(LS_ERROR) << "[VQC] [Profile] Can`t find Profile:" << level
                      << " Config Set:" << text.str();
    return;
  }
  --row;
  const VqcProfile& profile = row->second;
  int max_layer = -1;
  // Picks the highest stream whose shorter side fits the profile, e.g. short sides 360, 720, 1080
  // against 720 pick layer 1.
  for (int i = count - 1; i >= 0; --i) {
    const SimulcastStream& stream = input_codec_.simulcastStream[i];
    if (std::min(stream.width, stream.height) <= profile.short_side) {
      max_layer = i;
      break;
    }
  }
  if (max_layer >= 0) {
    // 10 is logged as "no previous level", above every level the parser keeps.
    const int old_level = profile_level_.value_or(10);
    UpdateProfile(profile.fps, profile.short_side, max_layer);
    RTC_LOG(LS_INFO) << "[VQC] [Profile] Profile:" << old_level << "->" << level << " "
                     << profile.short_side << " " << profile.fps << " "
                     << OptionalText(profile_max_layer_);
    profile_level_ = level;
    // Restarts the reset interval, so a bitrate-driven layer change waits after a profile change.
    last_reset_time_ms_ = NowMs();
  } else {
    UpdateProfile(absl::nullopt, absl::nullopt, absl::nullopt);
    RTC_LOG(LS_ERROR) << "[VQC] [Profile] Can`t find Math Profile:"
                      << profile_short_side_.value_or(0);
  }
}

// The three limits are set together, all present or all cleared, and a reconfiguration is
// requested only when any of them differs.
void SimulcastVideoQualityController::UpdateProfile(absl::optional<int> fps,
                                                    absl::optional<int> short_side,
                                                    absl::optional<int> max_layer) {
  const bool changed =
      fps != profile_fps_ || short_side != profile_short_side_ || max_layer != profile_max_layer_;
  profile_fps_ = fps;
  profile_short_side_ = short_side;
  profile_max_layer_ = max_layer;
  if (changed) processor_->VQCNeedReconfigEncoder();
}

}  // namespace vrtc
