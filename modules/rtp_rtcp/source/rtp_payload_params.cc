/*
 * Builds the RTP video header for each encoded frame: a codec-specific part copied from the
 * encoder's info, timing deltas measured from capture time, and picture id and tl0 counters kept
 * in state_ from one call to the next. When the generic-descriptor field trial is on, it also
 * fills a generic frame descriptor. That descriptor's dependencies come from tables of earlier
 * shared frame ids, kept either per temporal layer or per VP8 buffer. GetRtpVideoHeader runs the
 * helpers in a fixed order: the codec-specific copy, then SetCodecSpecific, then SetGeneric. The
 * tables only know frames passed in earlier calls.
 */
#include "modules/rtp_rtcp/source/rtp_payload_params.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/xorshift_random.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Marks an H.264 frame with no temporal layer. It is compared with the encoder's temporal_idx and
// stored in frame_marking.temporal_id.
constexpr uint8_t kNoTemporalIndex = 0xFF;
// Fills empty table slots. A slot holding it is checked for before it is listed as a dependency.
constexpr int64_t kNoFrameId = -1;
// Largest delta that fits the uint16_t timing fields. For example, a delta of 70000 ms is sent as
// 65535.
constexpr int64_t kMaxTimingDeltaMs = 0xFFFF;

// Sets rtp->codec and emplaces the matching video_type_header alternative. That alternative is
// what SetCodecSpecific and Vp8ToGeneric read later.
void PopulateRtpWithCodecSpecifics(const CodecSpecificInfo& info,
                                   const absl::optional<int>& spatial_index,
                                   RTPVideoHeader* rtp) {
  rtp->codec = info.codecType;
  // A missing spatial index becomes simulcast index 0.
  const uint8_t layer_index = static_cast<uint8_t>(spatial_index.value_or(0));
  // On the number: type 3 is no enumerator but has a case of its own.
  switch (static_cast<int>(info.codecType)) {
    case kVideoCodecVP8: {
      auto& vp8 = rtp->video_type_header.emplace<RTPVideoHeaderVP8>();
      vp8.InitRTPVideoHeaderVP8();
      vp8.nonReference = info.codecSpecific.VP8.nonReference;
      vp8.temporalIdx = info.codecSpecific.VP8.temporalIdx;
      vp8.layerSync = info.codecSpecific.VP8.layerSync;
      vp8.keyIdx = info.codecSpecific.VP8.keyIdx;
      rtp->simulcastIdx = layer_index;
      return;
    }
    case kVideoCodecVP9: {
      const CodecSpecificInfoVP9& in = info.codecSpecific.VP9;
      auto& vp9 = rtp->video_type_header.emplace<RTPVideoHeaderVP9>();
      vp9.InitRTPVideoHeaderVP9();
      vp9.inter_pic_predicted = in.inter_pic_predicted;
      vp9.flexible_mode = in.flexible_mode;
      vp9.ss_data_available = in.ss_data_available;
      vp9.non_ref_for_inter_layer_pred = in.non_ref_for_inter_layer_pred;
      vp9.temporal_idx = in.temporal_idx;
      vp9.temporal_up_switch = in.temporal_up_switch;
      vp9.inter_layer_predicted = in.inter_layer_predicted;
      vp9.gof_idx = in.gof_idx;
      vp9.num_spatial_layers = in.num_spatial_layers;
      // Stays kNoSpatialIdx unless the picture has more than one spatial layer and an index is
      // given. SetCodecSpecific tests this value.
      vp9.spatial_idx = in.num_spatial_layers > 1 && spatial_index
                            ? static_cast<uint8_t>(*spatial_index)
                            : kNoSpatialIdx;
      if (in.ss_data_available) {
        vp9.spatial_layer_resolution_present = in.spatial_layer_resolution_present;
        if (in.spatial_layer_resolution_present) {
          // Clamped so the width and height arrays are not overrun when the encoder reports more
          // layers than they hold.
          const size_t layers =
              std::min<size_t>(in.num_spatial_layers, kMaxVp9NumberOfSpatialLayers);
          for (size_t i = 0; i < layers; ++i) {
            vp9.width[i] = in.width[i];
            vp9.height[i] = in.height[i];
          }
        }
        vp9.gof.CopyGofInfoVP9(in.gof);
      }
      // The copy loop uses the clamped count, so pid_diff never takes more than kMaxVp9RefPics
      // entries.
      vp9.num_ref_pics = std::min<uint8_t>(in.num_ref_pics, kMaxVp9RefPics);
      for (size_t i = 0; i < vp9.num_ref_pics; ++i) vp9.pid_diff[i] = in.p_diff[i];
      vp9.end_of_picture = in.end_of_picture;
      return;
    }
    // No type-specific part is emplaced and simulcastIdx is not written; codec keeps the value set
    // above.
    case 3:
      return;
    case kVideoCodecH264: {
      auto& h264 = rtp->video_type_header.emplace<RTPVideoHeaderH264>();
      h264.packetization_mode = info.codecSpecific.H264.packetization_mode;
      rtp->simulcastIdx = layer_index;
      // Set to the sentinel first, so SetCodecSpecific sees no temporal layer unless the encoder
      // gives one. The other marking fields are written only in that case.
      rtp->frame_marking.temporal_id = kNoTemporalIndex;
      if (info.codecSpecific.H264.temporal_idx != kNoTemporalIndex) {
        rtp->frame_marking.temporal_id = info.codecSpecific.H264.temporal_idx;
        rtp->frame_marking.layer_id = layer_index;
        rtp->frame_marking.independent_frame = info.codecSpecific.H264.idr_frame;
        rtp->frame_marking.base_layer_sync = info.codecSpecific.H264.base_layer_sync;
      }
      RTC_LOG(LS_SENSITIVE) << "temporal_id: "
                            << static_cast<int>(info.codecSpecific.H264.temporal_idx);
      return;
    }
    case kVideoCodecH265: {
      auto& h265 = rtp->video_type_header.emplace<RTPVideoHeaderH265>();
      // The encoder reports the mode in the H.264 type; the values are the
      // same.
      h265.packetization_mode =
          info.codecSpecific.H265.packetization_mode == H264PacketizationMode::SingleNalUnit
              ? H265PacketizationMode::SingleNalUnit
              : H265PacketizationMode::NonInterleaved;
      return;
    }
    default:
      // Generic, multiplex and numbers below them the system does not
      // know travel in the generic format; higher numbers keep their type
      // and nothing else.
      if (static_cast<int>(info.codecType) <= kVideoCodecMultiplex) {
        rtp->codec = kVideoCodecGeneric;
        rtp->simulcastIdx = layer_index;
      }
      return;
  }
}

// For invalid or untriggered timing only the flags are written, as kInvalid. Otherwise the two
// encode deltas are filled and the later-stage deltas are zeroed.
void SetVideoTiming(const EncodedImage& image, VideoSendTiming* timing) {
  if (image.timing_.flags == VideoTimingFlags::kInvalid ||
      image.timing_.flags == VideoTimingFlags::kNotTriggered) {
    timing->flags = VideoTimingFlags::kInvalid;
    return;
  }
  // Clamps to 0..kMaxTimingDeltaMs. With capture at 1000 ms: 995 gives 0, 1020 gives 20, and 80000
  // gives 65535.
  auto delta = [&](int64_t time_ms) {
    return static_cast<uint16_t>(
        std::min(std::max<int64_t>(time_ms - image.capture_time_ms_, 0), kMaxTimingDeltaMs));
  };
  timing->encode_start_delta_ms = delta(image.timing_.encode_start_ms);
  timing->encode_finish_delta_ms = delta(image.timing_.encode_finish_ms);
  timing->packetization_finish_delta_ms = 0;
  timing->pacer_exit_delta_ms = 0;
  timing->network_timestamp_delta_ms = 0;
  timing->network2_timestamp_delta_ms = 0;
  timing->flags = image.timing_.flags;
}

}  // namespace

// A given state resumes the counters; without one they start at random values.
RtpPayloadParams::RtpPayloadParams(uint32_t ssrc, const RtpPayloadState* state)
    : ssrc_(ssrc),
      generic_picture_id_experiment_(IsFieldTrialEnabled("VRTC-GenericPictureId")),
      generic_descriptor_experiment_(IsFieldTrialEnabled("VRTC-GenericDescriptor")) {
  // Empty tables make the first frames list no dependencies.
  for (auto& spatial_layer : last_shared_frame_id_) spatial_layer.fill(kNoFrameId);
  buffer_id_to_frame_id_.fill(kNoFrameId);
  if (state) {
    state_ = *state;
  } else {
    // Random starts, so a restarted sender does not repeat the numbers a
    // receiver has just seen.
    XorShiftRandom random(static_cast<uint64_t>(rtc::MonotonicMicros()));
    // Masks keep picture_id to 15 bits, the range SetCodecSpecific wraps in, and tl0_pic_idx to 8
    // bits.
    state_.picture_id = static_cast<int16_t>(random.NextOutput() & 0x7FFF);
    state_.tl0_pic_idx = static_cast<uint8_t>(random.NextOutput() & 0xFF);
  }
}

RtpPayloadParams::~RtpPayloadParams() = default;

// shared_frame_id is used only when the generic descriptor is built. With a null
// codec_specific_info no codec-specific part is copied, but the picture id still advances.
RTPVideoHeader RtpPayloadParams::GetRtpVideoHeader(const EncodedImage& image,
                                                   const CodecSpecificInfo* codec_specific_info,
                                                   int64_t shared_frame_id) {
  RTPVideoHeader rtp_video_header;
  if (codec_specific_info) {
    PopulateRtpWithCodecSpecifics(*codec_specific_info, image.SpatialIndex(), &rtp_video_header);
  }
  rtp_video_header.frame_type = image._frameType;
  rtp_video_header.rotation = image.rotation_;
  rtp_video_header.content_type = image.content_type_;
  rtp_video_header.playout_delay = image.playout_delay_;
  rtp_video_header.width = static_cast<uint16_t>(image._encodedWidth);
  rtp_video_header.height = static_cast<uint16_t>(image._encodedHeight);
  rtp_video_header.color_space = image.ColorSpaceInfo();
  SetVideoTiming(image, &rtp_video_header.video_timing);

  const bool is_keyframe = image._frameType == VideoFrameType::kVideoFrameKey;
  // Only VP9 has pictures of several layer frames, which share the id.
  const bool first_frame_in_picture =
      codec_specific_info && codec_specific_info->codecType == kVideoCodecVP9
          ? codec_specific_info->codecSpecific.VP9.first_frame_in_picture
          : true;
  // Must run before SetGeneric, which reads the VP8 alternative and simulcastIdx set earlier. A
  // generic descriptor set by SetCodecSpecific is replaced when SetGeneric emplaces its own.
  SetCodecSpecific(&rtp_video_header, first_frame_in_picture);
  if (generic_descriptor_experiment_) {
    SetGeneric(codec_specific_info, shared_frame_id, is_keyframe, &rtp_video_header);
  }
  return rtp_video_header;
}

// Advances the shared picture id once per picture and the tl0 index on base-layer frames, then
// copies both into the header. For example, picture id 32767 wraps to 0.
void RtpPayloadParams::SetCodecSpecific(RTPVideoHeader* rtp_video_header,
                                        bool first_frame_in_picture) {
  if (first_frame_in_picture) {
    state_.picture_id = static_cast<int16_t>((state_.picture_id + 1) & 0x7FFF);
  }
  if (auto* vp8 = absl::get_if<RTPVideoHeaderVP8>(&rtp_video_header->video_type_header)) {
    vp8->pictureId = state_.picture_id;
    if (vp8->temporalIdx != kNoTemporalIdx) {
      // The base-layer frame takes the new value and higher layers repeat it. With tl0 at 7, a TL0
      // frame carries 8 and the TL1 frame after it also carries 8.
      if (vp8->temporalIdx == 0) ++state_.tl0_pic_idx;
      vp8->tl0PicIdx = state_.tl0_pic_idx;
    }
  }
  if (auto* vp9 = absl::get_if<RTPVideoHeaderVP9>(&rtp_video_header->video_type_header)) {
    vp9->picture_id = state_.picture_id;
    // Only layered VP9 frames carry tl0_pic_idx. The index advances only on a picture's first
    // frame, so all spatial layers of one picture share it.
    if (vp9->temporal_idx != kNoTemporalIdx || vp9->spatial_idx != kNoSpatialIdx) {
      if (first_frame_in_picture &&
          (vp9->temporal_idx == 0 || vp9->temporal_idx == kNoTemporalIdx)) {
        ++state_.tl0_pic_idx;
      }
      vp9->tl0_pic_idx = state_.tl0_pic_idx;
    }
  }
  if (rtp_video_header->codec == kVideoCodecH264) {
    FrameMarking& marking = rtp_video_header->frame_marking;
    // A sentinel temporal_id leaves tl0_pic_idx unwritten; temporal_id 0 advances the counter
    // before it is copied.
    if (marking.temporal_id == 0) ++state_.tl0_pic_idx;
    if (marking.temporal_id != kNoTemporalIndex) marking.tl0_pic_idx = state_.tl0_pic_idx;
  }
  // The frame id here is the 15-bit picture id. It is overwritten when the descriptor trial also
  // runs GenericToGeneric.
  if (generic_picture_id_experiment_ && rtp_video_header->codec == kVideoCodecGeneric) {
    rtp_video_header->generic.emplace();
    rtp_video_header->generic->frame_id = state_.picture_id;
  }
}

// VP8 and H.264 frames without codec info get no descriptor, and their tables stay unchanged.
void RtpPayloadParams::SetGeneric(const CodecSpecificInfo* codec_specific_info, int64_t frame_id,
                                  bool is_keyframe, RTPVideoHeader* rtp_video_header) {
  switch (rtp_video_header->codec) {
    case kVideoCodecGeneric:
      GenericToGeneric(frame_id, is_keyframe, rtp_video_header);
      return;
    case kVideoCodecVP8:
      if (codec_specific_info) {
        Vp8ToGeneric(codec_specific_info->codecSpecific.VP8, frame_id, is_keyframe,
                     rtp_video_header);
      }
      return;
    case kVideoCodecH264:
      if (codec_specific_info) {
        H264ToGeneric(codec_specific_info->codecSpecific.H264, frame_id, is_keyframe,
                      rtp_video_header);
      }
      return;
    default:
      // VP9, H.265 and the rest carry no descriptor.
      return;
  }
}

// Builds a single chain in which each delta frame depends on the one before it. For key 10, then
// 11, then 12: 10 lists nothing, 11 lists [10] and 12 lists [11].
void RtpPayloadParams::GenericToGeneric(int64_t shared_frame_id, bool is_keyframe,
                                        RTPVideoHeader* rtp_video_header) {
  RTPVideoHeader::GenericDescriptorInfo& generic = rtp_video_header->generic.emplace();
  generic.frame_id = shared_frame_id;
  if (is_keyframe) {
    // Clears the whole row, although only slot 0 is used here.
    last_shared_frame_id_[0].fill(kNoFrameId);
  } else if (last_shared_frame_id_[0][0] != kNoFrameId) {
    // A delta frame with no frame before it (the stream started without a
    // key frame) has nothing to name.
    generic.dependencies.push_back(last_shared_frame_id_[0][0]);
  }
  last_shared_frame_id_[0][0] = shared_frame_id;
}

void RtpPayloadParams::Vp8ToGeneric(const CodecSpecificInfoVP8& vp8_info,
                                    int64_t shared_frame_id, bool is_keyframe,
                                    RTPVideoHeader* rtp_video_header) {
  // absl::get needs the VP8 alternative, which PopulateRtpWithCodecSpecifics emplaced when it set
  // codec to VP8.
  const auto& vp8_header = absl::get<RTPVideoHeaderVP8>(rtp_video_header->video_type_header);
  const int temporal = vp8_header.temporalIdx == kNoTemporalIdx ? 0 : vp8_header.temporalIdx;
  // No descriptor is added and the tables are not touched.
  if (temporal >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING)
        << "Temporal and/or spatial index is too high to be used with generic frame descriptor.";
    return;
  }
  RTPVideoHeader::GenericDescriptorInfo& generic = rtp_video_header->generic.emplace();
  generic.frame_id = shared_frame_id;
  generic.spatial_index = 0;
  generic.temporal_index = temporal;

  const bool explicit_dependencies = vp8_info.useExplicitDependencies;
  // vp8_explicit_dependencies_used_ is empty before the first VP8 frame, so no clearing happens
  // then.
  if (vp8_explicit_dependencies_used_ && *vp8_explicit_dependencies_used_ != explicit_dependencies) {
    // The other scheme's table says nothing about the frames to come.
    for (auto& spatial_layer : last_shared_frame_id_) spatial_layer.fill(kNoFrameId);
    buffer_id_to_frame_id_.fill(kNoFrameId);
  }
  vp8_explicit_dependencies_used_ = explicit_dependencies;
  if (explicit_dependencies) {
    SetDependenciesVp8Explicit(vp8_info, shared_frame_id, is_keyframe, &generic);
  } else {
    SetDependenciesByTemporalLayer(shared_frame_id, is_keyframe, temporal, vp8_header.layerSync,
                                   &generic);
  }
}

void RtpPayloadParams::H264ToGeneric(const CodecSpecificInfoH264& h264_info,
                                     int64_t shared_frame_id, bool is_keyframe,
                                     RTPVideoHeader* rtp_video_header) {
  const int temporal =
      h264_info.temporal_idx == kNoTemporalIndex ? 0 : h264_info.temporal_idx;
  if (temporal >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING)
        << "Temporal and/or spatial index is too high to be used with generic frame descriptor.";
    return;
  }
  RTPVideoHeader::GenericDescriptorInfo& generic = rtp_video_header->generic.emplace();
  generic.frame_id = shared_frame_id;
  generic.spatial_index = rtp_video_header->simulcastIdx;
  generic.temporal_index = temporal;
  SetDependenciesByTemporalLayer(shared_frame_id, is_keyframe, temporal,
                                 h264_info.base_layer_sync, &generic);
}

// Uses row 0 of last_shared_frame_id_, indexed by temporal layer. Key 100 at TL0 lists nothing.
// Then 101 at TL1 lists [100], 102 at TL0 lists [100], and 103 at TL1 lists [102, 101].
void RtpPayloadParams::SetDependenciesByTemporalLayer(
    int64_t shared_frame_id, bool is_keyframe, int temporal, bool layer_sync,
    RTPVideoHeader::GenericDescriptorInfo* generic) {
  std::array<int64_t, kMaxTemporalLayers>& last_by_layer = last_shared_frame_id_[0];
  // On a key frame the cleared table makes the frame list nothing, even with layer_sync.
  if (is_keyframe) last_by_layer.fill(kNoFrameId);
  if (layer_sync) {
    // A switch-up point refers to the base layer only, and frames of higher
    // layers older than that base frame may no longer be referenced.
    const int64_t tl0_frame_id = last_by_layer[0];
    for (int i = 1; i < kMaxTemporalLayers; ++i) {
      // With layer_sync, in the example above 103 lists only [102], and slot 1 (101, older than
      // 102) is cleared before 103 takes it.
      if (last_by_layer[i] < tl0_frame_id) last_by_layer[i] = kNoFrameId;
    }
    if (tl0_frame_id != kNoFrameId) generic->dependencies.push_back(tl0_frame_id);
  } else {
    for (int i = 0; i <= temporal; ++i) {
      if (last_by_layer[i] != kNoFrameId) generic->dependencies.push_back(last_by_layer[i]);
    }
  }
  // Recorded after the dependencies are read, so a frame never lists itself.
  last_by_layer[temporal] = shared_frame_id;
}

// buffer_id_to_frame_id_ maps each VP8 buffer to the last frame written into it. A key frame fills
// every buffer and lists nothing.
void RtpPayloadParams::SetDependenciesVp8Explicit(const CodecSpecificInfoVP8& vp8_info,
                                                  int64_t shared_frame_id, bool is_keyframe,
                                                  RTPVideoHeader::GenericDescriptorInfo* generic) {
  if (is_keyframe) {
    buffer_id_to_frame_id_.fill(shared_frame_id);
    return;
  }
  // Buffer numbers and counts come from the encoder, which may be the
  // application's: out-of-range entries are skipped.
  const size_t referenced = std::min(vp8_info.referencedBuffersCount, kVp8Buffers);
  for (size_t i = 0; i < referenced; ++i) {
    const size_t buffer = vp8_info.referencedBuffers[i];
    if (buffer >= kVp8Buffers) continue;
    const int64_t dependency = buffer_id_to_frame_id_[buffer];
    if (dependency == kNoFrameId) continue;
    // Two buffers holding the same frame give one dependency. After key 50, a delta frame reading
    // buffers 0 and 1 lists [50].
    if (std::find(generic->dependencies.begin(), generic->dependencies.end(), dependency) ==
        generic->dependencies.end()) {
      generic->dependencies.push_back(dependency);
    }
  }
  // Updates come after the references are read, so the frame does not depend on itself.
  const size_t updated = std::min(vp8_info.updatedBuffersCount, kVp8Buffers);
  for (size_t i = 0; i < updated; ++i) {
    const size_t buffer = vp8_info.updatedBuffers[i];
    if (buffer < kVp8Buffers) buffer_id_to_frame_id_[buffer] = shared_frame_id;
  }
}

}  // namespace vrtc
