/*
 * Drives VP8 temporal layering for one stream by walking a fixed, repeating pattern of buffer
 * flags and decode target indications, chosen by layer count and field trials. NextFrameConfig
 * advances the pattern position, drops references to buffers not refreshed earlier in the current
 * cycle, orders the remaining references by freshness and records a pending frame under its RTP
 * timestamp. A later OnEncodeDone or OnFrameDropped resolves that entry. The refresh ages in
 * frames_since_buffer_refresh_ tie these calls together: each configured frame after the first
 * ages every buffer, and a completed, unexpired frame resets the ages of the buffers it updated.
 * Rates given to OnRatesUpdated wait until the next UpdateConfiguration turns them into one
 * encoder layer configuration.
 */
#include "modules/video_coding/codecs/vp8/default_temporal_layers.h"

#include <algorithm>
#include <utility>

#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

using Buffer = Vp8FrameConfig::Buffer;
using BufferRef = Vp8FrameConfig::Vp8BufferReference;
using DependencyInfo = DefaultTemporalLayers::DependencyInfo;

constexpr Vp8FrameConfig::BufferFlags kNone = Vp8FrameConfig::kNone;
constexpr Vp8FrameConfig::BufferFlags kReference = Vp8FrameConfig::kReference;
constexpr Vp8FrameConfig::BufferFlags kUpdate = Vp8FrameConfig::kUpdate;
constexpr Vp8FrameConfig::BufferFlags kReferenceAndUpdate = Vp8FrameConfig::kReferenceAndUpdate;
constexpr Vp8FrameConfig::FreezeEntropy kFreezeEntropy = Vp8FrameConfig::kFreezeEntropy;

constexpr BufferRef kAllBuffers[] = {BufferRef::kLast, BufferRef::kGolden, BufferRef::kAltref};

// Counts below 1 become 1, but nothing caps the top, so a count above four reaches the RTC_CHECK
// in TemporalIds and TemporalPattern.
size_t ClampedLayers(int requested) { return static_cast<size_t>(std::max(1, requested)); }

// Layer id of each position in one period. NextFrameConfig indexes this modulo its size, so with 3
// layers the 8-entry pattern maps positions 4 to 7 back onto ids 0, 2, 1, 2.
std::vector<unsigned int> TemporalIds(size_t num_layers) {
  switch (num_layers) {
    case 1:
      return {0};
    case 2:
      return {0, 1};
    case 3:
      return {0, 2, 1, 2};
    case 4:
      return {0, 3, 2, 3, 1, 3, 2, 3};
    default:
      RTC_CHECK(false) << "VP8 temporal layers: " << num_layers << " layers";
      return {0};
  }
}

// Each entry gives one indication character per decode target, then the flags for last, golden and
// altref in that order, plus entropy freezing where set. Pattern sizes are 1; 4 or 8; 4 or 8; and
// 16. All of them divide 256, which NextFrameConfig relies on to reach position 0 from its 255
// sentinel.
std::vector<DependencyInfo> TemporalPattern(size_t num_layers) {
  switch (num_layers) {
    case 1:
      return {{"S", {kReferenceAndUpdate, kNone, kNone}}};
    case 2:
      // The short two-layer pattern is the default; only explicitly disabling the trial selects
      // the eight-entry pattern.
      if (!IsFieldTrialDisabled("VRTC-UseShortVP8TL2Pattern")) {
        return {{"SS", {kReferenceAndUpdate, kNone, kNone}},
                {"-S", {kReference, kUpdate, kNone}},
                {"SR", {kReferenceAndUpdate, kNone, kNone}},
                {"-D", {kReference, kReference, kNone, kFreezeEntropy}}};
      }
      return {{"SS", {kReferenceAndUpdate, kNone, kNone}},
              {"-S", {kReference, kUpdate, kNone}},
              {"SR", {kReferenceAndUpdate, kNone, kNone}},
              {"-R", {kReference, kReferenceAndUpdate, kNone}},
              {"SR", {kReferenceAndUpdate, kNone, kNone}},
              {"-R", {kReference, kReferenceAndUpdate, kNone}},
              {"SR", {kReferenceAndUpdate, kNone, kNone}},
              {"-D", {kReference, kReference, kNone, kFreezeEntropy}}};
    case 3:
      // Unlike the two-layer case, the short three-layer pattern needs the trial to be explicitly
      // enabled. Because it also updates altref, it leaves kf_buffers_ empty.
      if (IsFieldTrialEnabled("VRTC-UseShortVP8TL3Pattern")) {
        return {{"SSS", {kReferenceAndUpdate, kNone, kNone}},
                {"--S", {kReference, kNone, kUpdate}},
                {"-DR", {kReference, kUpdate, kNone}},
                {"--D", {kReference, kReference, kReference, kFreezeEntropy}}};
      }
      return {{"SSS", {kReferenceAndUpdate, kNone, kNone}},
              {"--D", {kReference, kNone, kNone, kFreezeEntropy}},
              {"-SS", {kReference, kUpdate, kNone}},
              {"--D", {kReference, kReference, kNone, kFreezeEntropy}},
              {"SRR", {kReferenceAndUpdate, kNone, kNone}},
              {"--D", {kReference, kReference, kNone, kFreezeEntropy}},
              {"-DS", {kReference, kReferenceAndUpdate, kNone}},
              {"--D", {kReference, kReference, kNone, kFreezeEntropy}}};
    case 4:
      return {{"----", {kReferenceAndUpdate, kNone, kNone}},
              {"----", {kReference, kNone, kNone, kFreezeEntropy}},
              {"----", {kReference, kNone, kUpdate}},
              {"----", {kReference, kNone, kReference, kFreezeEntropy}},
              {"----", {kReference, kUpdate, kNone}},
              {"----", {kReference, kReference, kReference, kFreezeEntropy}},
              {"----", {kReference, kReference, kReferenceAndUpdate}},
              {"----", {kReference, kReference, kReference, kFreezeEntropy}},
              {"----", {kReferenceAndUpdate, kNone, kNone}},
              {"----", {kReference, kReference, kReference, kFreezeEntropy}},
              {"----", {kReference, kReference, kReferenceAndUpdate}},
              {"----", {kReference, kReference, kReference, kFreezeEntropy}},
              {"----", {kReference, kReferenceAndUpdate, kNone}},
              {"----", {kReference, kReference, kReference, kFreezeEntropy}},
              {"----", {kReference, kReference, kReferenceAndUpdate}},
              {"----", {kReference, kReference, kReference, kFreezeEntropy}}};
    default:
      RTC_CHECK(false) << "VP8 temporal layers: " << num_layers << " layers";
      return {};
  }
}

// Reads one buffer's flags from a config; any other reference value yields kNone.
Vp8FrameConfig::BufferFlags FlagsOf(const Vp8FrameConfig& config, BufferRef ref) {
  switch (ref) {
    case BufferRef::kLast:
      return config.last_buffer_flags;
    case BufferRef::kGolden:
      return config.golden_buffer_flags;
    case BufferRef::kAltref:
      return config.arf_buffer_flags;
    default:
      return kNone;
  }
}

// Builds one template of the dependency structure: its layer id, one indication per decode target,
// and the frame distances to the frames it depends on.
FrameDependencyTemplate Template(int temporal_id, absl::string_view indications,
                                 std::initializer_list<int> frame_diffs) {
  FrameDependencyTemplate t;
  t.temporal_id = temporal_id;
  t.decode_target_indications = ParseDecodeTargetIndications(indications);
  t.frame_diffs.assign(frame_diffs.begin(), frame_diffs.end());
  return t;
}

}  // namespace

DefaultTemporalLayers::DependencyInfo::DependencyInfo(absl::string_view indication_pattern,
                                                      const Vp8FrameConfig& frame_config)
    : decode_target_indications(ParseDecodeTargetIndications(indication_pattern)),
      frame_config(frame_config) {}

// kf_buffers_ starts with all three buffers and loses each one that any pattern entry updates, so
// whatever remains is written only by key frames. With the default three-layer pattern, last and
// golden are updated and only altref remains. The four-layer pattern updates all three buffers and
// leaves the set empty.
DefaultTemporalLayers::DefaultTemporalLayers(int number_of_temporal_layers)
    : num_layers_(ClampedLayers(number_of_temporal_layers)),
      temporal_ids_(TemporalIds(num_layers_)),
      temporal_pattern_(TemporalPattern(num_layers_)) {
  kf_buffers_ = {kAllBuffers, kAllBuffers + 3};
  for (const DependencyInfo& info : temporal_pattern_) {
    if (info.frame_config.Updates(Buffer::kLast)) kf_buffers_.erase(BufferRef::kLast);
    if (info.frame_config.Updates(Buffer::kGolden)) kf_buffers_.erase(BufferRef::kGolden);
    if (info.frame_config.Updates(Buffer::kAltref)) kf_buffers_.erase(BufferRef::kAltref);
  }
  // Every buffer gets an age entry, so later lookups find one. The first frame does not age them,
  // so they are still zero when its key frame report arrives.
  for (BufferRef ref : kAllBuffers) frames_since_buffer_refresh_[ref] = 0;
}

DefaultTemporalLayers::~DefaultTemporalLayers() = default;

// QP limits are not used; the pattern does not depend on them.
void DefaultTemporalLayers::SetQpLimits(size_t, int, int) {}

// There is a single stream, so every stream_index argument is ignored.
size_t DefaultTemporalLayers::StreamCount() const { return 1; }

// Encoder drops are tolerated because OnFrameDropped only forgets the pending frame, and the
// missed refresh then shows up in the buffer ages.
bool DefaultTemporalLayers::SupportsEncoderFrameDropping(size_t) const { return true; }

// Makes each layer's rate include all lower layers. Rates past num_layers_ are cut and missing
// ones count as 0. For 3 layers, {250000, 100000} becomes {250000, 100000, 0} and then {250000,
// 350000, 350000}.
void DefaultTemporalLayers::OnRatesUpdated(size_t, const std::vector<uint32_t>& bitrates_bps, int) {
  std::vector<uint32_t> cumulative = bitrates_bps;
  cumulative.resize(num_layers_, 0);
  for (size_t i = 1; i < num_layers_; ++i) cumulative[i] += cumulative[i - 1];
  new_bitrates_bps_ = std::move(cumulative);
}

// Returns an empty config unless rates arrived since the last call.
Vp8EncoderConfig DefaultTemporalLayers::UpdateConfiguration(size_t) {
  Vp8EncoderConfig config;
  if (!new_bitrates_bps_) return config;
  Vp8EncoderConfig::TemporalLayerConfig layers;
  layers.ts_number_layers = static_cast<uint32_t>(num_layers_);
  for (size_t i = 0; i < num_layers_; ++i) {
    // Converts bits per second to kilobits, truncating: 350000 gives 350.
    layers.ts_target_bitrate[i] = (*new_bitrates_bps_)[i] / 1000;
    // Layer i runs at 1/2^(n-1-i) of the full frame rate, so with 3 layers the decimators are 4,
    // 2, 1.
    layers.ts_rate_decimator[i] = 1u << (num_layers_ - 1 - i);
  }
  // This is one period of layer ids, not the full pattern: 4 for three layers, although that
  // pattern has 8 entries.
  layers.ts_periodicity = static_cast<uint32_t>(temporal_ids_.size());
  std::copy(temporal_ids_.begin(), temporal_ids_.end(), layers.ts_layer_id);
  config.temporal_layer_config = layers;
  // Clearing the pending rates makes the next call return an empty config.
  new_bitrates_bps_.reset();
  return config;
}

// An upper-layer frame counts as a sync frame only when it reads last and nothing that a receiver
// skipping upper layers could lack. Base-layer frames are never marked.
bool DefaultTemporalLayers::IsSyncFrame(const Vp8FrameConfig& config) const {
  if (config.packetizer_temporal_idx == 0) return false;
  if (!config.References(Buffer::kLast)) return false;
  // Golden or altref may be read only while they hold nothing but the last
  // key frame, which every receiver has.
  if (config.References(Buffer::kGolden) && !kf_buffers_.count(BufferRef::kGolden)) return false;
  if (config.References(Buffer::kAltref) && !kf_buffers_.count(BufferRef::kAltref)) return false;
  return true;
}

void DefaultTemporalLayers::ValidateReferences(Vp8FrameConfig::BufferFlags* flags,
                                               BufferRef ref) const {
  // Only golden and altref are passed here. Buffers in kf_buffers_ hold the key frame, so they
  // keep their reference.
  if (!(*flags & kReference) || kf_buffers_.count(ref)) return;
  // A buffer not refreshed within this cycle (its refreshing frame may have
  // been dropped) holds a frame a layer-dropping receiver may lack.
  auto it = frames_since_buffer_refresh_.find(ref);
  // An age below pattern_idx_ means the last counted refresh came from an earlier position of the
  // current cycle. A buffer refreshed at position 2 has age 0 at position 3, while one refreshed
  // in the previous cycle is at least as old as the position. Only the reference bit is cleared;
  // an update bit stays.
  if (it == frames_since_buffer_refresh_.end() || it->second >= pattern_idx_) {
    *flags = static_cast<Vp8FrameConfig::BufferFlags>(*flags & ~kReference);
  }
}

// Orders the still-referenced buffers from most to least recently refreshed, breaking ties by enum
// order. For example, after a dropped golden refresh with three layers, last and golden both have
// age 2 at position 3, and last comes first.
void DefaultTemporalLayers::UpdateSearchOrder(Vp8FrameConfig* config) {
  std::vector<std::pair<BufferRef, size_t>> eligible;
  for (BufferRef ref : kAllBuffers) {
    if (FlagsOf(*config, ref) & kReference) {
      // Every buffer already has an entry, so operator[] inserts nothing here.
      eligible.emplace_back(ref, frames_since_buffer_refresh_[ref]);
    }
  }
  std::sort(eligible.begin(), eligible.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return static_cast<uint8_t>(a.first) < static_cast<uint8_t>(b.first);
  });
  // With a single eligible buffer only first_reference is set, and second_reference keeps the
  // value from the pattern entry.
  if (!eligible.empty()) config->first_reference = eligible[0].first;
  if (eligible.size() > 1) config->second_reference = eligible[1].first;
}

Vp8FrameConfig DefaultTemporalLayers::NextFrameConfig(size_t, uint32_t rtp_timestamp) {
  // 255 marks a controller that has configured nothing yet. After the first call the position
  // stays below the pattern size, and key frames reset it to 0, so this is true only once.
  const bool first_frame = pattern_idx_ == 255;
  // 256 modulo any pattern size is 0, so the first frame lands on position 0.
  pattern_idx_ = static_cast<uint8_t>((int{pattern_idx_} + 1) % temporal_pattern_.size());
  // This is a copy, so the per-frame edits below leave the stored pattern unchanged.
  DependencyInfo dependency_info = temporal_pattern_[pattern_idx_];
  Vp8FrameConfig& config = dependency_info.frame_config;
  config.encoder_layer_id = config.packetizer_temporal_idx =
      temporal_ids_[pattern_idx_ % temporal_ids_.size()];

  // Entering position 0 starts a new cycle, and reports still outstanding from the old cycle must
  // not count as refreshes. This runs before the new frame is recorded, so the frame that opens
  // the cycle is not marked.
  if (pattern_idx_ == 0) {
    for (auto& pending : pending_frames_) pending.second.expired = true;
  }

  if (first_frame) {
    // The first frame is forced to update all three buffers on layer 0 and ages nothing, so every
    // age stays 0.
    config = Vp8FrameConfig(kUpdate, kUpdate, kUpdate);
    config.encoder_layer_id = config.packetizer_temporal_idx = 0;
  } else {
    // These checks run before the ages advance, so they see the ages left by the previous frame.
    ValidateReferences(&config.golden_buffer_flags, BufferRef::kGolden);
    ValidateReferences(&config.arf_buffer_flags, BufferRef::kAltref);
    UpdateSearchOrder(&config);
    config.layer_sync = IsSyncFrame(config);
    // Aging happens when a frame is configured; a later unexpired report resets the ages of the
    // buffers that frame updated.
    for (auto& count : frames_since_buffer_refresh_) ++count.second;
  }

  PendingFrame pending;
  for (BufferRef ref : kAllBuffers) {
    // ORs each updated buffer's enum value into the mask that OnEncodeDone uses to reset ages.
    if (FlagsOf(config, ref) & kUpdate) pending.updated_buffer_mask |= static_cast<uint8_t>(ref);
  }
  pending.dependency_info = dependency_info;
  // A repeated timestamp replaces the earlier pending frame.
  pending_frames_[rtp_timestamp] = pending;
  return config;
}

void DefaultTemporalLayers::OnEncodeDone(size_t stream_index, uint32_t rtp_timestamp,
                                         size_t size_bytes, bool is_keyframe, int,
                                         CodecSpecificInfo* info) {
  // A zero-byte result is handled as a drop, so its updates never count as refreshes.
  if (size_bytes == 0) {
    RTC_LOG(LS_WARNING) << "Empty frame; treating as dropped.";
    OnFrameDropped(stream_index, rtp_timestamp);
    return;
  }
  auto pending_it = pending_frames_.find(rtp_timestamp);
  // A report for an unconfigured timestamp leaves info and all state untouched.
  if (pending_it == pending_frames_.end()) {
    RTC_LOG(LS_WARNING) << "VP8 temporal layers: encoded frame " << rtp_timestamp
                        << " was never configured; ignored";
    return;
  }
  PendingFrame& frame = pending_it->second;
  const Vp8FrameConfig& config = frame.dependency_info.frame_config;
  CodecSpecificInfoVP8& vp8 = info->codecSpecific.VP8;

  // With one layer, no temporal index (255) and no sync flag are signalled, even on key frames,
  // and neither the position nor any age is reset here.
  if (num_layers_ == 1) {
    vp8.temporalIdx = 255;
    vp8.layerSync = false;
  } else if (is_keyframe) {
    // A key frame restarts the cycle wherever it falls, so the next NextFrameConfig takes position
    // 1.
    pattern_idx_ = 0;
    vp8.temporalIdx = 0;
    vp8.layerSync = true;
    // Key-frame-only buffers are reset at once, even when this frame is expired. The other buffers
    // join the mask and are reset below only if it is not expired.
    for (BufferRef ref : kAllBuffers) {
      if (kf_buffers_.count(ref)) {
        frames_since_buffer_refresh_[ref] = 0;
      } else {
        frame.updated_buffer_mask |= static_cast<uint8_t>(ref);
      }
    }
  } else {
    vp8.temporalIdx = static_cast<uint8_t>(config.packetizer_temporal_idx);
    vp8.layerSync = config.layer_sync;
  }

  vp8.useExplicitDependencies = true;
  vp8.referencedBuffersCount = 0;
  vp8.updatedBuffersCount = 0;
  GenericFrameInfoRecord& generic = info->generic_frame_info.emplace();
  for (int i = 0; i < static_cast<int>(Buffer::kCount); ++i) {
    // Key frames reference nothing and update every buffer, whatever the configured flags say.
    const bool referenced = !is_keyframe && config.References(static_cast<Buffer>(i));
    const bool updated = is_keyframe || config.Updates(static_cast<Buffer>(i));
    if (referenced) vp8.referencedBuffers[vp8.referencedBuffersCount++] = i;
    if (updated) vp8.updatedBuffers[vp8.updatedBuffersCount++] = i;
    // Buffers that are neither read nor written are left out of the generic info.
    if (referenced || updated) generic.encoder_buffers.emplace_back(i, referenced, updated);
  }

  if (is_keyframe) {
    // Only key frames carry the template structure, and they use the indications of position 0 and
    // layer 0.
    info->template_structure = GetTemplateStructure(static_cast<int>(num_layers_));
    generic.decode_target_indications = temporal_pattern_[0].decode_target_indications;
    generic.temporal_id = 0;
  } else {
    generic.decode_target_indications = frame.dependency_info.decode_target_indications;
    generic.temporal_id = config.packetizer_temporal_idx;
  }

  // An expired frame was configured in an earlier cycle, so its updates are not counted as
  // refreshes.
  if (!frame.expired) {
    for (BufferRef ref : kAllBuffers) {
      if (frame.updated_buffer_mask & static_cast<uint8_t>(ref)) {
        frames_since_buffer_refresh_[ref] = 0;
      }
    }
  }
  pending_frames_.erase(pending_it);
}

void DefaultTemporalLayers::OnFrameDropped(size_t, uint32_t rtp_timestamp) {
  // Ages keep growing after a drop, so a dropped refresh makes ValidateReferences clear later
  // references to that buffer.
  if (pending_frames_.erase(rtp_timestamp) == 0) {
    RTC_LOG(LS_WARNING) << "VP8 temporal layers: dropped frame " << rtp_timestamp
                        << " was never configured; ignored";
  }
}

// Loss rate, RTT and loss notifications are ignored; the pattern reacts only to key frames, drops
// and late reports.
void DefaultTemporalLayers::OnPacketLossRateUpdate(float) {}

void DefaultTemporalLayers::OnRttUpdate(int64_t) {}

void DefaultTemporalLayers::OnLossNotification(const VideoEncoder::LossNotification&) {}

// Builds one decode target per layer, with templates that list the frame distances each layer
// depends on. An unsupported count fails the RTC_CHECK.
FrameDependencyStructure DefaultTemporalLayers::GetTemplateStructure(int num_layers) {
  FrameDependencyStructure structure;
  structure.num_decode_targets = num_layers;
  switch (num_layers) {
    case 1:
      structure.templates = {Template(0, "S", {}), Template(0, "S", {1})};
      break;
    case 2:
      structure.templates = {Template(0, "SS", {}), Template(0, "SS", {2}), Template(0, "SR", {2}),
                             Template(1, "-S", {1}), Template(1, "-D", {1, 2})};
      break;
    case 3:
      structure.templates = {Template(0, "SSS", {}),     Template(0, "SSS", {4}),
                             Template(0, "SRR", {4}),    Template(1, "-SR", {2}),
                             Template(1, "-DR", {2, 4}), Template(2, "--D", {1}),
                             Template(2, "--D", {1, 3})};
      break;
    case 4:
      structure.templates = {Template(0, "SSSS", {}),  Template(0, "SSSS", {8}),
                             Template(1, "-SRR", {4}), Template(1, "-SRR", {4, 8}),
                             Template(2, "--SR", {2}), Template(2, "--SR", {2, 4}),
                             Template(3, "---D", {1}), Template(3, "---D", {1, 3})};
      break;
    default:
      RTC_CHECK(false) << "VP8 temporal layers: " << num_layers << " layers";
  }
  return structure;
}

}  // namespace vrtc
