/*
 * Turns one encoded video frame into RTP packets and hands them, together with any
 * forward-error-correction packets, to the RTP sender. SendVideo drives the path. It decides which
 * header extensions the frame carries and builds single, first, middle and last template packets,
 * so the codec packetizer can size payloads around their different headers. It may encrypt the
 * payload, then packetizes, assigns sequence numbers and wraps each packet as plain media,
 * FlexFEC-protected media or RED with ULPFEC, before a block FEC sender (RQ or RS) adds repair
 * packets for the whole frame. FEC parameters and the sequence-number map are guarded by
 * fec_lock_; bitrate statistics and per-temporal-layer frame timing are guarded by stats_lock_ and
 * read by the rate getters. Rotation and color-space state carries from one frame to the next, and
 * only one SendVideo may run at a time per instance.
 */
#include "modules/rtp_rtcp/source/rtp_sender_video.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_generic_frame_descriptor.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Bytes a RED wrapper adds in front of the media payload: the one block header holding the media
// payload type, as AppendAsRedMaybeWithUlpfec writes it.
constexpr size_t kRedForFecHeaderLength = 1;
// Extra bytes an RTX retransmission adds to a packet. SendVideo reserves them whenever RTX is not
// off, so a retransmitted packet still fits the maximum packet size.
constexpr size_t kRtxHeaderSize = 2;
// Minimum spacing, in milliseconds, between the send-rate log lines SendVideo writes.
constexpr int64_t kRateLogIntervalMs = 10000;
// The RS FEC payload header a FEC packet carries beyond its extensions.
constexpr size_t kRsFecPacketHeaderOverhead = 38;
// Where the packetization-finish delta sits in the video timing extension.
constexpr uint8_t kPacketizationFinishDeltaOffset = 5;

// Reads the trial from the injected config when one is given, otherwise from the process-wide
// field trials. Any value that begins with "Enabled" counts as on, so "Enabled-foo" does too;
// every other value is off.
bool TrialEnabled(const VrtcKeyValueConfig* field_trials, const std::string& name) {
  const std::string value = field_trials ? field_trials->Lookup(name) : FindFieldTrial(name);
  return absl::StartsWith(value, "Enabled");
}

// Prefers the config's own global settings and falls back to the process-wide instance when the
// config gives none; the constructor reads the RQ FEC switch through it.
const VexoGlobalConfig& GlobalConfigOf(const RTPSenderVideo::Config& config) {
  return config.global_config ? *config.global_config : *VexoGlobalConfig::GetInstance();
}

// Frames every receiver needs: a new color space goes with the next of them
// too, so a receiver joining on a base-layer frame learns it.
bool IsBaseLayer(const RTPVideoHeader& header) {
  // VP8 and VP9 frames count as base layer at temporal index 0 or when no temporal index is set.
  // Every other codec counts each frame as base layer, so a color-space carry-over never outlives
  // the frame that set it.
  switch (header.codec) {
    case kVideoCodecVP8: {
      // absl::get requires the header to hold the VP8 alternative whenever the codec says VP8;
      // TemporalIdOf below uses get_if instead.
      const auto& vp8 = absl::get<RTPVideoHeaderVP8>(header.video_type_header);
      return vp8.temporalIdx == 0 || vp8.temporalIdx >= kNoTemporalIdx;
    }
    case kVideoCodecVP9: {
      const auto& vp9 = absl::get<RTPVideoHeaderVP9>(header.video_type_header);
      return vp9.temporal_idx == 0 || vp9.temporal_idx >= kNoTemporalIdx;
    }
    default:
      return true;
  }
}

// Temporal layer used for retransmission and FEC decisions. H264 takes it from frame marking, VP8
// and VP9 from their payload headers, and any other case yields kNoTemporalIdx, which SendVideo
// protects like the base layer.
uint8_t TemporalIdOf(const RTPVideoHeader& header) {
  switch (header.codec) {
    case kVideoCodecH264:
      return header.frame_marking.temporal_id;
    case kVideoCodecVP8:
      if (const auto* vp8 = absl::get_if<RTPVideoHeaderVP8>(&header.video_type_header))
        return vp8->temporalIdx;
      return kNoTemporalIdx;
    case kVideoCodecVP9:
      if (const auto* vp9 = absl::get_if<RTPVideoHeaderVP9>(&header.video_type_header))
        return vp9->temporal_idx;
      return kNoTemporalIdx;
    default:
      return kNoTemporalIdx;
  }
}

// Writes the descriptor as the 01 extension and tries 00 only when that write fails. The result
// says whether either write succeeded.
bool WriteGenericDescriptor(const RtpGenericFrameDescriptor& descriptor, RtpPacketToSend* packet) {
  return packet->SetExtension<RtpGenericFrameDescriptorExtension01>(descriptor) ||
         packet->SetExtension<RtpGenericFrameDescriptorExtension00>(descriptor);
}

}  // namespace

// Takes the collaborators and fixed policy from the config. Higher temporal layers are
// retransmitted unconditionally only with enable_retransmit_all_layers; otherwise
// AllowRetransmission decides per frame. The two trials and the RQ FEC switch are read once here
// and stay fixed for the sender's lifetime. The sequence-number map exists only when packet infos
// are requested, which GetSentRtpPacketInfos checks.
RTPSenderVideo::RTPSenderVideo(const Config& config)
    : clock_(config.clock),
      rtp_sender_(config.rtp_sender),
      flexfec_sender_(config.flexfec_sender),
      rs_fec_sender_(config.rs_fec_sender),
      rq_fec_sender_(config.rq_fec_sender),
      playout_delay_oracle_(config.playout_delay_oracle),
      frame_encryptor_(config.frame_encryptor),
      require_frame_encryption_(config.require_frame_encryption),
      retransmission_settings_(config.enable_retransmit_all_layers
                                   ? kRetransmitBaseLayer | kRetransmitHigherLayers
                                   : kRetransmitBaseLayer | kConditionallyRetransmitHigherLayers),
      red_payload_type_(config.red_payload_type),
      ulpfec_payload_type_(config.ulpfec_payload_type),
      generic_descriptor_auth_experiment_(
          TrialEnabled(config.field_trials, "VRTC-GenericDescriptorAuth")),
      exclude_transport_sequence_number_from_fec_experiment_(
          TrialEnabled(config.field_trials, "VRTC-ExcludeTransportSequenceNumberFromFec")),
      rq_fec_enabled_(GlobalConfigOf(config).EnableVideoRqfec.load()),
      sequence_number_map_(config.need_rtp_packet_infos
                               ? std::make_unique<RtpSequenceNumberMap>(kSequenceNumberMapEntries)
                               : nullptr),
      rs_fec_overhead_bitrate_(1000, 8000),
      fec_bitrate_(1000, 8000),
      video_bitrate_(1000, 8000),
      packetization_overhead_bitrate_(1000, 8000) {
  // SendVideo uses the clock, RTP sender and playout-delay oracle without null checks; the FEC
  // senders, encryptor and transformer may be null.
  RTC_CHECK(clock_);
  RTC_CHECK(rtp_sender_);
  RTC_CHECK(playout_delay_oracle_);
  if (config.frame_transformer) {
    // The delegate is reference counted, so other holders may keep it alive after this sender is
    // gone; it receives this sender's pointer and SSRC.
    frame_transformer_delegate_ =
        rtc::scoped_refptr<RTPSenderVideoFrameTransformerDelegate>(
            new rtc::RefCountedObject<RTPSenderVideoFrameTransformerDelegate>(
                this, config.frame_transformer, rtp_sender_->SSRC()));
    frame_transformer_delegate_->Init();
  }
}

RTPSenderVideo::~RTPSenderVideo() {
  // First, so that no transformed frame reaches a half-destroyed sender.
  if (frame_transformer_delegate_) frame_transformer_delegate_->Reset();
}

// Stores the protection for key and delta frames under fec_lock_. They take effect at the next
// SendVideo, which pushes the matching set into FlexFEC or ULPFEC or passes both sets to a block
// FEC sender. Only a change in either fec_rate is logged, so repeated identical calls stay quiet.
void RTPSenderVideo::SetFecParameters(const FecProtectionParams& delta_params,
                                      const FecProtectionParams& key_params) {
  rtc::RecursiveLockScope scope(&fec_lock_);
  if (delta_params.fec_rate != delta_fec_params_.fec_rate ||
      key_params.fec_rate != key_fec_params_.fec_rate) {
    RTC_LOG(LS_VERBOSE) << "[FEC] Fec Stream " << (flexfec_sender_ ? flexfec_sender_->ssrc() : 0)
                        << " Set FecParameter  KeyFrame:" << key_params.fec_rate
                        << " DeltaFrame:" << delta_params.fec_rate;
  }
  delta_fec_params_ = delta_params;
  key_fec_params_ = key_params;
}

// Fills one template packet's extensions. SendVideo calls it four times with different first/last
// flags to build the single, first, middle and last templates. Per-frame extensions such as color
// space, rotation, content type and timing go only where last_packet is set, which means the
// single and last templates. Playout delay goes on every template, and frame marking and the
// generic descriptor record the packet's position in the frame.
void RTPSenderVideo::AddRtpHeaderExtensions(const RTPVideoHeader& video_header,
                                            const absl::optional<PlayoutDelay>& playout_delay,
                                            bool set_rotation, bool set_color_space,
                                            bool set_frame_marking, bool set_fec_info,
                                            bool first_packet, bool last_packet,
                                            RtpPacketToSend* packet) const {
  // The color space goes first: its size decides on a two-byte header, which
  // is cheaper to choose before anything else was written.
  if (last_packet && set_color_space && video_header.color_space) {
    packet->SetExtension<ColorSpaceExtension>(video_header.color_space.value());
  }
  if (last_packet && set_rotation) {
    packet->SetExtension<VideoOrientation>(static_cast<int32_t>(video_header.rotation));
  }
  // Content type is written only on key frames, and only when it is specified.
  if (last_packet && video_header.frame_type == VideoFrameType::kVideoFrameKey &&
      video_header.content_type != VideoContentType::UNSPECIFIED) {
    packet->SetExtension<VideoContentTypeExtension>(
        static_cast<uint8_t>(video_header.content_type));
  }
  // Written only for frames flagged as timing frames; SendVideo later rewrites its
  // packetization-finish field in each packet.
  if (last_packet && video_header.video_timing.flags != VideoTimingExtension::kInvalidFlags) {
    packet->SetExtension<VideoTimingExtension>(video_header.video_timing);
  }
  if (playout_delay) packet->SetExtension<PlayoutDelayLimits>(*playout_delay);
  if (set_frame_marking) {
    FrameMarking frame_marking = video_header.frame_marking;
    // Start and end flags are per packet, so the copy overrides whatever the encoder put in the
    // header.
    frame_marking.start_of_frame = first_packet;
    frame_marking.end_of_frame = last_packet;
    packet->SetExtension<FrameMarkingExtension>(frame_marking);
  }
  if (video_header.generic) {
    const RTPVideoHeader::GenericDescriptorInfo& info = *video_header.generic;
    RtpGenericFrameDescriptor descriptor;
    descriptor.SetFirstPacketInSubFrame(first_packet);
    descriptor.SetLastPacketInSubFrame(last_packet);
    descriptor.SetDiscardable(info.discardable);
    // Frame id, dependencies, layers and resolution go only into the first packet's descriptor;
    // the other packets carry only their position and the discardable flag.
    if (first_packet) {
      // Only the low 16 bits of the frame id are sent, and each dependency becomes a difference to
      // it. For example, frame 70000 is sent as 4464, and a dependency on 69998 gives diff 2.
      descriptor.SetFrameId(static_cast<uint16_t>(info.frame_id & 0xFFFF));
      for (int64_t dependency : info.dependencies) {
        descriptor.AddFrameDependencyDiff(static_cast<uint16_t>(info.frame_id - dependency));
      }
      // Bitmask of the frame's own spatial layer plus the higher layers listed for it. For
      // example, spatial_index 1 with higher layers {2} gives 2 | 4 = 6.
      uint8_t spatial_bitmask = static_cast<uint8_t>(1 << info.spatial_index);
      for (int layer : info.higher_spatial_layers) spatial_bitmask |= 1 << layer;
      descriptor.SetSpatialLayersBitmask(spatial_bitmask);
      descriptor.SetTemporalLayer(static_cast<uint8_t>(info.temporal_index));
      if (video_header.frame_type == VideoFrameType::kVideoFrameKey) {
        descriptor.SetResolution(video_header.width, video_header.height);
      }
    }
    WriteGenericDescriptor(descriptor, packet);
  }
  // Reserved with zeros; the RQ FEC sender fills in the group it forms.
  if (set_fec_info) packet->SetExtension<RtpFecExtension>(FecInfo());
}

// Bytes per packet that SendVideo must leave free for protection. It takes the first configured
// scheme in the order FlexFEC, RS, RQ, else RED/ULPFEC, so the schemes are treated as exclusive.
// With none of them the result is 0.
size_t RTPSenderVideo::FecPacketOverhead() const {
  if (flexfec_sender_) return flexfec_sender_->MaxPacketOverhead();
  if (rs_fec_sender_) return rs_fec_sender_->FecExtensionSize() + kRsFecPacketHeaderOverhead;
  if (rq_fec_sender_) return rq_fec_sender_->FecOverhead();
  size_t overhead = 0;
  // RED adds its header byte to every media packet, so it counts even without ULPFEC.
  if (red_payload_type_) overhead += kRedForFecHeaderLength;
  if (UlpfecEnabled()) {
    // ULPFEC packets repeat the media header, which may be longer than the
    // 12 fixed bytes the generator already counts.
    overhead += ulpfec_generator_.MaxPacketOverhead() + (rtp_sender_->RtpHeaderLength() - 12);
  }
  return overhead;
}

// Decides whether this frame's packets may be retransmitted. Unless settings is kRetransmitOff,
// packets without a temporal layer are allowed. The base layer follows kRetransmitBaseLayer and
// higher layers follow kRetransmitHigherLayers. In conditional mode, kRetransmitHigherLayers is
// switched on for this frame only when no lower-layer frame is due to repair a loss sooner.
bool RTPSenderVideo::AllowRetransmission(uint8_t temporal_id, int32_t settings,
                                         int64_t expected_retransmission_time_ms) {
  if (settings == kRetransmitOff) return false;

  // Every frame updates its own layer's rate and last-frame time, base-layer frames included,
  // because higher layers look up the timing of lower layers below.
  if ((settings & kConditionallyRetransmitHigherLayers) != 0) {
    rtc::RecursiveLockScope scope(&stats_lock_);
    const int64_t now_ms = clock_->NowMs();
    // operator[] creates the layer's entry the first time that layer is seen.
    TemporalLayerStats& stats = frame_stats_by_temporal_layer_[temporal_id];
    stats.frame_rate_fp1000s.Update(1, now_ms);
    const int64_t since_previous_ms = now_ms - stats.last_frame_time_ms;
    stats.last_frame_time_ms = now_ms;

    if (temporal_id != 0 && temporal_id != kNoTemporalIdx) {
      // A higher-layer frame that comes after a long gap is always retransmittable, without
      // looking at lower layers.
      bool retransmit = since_previous_ms >= kMaxUnretransmittableFrameIntervalMs;
      if (!retransmit) {
        // A loss is repaired cheaper by the next lower-layer frame when one is
        // due before a retransmission would arrive.
        bool lower_layer_due = false;
        // Walks from the next lower layer down to layer 0 and stops at the first layer with a
        // frame predicted inside the retransmission window; layers with no entry or no rate are
        // skipped.
        for (int layer = temporal_id - 1; layer >= 0 && !lower_layer_due; --layer) {
          auto it = frame_stats_by_temporal_layer_.find(layer);
          if (it == frame_stats_by_temporal_layer_.end()) continue;
          absl::optional<uint32_t> rate_fp1000s = it->second.frame_rate_fp1000s.Rate(now_ms);
          if (!rate_fp1000s || *rate_fp1000s == 0) continue;
          // Predicts the layer's next frame from its last frame and its rate. With a rate value of
          // 30000 the spacing is 1000000 / 30000 = 33 ms, so a frame at 1000 ms predicts 1033 ms.
          const int64_t next_frame_ms =
              it->second.last_frame_time_ms + 1000000 / static_cast<int64_t>(*rate_fp1000s);
          // Counts only a prediction between now minus the expected time and now plus it. For
          // example, with now at 1010 and an expected time of 40, the prediction 1033 falls below
          // 1050, so the lower layer is due and this frame is not retransmitted.
          if (next_frame_ms > now_ms - expected_retransmission_time_ms &&
              next_frame_ms - now_ms < expected_retransmission_time_ms) {
            lower_layer_due = true;
          }
        }
        retransmit = !lower_layer_due;
      }
      // Only the local copy of settings changes, so the bit applies to this frame alone.
      if (retransmit) settings |= kRetransmitHigherLayers;
    }
  }

  // Layer rules do not apply without a temporal layer, so any setting other than off allows
  // retransmission.
  if (temporal_id == kNoTemporalIdx) return true;
  if (temporal_id == 0) return (settings & kRetransmitBaseLayer) != 0;
  return (settings & kRetransmitHigherLayers) != 0;
}

// Non-RED path. The media packet is appended as is, followed by any FlexFEC packets the generator
// has completed. Only protected packets feed the generator, but completed FEC packets are drained
// after every packet. FEC packets are never retransmitted.
void RTPSenderVideo::AppendWithFlexfec(std::unique_ptr<RtpPacketToSend> media_packet,
                                       bool protect_media_packet,
                                       std::vector<std::unique_ptr<RtpPacketToSend>>* packets) {
  media_packet->set_packet_type(RtpPacketToSend::Type::kVideo);
  if (flexfec_sender_ && protect_media_packet) {
    flexfec_sender_->AddRtpPacketAndGenerateFec(*media_packet);
  }
  packets->push_back(std::move(media_packet));
  if (flexfec_sender_ && flexfec_sender_->FecAvailable()) {
    for (auto& fec_packet : flexfec_sender_->GetFecPackets(rtp_sender_->Rid())) {
      fec_packet->set_packet_type(RtpPacketToSend::Type::kVideoForwardErrorCorrection);
      fec_packet->set_allow_retransmission(false);
      packets->push_back(std::move(fec_packet));
    }
  }
}

// RED path. A copy of the media packet, carrying the RED payload type, is sent in place of the
// media packet. When ULPFEC is on and the packet is protected, the unwrapped media packet feeds
// the generator. Each finished RED-wrapped FEC packet is parsed onto a copy of the media packet.
// The output holds the RED media packet first, then its FEC packets.
void RTPSenderVideo::AppendAsRedMaybeWithUlpfec(
    std::unique_ptr<RtpPacketToSend> media_packet, bool protect_media_packet,
    std::vector<std::unique_ptr<RtpPacketToSend>>* packets) {
  // Copying keeps the media header and extensions; only the payload and payload type change below.
  auto red_packet = std::make_unique<RtpPacketToSend>(*media_packet);
  {
    // RED: one byte with the media payload type, then the media payload.
    const uint8_t media_payload_type = media_packet->PayloadType();
    absl::Span<const uint8_t> media_payload = media_packet->payload();
    // For example, a 1000-byte media payload becomes a 1001-byte RED payload. The RTC_CHECK aborts
    // if the packet cannot hold it.
    uint8_t* red_payload = red_packet->SetPayloadSize(kRedForFecHeaderLength + media_payload.size());
    RTC_CHECK(red_payload);
    red_payload[0] = media_payload_type;
    if (!media_payload.empty()) {
      memcpy(&red_payload[kRedForFecHeaderLength], media_payload.data(), media_payload.size());
    }
    red_packet->SetPayloadType(static_cast<uint8_t>(*red_payload_type_));
  }

  std::vector<std::unique_ptr<RedPacket>> fec_packets;
  if (UlpfecEnabled() && protect_media_packet) {
    if (exclude_transport_sequence_number_from_fec_experiment_) {
      // The number is stamped by the router per send; protecting it would
      // rebuild a stale value.
      media_packet->RemoveExtension(kRtpExtensionTransportSequenceNumber);
    }
    // The generator gets the whole unwrapped buffer and its header size, so it protects the media
    // as it would be sent without RED.
    ulpfec_generator_.AddRtpPacketAndGenerateFec(media_packet->Buffer(),
                                                 media_packet->headers_size());
    const uint16_t num_fec_packets =
        static_cast<uint16_t>(ulpfec_generator_.NumAvailableFecPackets());
    if (num_fec_packets > 0) {
      // A run of num_fec_packets sequence numbers is requested from the media stream, and the FEC
      // packets are numbered from its first value.
      const uint16_t first_fec_sequence_number =
          rtp_sender_->AllocateSequenceNumber(num_fec_packets);
      fec_packets = ulpfec_generator_.GetUlpfecPacketsAsRed(
          *red_payload_type_, *ulpfec_payload_type_, first_fec_sequence_number);
      RTC_DCHECK_EQ(num_fec_packets, fec_packets.size());
    }
  }

  red_packet->set_packet_type(RtpPacketToSend::Type::kVideo);
  // The RED copy takes over the retransmission flag and simulcast index already set on the media
  // packet.
  red_packet->set_allow_retransmission(media_packet->allow_retransmission());
  red_packet->set_simulcast_index(media_packet->simulcast_index());
  packets->push_back(std::move(red_packet));

  for (const auto& fec_packet : fec_packets) {
    // The media packet carries the extension map the FEC packet needs.
    auto rtp_packet = std::make_unique<RtpPacketToSend>(*media_packet);
    // Parse replaces header and payload with the FEC packet's bytes, and a failure aborts.
    RTC_CHECK(rtp_packet->Parse(fec_packet->data(), fec_packet->length()))
        << "rtp_packet->Parse(fec_packet->data(), fec_packet->length())";
    rtp_packet->set_capture_time_ms(media_packet->capture_time_ms());
    rtp_packet->set_packet_type(RtpPacketToSend::Type::kVideoForwardErrorCorrection);
    rtp_packet->set_allow_retransmission(false);
    rtp_packet->set_simulcast_index(media_packet->simulcast_index());
    packets->push_back(std::move(rtp_packet));
  }
}

// Packetizes and sends one frame. It returns true without sending for an empty frame type. It
// returns false for an empty payload, no room left after reserved overhead, both descriptor
// versions present, encryption without a generic descriptor or a failed encryption, a non-positive
// payload limit, zero packets, or a packetizer or sequence-number failure. A failure inside the
// loop drops the packets built so far.
bool RTPSenderVideo::SendVideo(int payload_type, absl::optional<VideoCodecType> codec_type,
                               uint32_t rtp_timestamp, int64_t capture_time_ms,
                               absl::Span<const uint8_t> payload,
                               const RTPFragmentationHeader* fragmentation,
                               RTPVideoHeader video_header,
                               absl::optional<int64_t> expected_retransmission_time_ms,
                               absl::optional<VideoLayerIndication> layer_indication) {
  TRACE_EVENT1("vrtc", "RTPSenderVideo::SendVideo", "type",
               static_cast<int>(video_header.frame_type));
  // Frames of one stream are serialised by its encoder queue; two at once
  // would interleave sequence numbers and FEC state.
  const bool was_in_progress = send_in_progress_.exchange(true);
  RTC_CHECK(!was_in_progress) << "!race_checker.RaceDetected()";
  struct ClearInProgress {
    std::atomic<bool>* flag;
    ~ClearInProgress() { flag->store(false); }
  } clear_in_progress{&send_in_progress_};

  // Empty frames return before any state changes, so rotation and color-space tracking are left as
  // they were.
  if (video_header.frame_type == VideoFrameType::kEmptyFrame) return true;
  if (payload.empty()) return false;

  const bool is_h264 = codec_type && *codec_type == kVideoCodecH264;
  // H264 always retransmits all layers and ignores the configured policy.
  const int32_t retransmission_settings =
      is_h264 ? (kRetransmitBaseLayer | kRetransmitHigherLayers) : retransmission_settings_;
  // Frame marking is written only for H264 frames that carry a temporal id.
  const bool set_frame_marking = is_h264 && video_header.frame_marking.temporal_id != kNoTemporalIdx;
  const absl::optional<PlayoutDelay> playout_delay =
      playout_delay_oracle_->PlayoutDelayToSend(video_header.playout_delay);
  const bool is_key_frame = video_header.frame_type == VideoFrameType::kVideoFrameKey;

  // Rotation is sent on key frames, on any non-zero rotation, and on the first frame that returns
  // to zero after a rotated one. For example, frames rotated 90, 0, 0 send it on the first two and
  // not on the third, unless that one is a key frame.
  const bool set_rotation = is_key_frame || last_rotation_ != kVideoRotation_0 ||
                            video_header.rotation != kVideoRotation_0;
  last_rotation_ = video_header.rotation;

  bool set_color_space;
  // A changed color space is sent on this frame, and again on the next frame when this one is not
  // base layer. An unchanged color space is repeated on key frames and while a carry-over is
  // pending, which ends at the first base-layer frame.
  if (video_header.color_space != last_color_space_) {
    last_color_space_ = video_header.color_space;
    set_color_space = true;
    transmit_color_space_next_frame_ = !IsBaseLayer(video_header);
  } else {
    set_color_space = is_key_frame || transmit_color_space_next_frame_;
    transmit_color_space_next_frame_ =
        transmit_color_space_next_frame_ ? !IsBaseLayer(video_header) : false;
  }

  // The protection for this frame's type is pushed into the per-packet generators before
  // packetization; block FEC senders get both sets later instead.
  if (flexfec_sender_ || UlpfecEnabled()) {
    rtc::RecursiveLockScope scope(&fec_lock_);
    const FecProtectionParams& params = is_key_frame ? key_fec_params_ : delta_fec_params_;
    if (flexfec_sender_) flexfec_sender_->SetFecParameters(params);
    if (UlpfecEnabled()) ulpfec_generator_.SetFecParameters(params);
  }

  // Room for FEC, and for the RTX header when RTX is on, is taken off every packet. For example, a
  // maximum of 1200 with RED and RTX but without ULPFEC reserves 1 + 2 = 3, which leaves 1197.
  const size_t reserved =
      FecPacketOverhead() + (rtp_sender_->RtxStatus() != kRtxOff ? kRtxHeaderSize : 0);
  // A maximum packet size below the protection overhead leaves no room.
  if (rtp_sender_->MaxRtpPacketSize() <= reserved) return false;
  const size_t packet_capacity = rtp_sender_->MaxRtpPacketSize() - reserved;

  // Template with the fields every packet shares; the copies below are taken before any extension
  // is set.
  std::unique_ptr<RtpPacketToSend> single_packet = rtp_sender_->AllocatePacket();
  RTC_DCHECK_LE(packet_capacity, single_packet->capacity());
  single_packet->SetPayloadType(static_cast<uint8_t>(payload_type));
  single_packet->SetTimestamp(rtp_timestamp);
  single_packet->set_capture_time_ms(capture_time_ms);
  single_packet->set_encode_finish_time_ms(clock_->NowMs());

  // Each copy gets its extensions separately, so each template holds only the extensions for its
  // position.
  auto first_packet = std::make_unique<RtpPacketToSend>(*single_packet);
  auto middle_packet = std::make_unique<RtpPacketToSend>(*single_packet);
  auto last_packet = std::make_unique<RtpPacketToSend>(*single_packet);
  // rq_fec_enabled_ also reserves the FEC-info extension on every template.
  AddRtpHeaderExtensions(video_header, playout_delay, set_rotation, set_color_space,
                         set_frame_marking, rq_fec_enabled_, true, true, single_packet.get());
  AddRtpHeaderExtensions(video_header, playout_delay, set_rotation, set_color_space,
                         set_frame_marking, rq_fec_enabled_, true, false, first_packet.get());
  AddRtpHeaderExtensions(video_header, playout_delay, set_rotation, set_color_space,
                         set_frame_marking, rq_fec_enabled_, false, false, middle_packet.get());
  AddRtpHeaderExtensions(video_header, playout_delay, set_rotation, set_color_space,
                         set_frame_marking, rq_fec_enabled_, false, true, last_packet.get());

  if (layer_indication) {
    // A packet takes no new extension once its payload is written: reserve
    // the byte now, so the packetizer also counts it, and fill it per packet.
    for (RtpPacketToSend* packet :
         {single_packet.get(), first_packet.get(), middle_packet.get(), last_packet.get()}) {
      packet->SetExtension<VideoLayerIndicatorExtension>(VideoLayerIndication());
    }
  }

  if (first_packet->HasExtension<RtpGenericFrameDescriptorExtension00>() &&
      first_packet->HasExtension<RtpGenericFrameDescriptorExtension01>()) {
    RTC_LOG(LS_WARNING) << "Two versions of GFD extension used.";
    return false;
  }

  // Read before the VP8 header is reinitialised below, so the later retransmission and FEC
  // decisions use the encoder's value.
  const uint8_t temporal_id = TemporalIdOf(video_header);
  if (video_header.generic) {
    if (auto* vp8 = absl::get_if<RTPVideoHeaderVP8>(&video_header.video_type_header)) {
      // The descriptor carries the dependencies; the VP8 payload header then
      // only needs its non-reference flag.
      const bool non_reference = vp8->nonReference;
      vp8->InitRTPVideoHeaderVP8();
      vp8->nonReference = non_reference;
    }
  }

  std::vector<uint8_t> encrypted_video_payload;
  // The ciphertext replaces payload for everything below, including the unfragmented payload size
  // used for the packetization-overhead statistics.
  if (frame_encryptor_ != nullptr) {
    if (!video_header.generic) return false;
    // The buffer is sized to the encryptor's worst case and trimmed to bytes_written after a
    // successful Encrypt.
    const size_t max_ciphertext_size =
        frame_encryptor_->GetMaxCiphertextByteSize(rtcmedia::MEDIA_TYPE_VIDEO, payload.size());
    encrypted_video_payload.resize(max_ciphertext_size);
    std::vector<uint8_t> additional_data;
    if (generic_descriptor_auth_experiment_) {
      absl::Span<const uint8_t> descriptor =
          first_packet->GetRawExtension<RtpGenericFrameDescriptorExtension01>();
      if (descriptor.empty())
        descriptor = first_packet->GetRawExtension<RtpGenericFrameDescriptorExtension00>();
      additional_data.assign(descriptor.begin(), descriptor.end());
    }
    size_t bytes_written = 0;
    if (frame_encryptor_->Encrypt(rtcmedia::MEDIA_TYPE_VIDEO, first_packet->Ssrc(),
                                  additional_data, payload.data(), payload.size(),
                                  encrypted_video_payload.data(), encrypted_video_payload.size(),
                                  &bytes_written) != 0 ||
        bytes_written > encrypted_video_payload.size()) {
      return false;
    }
    encrypted_video_payload.resize(bytes_written);
    payload = absl::MakeConstSpan(encrypted_video_payload);
  } else if (require_frame_encryption_) {
    RTC_LOG(LS_WARNING) << "No FrameEncryptor is attached to this video sending stream but "
                        << "one is required since require_frame_encryptor is set";
  }

  RtpPacketizer::PayloadLimits limits;
  // Limits are relative to the middle template. For example, a capacity of 1197 with middle
  // headers of 20, first of 28 and last of 40 gives max_payload_len 1177, a first reduction of 8
  // and a last reduction of 20, so the first packet holds at most 1169 payload bytes.
  const int middle_header_size = static_cast<int>(middle_packet->headers_size());
  limits.max_payload_len = static_cast<int>(packet_capacity) - middle_header_size;
  limits.single_packet_reduction_len =
      static_cast<int>(single_packet->headers_size()) - middle_header_size;
  limits.first_packet_reduction_len =
      static_cast<int>(first_packet->headers_size()) - middle_header_size;
  limits.last_packet_reduction_len =
      static_cast<int>(last_packet->headers_size()) - middle_header_size;
  if (limits.max_payload_len <= 0) return false;
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::CreateForCodec(codec_type, payload, limits, video_header, fragmentation);

  // Retransmission is off when no expected time is given. AllowRetransmission runs only when a
  // time is given, so layer statistics update only for those frames.
  const bool allow_retransmission =
      expected_retransmission_time_ms &&
      AllowRetransmission(temporal_id, retransmission_settings, *expected_retransmission_time_ms);

  const size_t num_packets = packetizer->RemainingPackets();
  if (num_packets == 0) return false;

  const uint32_t ssrc = rtp_sender_->SSRC();
  std::vector<std::unique_ptr<RtpPacketToSend>> rtp_packets;
  uint16_t first_sequence_number = 0;
  size_t packetized_payload_size = 0;
  // A single-packet frame uses the single template. Otherwise the first and last packets take
  // their templates, and each middle packet is a fresh copy, because the middle template must stay
  // intact for later copies.
  for (size_t i = 0; i < num_packets; ++i) {
    std::unique_ptr<RtpPacketToSend> packet;
    if (num_packets == 1) {
      packet = std::move(single_packet);
    } else if (i == 0) {
      packet = std::move(first_packet);
    } else if (i == num_packets - 1) {
      packet = std::move(last_packet);
    } else {
      packet = std::make_unique<RtpPacketToSend>(*middle_packet);
    }
    if (!packetizer->FillNextPacket(packet.get())) return false;
    if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;
    // The oracle learns each frame's first sequence number together with its playout delay.
    if (i == 0) {
      first_sequence_number = packet->SequenceNumber();
      playout_delay_oracle_->OnSentPacket(packet->SequenceNumber(), playout_delay);
    }
    packet->set_allow_retransmission(allow_retransmission);

    const bool has_video_timing = packet->HasExtension<VideoTimingExtension>();
    if (has_video_timing) {
      // Packetization-finish delta since capture, clamped to 0..65535 ms. For example, capture at
      // 1000 and now at 1012 writes 12.
      const int64_t delta_ms = std::max<int64_t>(0, clock_->NowMs() - capture_time_ms);
      auto timing = packet->AllocateExtension(kRtpExtensionVideoTiming,
                                              VideoTimingExtension::kValueSizeBytes);
      VideoTimingExtension::Write(timing, static_cast<uint16_t>(std::min<int64_t>(delta_ms, 0xFFFF)),
                                  kPacketizationFinishDeltaOffset);
    }
    // Timing frames are rare probes; protecting them would skew the FEC
    // blocks of the regular frames around them.
    const bool protect_packet =
        !has_video_timing && (temporal_id == 0 || temporal_id == kNoTemporalIdx);
    packet->set_simulcast_index(video_header.simulcastIdx);

    // The placeholder reserved earlier is overwritten with the real indication, and write failures
    // are logged at a limited rate.
    if (layer_indication) {
      RTC_LOG(LS_VERBOSE) << "[VideoLayerIndication] Layer: "
                          << static_cast<int>(video_header.simulcastIdx) << "| SSRC: " << ssrc
                          << " layer indication: " << layer_indication->ToString();
      if (!packet->SetExtension<VideoLayerIndicatorExtension>(*layer_indication)) {
        rtc::RunRateLimited(
            &log_runs_, 10000,
            [] {
              RTC_LOG(LS_ERROR)
                  << "[VideoLayerIndication] SetExtension VideoLayerIndicatorExtension Failed";
            },
            __FILE__, __LINE__, clock_->NowMs());
      }
    }
    // Sums the media payload bytes only, to compare them below with the frame's payload size.
    packetized_payload_size += packet->payload_size();

    // A RED payload type selects RED/ULPFEC wrapping; otherwise packets go through
    // AppendWithFlexfec, which is plain media when there is no FlexFEC sender.
    if (!red_payload_type_) {
      AppendWithFlexfec(std::move(packet), protect_packet, &rtp_packets);
    } else {
      AppendAsRedMaybeWithUlpfec(std::move(packet), protect_packet, &rtp_packets);
    }

    // Logs the first frame's first and last packet once per sender.
    if (!first_frame_sent_) {
      if (i == 0) {
        RTC_LOG(LS_INFO) << "Sent first RTP packet of the first video frame (pre-pacer) SSRC:"
                         << ssrc;
      }
      if (i == num_packets - 1) {
        RTC_LOG(LS_INFO) << "Sent last RTP packet of the first video frame (pre-pacer) SSRC:"
                         << ssrc;
        first_frame_sent_ = true;
      }
    }
  }

  // Block FEC over the whole frame: the repair packets follow it.
  std::vector<std::unique_ptr<RtpPacketToSend>> block_fec_packets;
  // RQ FEC takes precedence over RS when enabled. Either sender gets the frame's whole packet
  // list, including per-packet FEC packets appended above, along with both protection sets and the
  // frame type.
  bool used_rq_fec = false;
  {
    rtc::RecursiveLockScope scope(&fec_lock_);
    if (rq_fec_enabled_ && rq_fec_sender_) {
      used_rq_fec = true;
      if (!rq_fec_sender_->AddRtpPackets(rtp_packets, key_fec_params_, delta_fec_params_,
                                         is_key_frame)) {
        RTC_LOG(LS_ERROR) << "[rqfec] AddRtpPackets failed.";
      }
    } else if (rs_fec_sender_) {
      rs_fec_sender_->AddPacketsAndEncode(rtp_packets, key_fec_params_, delta_fec_params_,
                                          is_key_frame);
    }
  }
  // Repair packets are taken outside the lock and appended after all of the frame's packets.
  if (used_rq_fec) {
    block_fec_packets = rq_fec_sender_->TakeFecPackets();
  } else if (rs_fec_sender_) {
    block_fec_packets = rs_fec_sender_->TakeFecPackets();
  }
  for (auto& fec_packet : block_fec_packets) {
    fec_packet->set_packet_type(RtpPacketToSend::Type::kVideoForwardErrorCorrection);
    fec_packet->set_allow_retransmission(false);
    rtp_packets.push_back(std::move(fec_packet));
  }

  // Records the first sequence number and the media packet count, not counting FEC, with the
  // timestamp minus the sender's offset.
  if (sequence_number_map_) {
    rtc::RecursiveLockScope scope(&fec_lock_);
    sequence_number_map_->InsertFrame(first_sequence_number, num_packets,
                                      rtp_timestamp - rtp_sender_->TimestampOffset());
  }

  // With fragmentation, the frame size is the sum of the fragment lengths; for example, fragments
  // of 10 and 990 bytes give 1000.
  size_t unpacketized_payload_size = payload.size();
  if (fragmentation) {
    unpacketized_payload_size = 0;
    for (size_t i = 0; i < fragmentation->Size(); ++i)
      unpacketized_payload_size += fragmentation->Length(i);
  }
  uint32_t video_rate = 0;
  uint32_t fec_rate = 0;
  uint32_t overhead_rate = 0;
  bool log_rates = false;
  {
    rtc::RecursiveLockScope scope(&stats_lock_);
    const int64_t now_ms = clock_->NowMs();
    for (const auto& packet : rtp_packets) {
      if (packet->packet_type() == RtpPacketToSend::Type::kVideoForwardErrorCorrection) {
        fec_bitrate_.Update(static_cast<int64_t>(packet->size()), now_ms);
        if (rs_fec_sender_) {
          rs_fec_overhead_bitrate_.Update(
              static_cast<int64_t>(rs_fec_sender_->GetFecHeaderLength(*packet)), now_ms);
        }
      } else {
        video_bitrate_.Update(static_cast<int64_t>(packet->size()), now_ms);
      }
    }
    // When the packetized payload is smaller than the frame payload, no overhead sample is
    // recorded.
    if (packetized_payload_size >= unpacketized_payload_size) {
      packetization_overhead_bitrate_.Update(
          static_cast<int64_t>(packetized_payload_size - unpacketized_payload_size), now_ms);
    }
    // The lambda runs at most once per kRateLogIntervalMs. Rates are read under the lock but
    // logged only after it is released.
    rtc::RunRateLimited(
        &log_runs_, kRateLogIntervalMs, [&] { log_rates = true; }, __FILE__, __LINE__, now_ms);
    if (log_rates) {
      video_rate = video_bitrate_.Rate(now_ms).value_or(0);
      fec_rate = fec_bitrate_.Rate(now_ms).value_or(0);
      overhead_rate = rs_fec_overhead_bitrate_.Rate(now_ms).value_or(0);
    }
  }

  // Packets are handed over in order, and ownership passes to rtp_sender_.
  for (auto& packet : rtp_packets) rtp_sender_->SendToNetwork(std::move(packet));

  if (log_rates) {
    RTC_LOG(LS_INFO) << "[VideoSend] " << rtp_sender_->Rid() << " VideoSendRate:" << video_rate
                     << " FecSendRate:" << fec_rate << " FecOverheadRate:" << overhead_rate;
  }
  if (is_key_frame) {
    RTC_LOG(LS_INFO) << "Sent video keyframe, contentType:"
                     << static_cast<int>(video_header.content_type)
                     << ", size:" << video_header.width << "*" << video_header.height
                     << ", idx:" << static_cast<int>(video_header.simulcastIdx)
                     << ", cap_ts:" << capture_time_ms << ", rtp_ts:" << rtp_timestamp
                     << ", SSRC:" << ssrc;
  }
  return true;
}

uint32_t RTPSenderVideo::VideoBitrateSent() const {
  rtc::RecursiveLockScope scope(&stats_lock_);
  // Returns 0 when the statistics have no rate yet.
  return video_bitrate_.Rate(clock_->NowMs()).value_or(0);
}

// Reports the full bitrate of FEC packets, not only their overhead bytes.
uint32_t RTPSenderVideo::FecOverheadRate() const {
  rtc::RecursiveLockScope scope(&stats_lock_);
  return fec_bitrate_.Rate(clock_->NowMs()).value_or(0);
}

uint32_t RTPSenderVideo::PacketizationOverheadBps() const {
  rtc::RecursiveLockScope scope(&stats_lock_);
  return packetization_overhead_bitrate_.Rate(clock_->NowMs()).value_or(0);
}

// Counts only the FEC header bytes the RS sender measures on FEC packets, and stays 0 without an
// RS sender.
uint32_t RTPSenderVideo::RsFecOverheadBps() const {
  rtc::RecursiveLockScope scope(&stats_lock_);
  return rs_fec_overhead_bitrate_.Rate(clock_->NowMs()).value_or(0);
}

// Looks up each sequence number under fec_lock_ and keeps the input order. The lookup is
// all-or-nothing: a missing map or any unknown number yields an empty vector.
std::vector<RtpSequenceNumberMap::Info> RTPSenderVideo::GetSentRtpPacketInfos(
    absl::Span<const uint16_t> sequence_numbers) const {
  std::vector<RtpSequenceNumberMap::Info> infos;
  rtc::RecursiveLockScope scope(&fec_lock_);
  if (!sequence_number_map_) return infos;
  infos.reserve(sequence_numbers.size());
  for (uint16_t sequence_number : sequence_numbers) {
    absl::optional<RtpSequenceNumberMap::Info> info = sequence_number_map_->Get(sequence_number);
    if (!info) return {};
    infos.push_back(*info);
  }
  return infos;
}

}  // namespace vrtc
