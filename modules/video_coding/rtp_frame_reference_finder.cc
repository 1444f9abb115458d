/*
 * Gives each assembled frame an unwrapped id and the ids of the frames it references, then hands
 * it to the frame callback. ManageFrameInternal picks a path: generic descriptor, VP8, VP9, H.264
 * frame marking, bare picture id or sequence numbers. Each path answers hand off, stash or drop.
 * Stashed frames are retried after every hand-off and every padding packet, since either can fill
 * the gap they wait on. The paths share the key-frame group map, stashed padding, per-TL0 layer
 * tables and not-yet-received sets, each trimmed by an age window so wrap-aware comparisons stay
 * meaningful.
 */
#include "modules/video_coding/rtp_frame_reference_finder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/types/variant.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"

namespace vrtc {
namespace video_coding {

namespace {

using video_coding_internal::AheadOf;
using video_coding_internal::AheadOrAt;
using video_coding_internal::EraseFarFrom;

// Sizes of the two wrap-around spaces: 16-bit RTP sequence numbers and 15-bit picture ids.
constexpr uint32_t kSeq = 1 << 16;
constexpr uint32_t kPic = 1 << 15;

constexpr size_t kMaxStashedFrames = 100;
// Layer-table and GOF rows more than this many unwrapped TL0 indices behind the current one are
// erased.
constexpr int64_t kMaxLayerInfoTl0Age = 50;
constexpr uint16_t kMaxNotYetReceivedFrameAge = 100;
constexpr uint16_t kMaxNotYetReceivedSeqNumAge = 200;
constexpr uint16_t kMaxPaddingAge = 100;
constexpr uint16_t kMaxUpSwitchAge = 50;
constexpr uint16_t kMaxMissingFrameAge = 100;
// A group whose key lies more than this far behind the current key is moved under the current key.
constexpr uint32_t kGroupResetDistance = 10000;
// A run of no-GoP drops raises an event only when it has more than this many frames.
constexpr int64_t kNoGopReportThreshold = 10;

// Steps a sequence number back by b in the 2^16 space; it gives the lower bound of the age
// windows.
uint16_t SubSeq(uint16_t a, uint32_t b) {
  return static_cast<uint16_t>(video_coding_internal::Subtract<kSeq>(a, b));
}
uint16_t SubPic(uint16_t a, uint32_t b) {
  return static_cast<uint16_t>(video_coding_internal::Subtract<kPic>(a, b));
}

// How far the key `a` lies past the group key `b`, for the reset of a group
// map that has not seen a key frame for long.
uint32_t KeyDistance(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - b); }
// For unwrapped keys the difference is taken unsigned, so a key behind the group key comes out as
// a huge distance. The 16-bit form wraps the same way; for example a=10 and b=65530 give 16.
uint32_t KeyDistance(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
}

// The newest group whose key is not ahead of `key`, or end().
template <typename GroupMap>
typename GroupMap::iterator NewestGroupAtOrBefore(GroupMap* groups,
                                                  typename GroupMap::key_type key) {
  // upper_bound finds the first key past `key`, and one step back from it is the newest key at or
  // before it. For example, keys {100, 300} with key 250 give 100, while key 50 gives end().
  auto it = groups->upper_bound(key);
  if (it == groups->begin()) return groups->end();
  return --it;
}

bool IsKeyFrame(const RtpFrameObject& frame) {
  return frame.frame_type() == VideoFrameType::kVideoFrameKey;
}

// Erases the entries of `set` older than `bound` in its wrap-aware order.
template <typename Set>
void EraseOlderThan(Set* set, uint16_t bound) {
  // lower_bound(bound) is the first entry not before bound, so only the entries ahead of it are
  // erased.
  set->erase(set->begin(), set->lower_bound(bound));
}

}  // namespace

RtpFrameReferenceFinder::RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback,
                                                 int64_t picture_id_offset)
    : frame_callback_(frame_callback), picture_id_offset_(picture_id_offset) {}

RtpFrameReferenceFinder::~RtpFrameReferenceFinder() = default;

void RtpFrameReferenceFinder::ManageFrame(std::unique_ptr<RtpFrameObject> frame) {
  // A frame whose first packet ClearTo has already passed is discarded before it touches any
  // state.
  if (cleared_to_seq_num_ != -1 &&
      AheadOf<kSeq>(static_cast<uint16_t>(cleared_to_seq_num_), frame->first_seq_num())) {
    return;
  }
  switch (ManageFrameInternal(frame.get())) {
    case kStash:
      // The back of the deque holds the oldest stashed frame, so that one makes room; new frames
      // go in front.
      if (stashed_frames_.size() > kMaxStashedFrames) stashed_frames_.pop_back();
      stashed_frames_.push_front(std::move(frame));
      return;
    case kHandOff:
      HandOffFrame(std::move(frame));
      // A hand-off may supply the reference or advance the group a stashed frame waits on, so the
      // stash is retried right away.
      RetryStash();
      return;
    case kDrop:
      return;
  }
}

// Repeats full passes until a pass hands nothing off. A hand-off late in a pass can unblock frames
// earlier in the deque that this pass has already skipped.
void RtpFrameReferenceFinder::RetryStash() {
  bool handed_off = false;
  do {
    handed_off = false;
    for (auto it = stashed_frames_.begin(); it != stashed_frames_.end();) {
      switch (ManageFrameInternal(it->get())) {
        case kStash:
          ++it;
          break;
        case kHandOff: {
          handed_off = true;
          std::unique_ptr<RtpFrameObject> frame = std::move(*it);
          // The frame leaves the deque before the hand-off, and the iterator from erase continues
          // the pass.
          it = stashed_frames_.erase(it);
          HandOffFrame(std::move(frame));
          break;
        }
        case kDrop:
          it = stashed_frames_.erase(it);
          break;
      }
    }
  } while (handed_off);
}

void RtpFrameReferenceFinder::HandOffFrame(std::unique_ptr<RtpFrameObject> frame) {
  // The offset is added only at hand-off, so the internal tables keep working in un-offset ids.
  // For example, offset 1000 turns id 7 with reference 6 into 1007 and 1006.
  frame->id.picture_id += picture_id_offset_;
  for (size_t i = 0; i < frame->num_references; ++i) frame->references[i] += picture_id_offset_;
  frame->ptp_time_stamp_info = frame->GetRtpVideoHeader().ptp_time_stamp_info;
  RTC_LOG(LS_SENSITIVE) << "Debug "
                        << "[VJitter] HandOffFrame: FrameId:" << frame->id.picture_id
                        << " Rtp:" << frame->first_seq_num() << "==" << frame->last_seq_num();
  frame_callback_->OnCompleteFrame(std::move(frame));
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameInternal(
    RtpFrameObject* frame) {
  // A generic frame descriptor takes precedence over the codec type.
  if (const auto& descriptor = frame->GetGenericFrameDescriptor())
    return ManageFrameGeneric(frame, *descriptor);
  switch (frame->codec_type()) {
    case kVideoCodecVP8:
      return ManageFrameVp8(frame);
    case kVideoCodecVP9:
      return ManageFrameVp9(frame);
    case kVideoCodecH264:
      return ManageFrameH264(frame);
    default: {
      const RTPVideoHeader& header = frame->GetRtpVideoHeader();
      // Other codecs use the low 15 bits of the generic header's frame id, or sequence numbers
      // (-1) when there is no generic header.
      const int picture_id =
          header.generic ? static_cast<int>(header.generic->frame_id & 0x7FFF) : -1;
      return ManageFrameByIdOrSequence(frame, picture_id);
    }
  }
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameGeneric(
    RtpFrameObject* frame, const RtpGenericFrameDescriptor& descriptor) {
  frame->id.picture_id = generic_frame_id_unwrapper_.Unwrap(descriptor.FrameId());
  uint8_t spatial_layer = 0;
  const uint8_t mask = descriptor.SpatialLayersBitmask();
  while (mask != 0 && !(mask & (1u << spatial_layer))) ++spatial_layer;
  frame->id.spatial_layer = spatial_layer;

  const auto diffs = descriptor.FrameDependenciesDiffs();
  // The frame's reference array cannot hold more dependencies than this, so such a frame is
  // dropped.
  if (diffs.size() > EncodedFrame::kMaxFrameReferences) {
    RTC_LOG(LS_WARNING) << "Too many dependencies in generic descriptor.";
    return kDrop;
  }
  frame->num_references = diffs.size();
  // Each diff counts back from the unwrapped frame id; for example id 120 with diffs {1, 4}
  // references 119 and 116.
  for (size_t i = 0; i < diffs.size(); ++i) frame->references[i] = frame->id.picture_id - diffs[i];
  RTC_LOG(LS_SENSITIVE) << "ManageFrameGeneric: " << frame->first_seq_num();
  return kHandOff;
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameByPictureId(
    RtpFrameObject* frame, int picture_id) {
  frame->id.picture_id = picture_id_unwrapper_.Unwrap(static_cast<uint32_t>(picture_id));
  // Key frames reference nothing and delta frames only the previous unwrapped id. references[0] is
  // still written for a key frame, but num_references 0 hides it.
  frame->num_references = IsKeyFrame(*frame) ? 0 : 1;
  frame->references[0] = frame->id.picture_id - 1;
  RTC_LOG(LS_SENSITIVE) << "Find Ref :" << picture_id << " " << frame->first_seq_num() << "=="
                        << frame->last_seq_num() << " kHandOff " << frame->Timestamp();
  return kHandOff;
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameByIdOrSequence(
    RtpFrameObject* frame, int picture_id) {
  // Without a picture id, frames are grouped behind key frames, keyed by the key frame's last
  // sequence number.
  if (picture_id != -1) return ManageFrameByPictureId(frame, picture_id);
  if (IsKeyFrame(*frame)) {
    // A plain map of raw sequence numbers is ordered only while its keys
    // span less than half the number space.
    if (last_seq_num_gop_.find(frame->last_seq_num()) == last_seq_num_gop_.end())
      EraseFarFrom<kSeq>(&last_seq_num_gop_, frame->last_seq_num());
  }
  return ManageFrameBySequence(frame, &last_seq_num_gop_, frame->last_seq_num(),
                               /*report_drops=*/true);
}

// Each group maps a key-frame key to a pair: the last picture id, and the last sequence number
// including trailing padding. A delta frame is handed off only when its first packet directly
// follows that padded end, and it references the group's last picture id.
template <typename GroupMap>
RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameBySequence(
    RtpFrameObject* frame, GroupMap* groups, typename GroupMap::key_type key, bool report_drops) {
  if (IsKeyFrame(*frame)) {
    // emplace leaves an existing group under the same key untouched.
    groups->emplace(key, GroupValues(frame->last_seq_num(), frame->last_seq_num()));
  }
  // Delta frames that arrive before any key frame wait in the stash.
  if (groups->empty()) return kStash;
  while (groups->size() > kMaxGroups) groups->erase(groups->begin());

  auto group = NewestGroupAtOrBefore(groups, key);
  // The frame is older than every known key frame, so no group can serve it.
  if (group == groups->end()) {
    if (report_drops) {
      RTC_LOG(LS_SENSITIVE) << "Generic frame with packet range [" << frame->first_seq_num()
                            << ", " << frame->last_seq_num()
                            << "] has no GoP, dropping frame." << groups->begin()->first;
      CountNoGopDrop(*frame);
    } else {
      RTC_LOG(LS_SENSITIVE) << "Generic frame with packet range [" << frame->first_seq_num()
                            << ", " << frame->last_seq_num()
                            << "] has no GoP, dropping frame. First:" << groups->begin()->first;
    }
    return kDrop;
  }
  // Finding a group ends any run of no-GoP drops, so the run is reported and cleared.
  if (report_drops) ReportNoGopDrops();

  // A gap after the group's padded end means a frame or padding is still missing. For example,
  // padded end 500 lets only a frame with first_seq_num 501 through.
  if (!IsKeyFrame(*frame) &&
      frame->first_seq_num() != static_cast<uint16_t>(group->second.second + 1)) {
    return kStash;
  }

  const uint16_t picture_id = frame->last_seq_num();
  // The reference is the group's last picture id, read before this frame updates it.
  frame->references[0] = seq_num_unwrapper_.Unwrap(group->second.first);
  frame->num_references = IsKeyFrame(*frame) ? 0 : 1;
  // Only a frame newer than the group's last one moves both ends; a late, older frame leaves them
  // where they are.
  if (AheadOf<kSeq>(picture_id, group->second.first)) {
    group->second.first = picture_id;
    group->second.second = picture_id;
  }
  last_picture_id_ = picture_id;
  // Padding stashed right after this frame can now extend the group's padded end.
  UpdateLastWithPadding(picture_id);
  frame->id.picture_id = seq_num_unwrapper_.Unwrap(picture_id);

  // The padding update may have re-keyed the map under this frame's key.
  auto updated = NewestGroupAtOrBefore(groups, key);
  const int padded = updated == groups->end() ? -1 : updated->second.second;
  RTC_LOG(LS_SENSITIVE) << "Find Ref2 :" << frame->first_seq_num() << "=="
                        << frame->last_seq_num() << " kHandOff " << padded << " "
                        << frame->Timestamp();
  return kHandOff;
}

// Opens a drop run on its first drop. Each later drop updates the last sequence number and adds
// its packet span; for example frames [10,12] and [13,15] give 2 frames and a span of 4.
void RtpFrameReferenceFinder::CountNoGopDrop(const RtpFrameObject& frame) {
  if (!drop_report_.active) {
    drop_report_.active = true;
    drop_report_.first_seq_num = frame.first_seq_num();
    drop_report_.dropped_frames = 0;
    drop_report_.dropped_packet_span = 0;
  }
  drop_report_.dropped_frames += 1;
  drop_report_.last_seq_num = frame.last_seq_num();
  drop_report_.dropped_packet_span +=
      static_cast<int64_t>(frame.last_seq_num()) - frame.first_seq_num();
}

// Runs of more than kNoGopReportThreshold frames are logged and posted as an event; shorter runs
// are discarded without a report. Either way the run restarts empty.
void RtpFrameReferenceFinder::ReportNoGopDrops() {
  if (!drop_report_.active) return;
  const std::string text = "Drop Pacekt:" + std::to_string(drop_report_.dropped_packet_span) +
                           " Frame:" + std::to_string(drop_report_.dropped_frames) +
                           " Drop Seq:" + std::to_string(drop_report_.first_seq_num) + "-" +
                           std::to_string(drop_report_.last_seq_num);
  if (drop_report_.dropped_frames > kNoGopReportThreshold) {
    std::vector<std::string> fields = {"100012", text, "", "1004"};
    PostRtcEvent("rtcEvent", 0, fields);
    RTC_LOG(LS_ERROR) << text;
  }
  drop_report_ = DropReport();
}

void RtpFrameReferenceFinder::UpdateLastWithPadding(uint16_t seq_num) {
  UpdateGroupWithPadding(&last_seq_num_gop_, seq_num);
}

template <typename GroupMap>
void RtpFrameReferenceFinder::UpdateGroupWithPadding(GroupMap* groups,
                                                     typename GroupMap::key_type key) {
  // Padding at consecutive sequence numbers after the padded end is consumed one by one. For
  // example, padded end 500 with padding {501, 502, 504} moves the end to 502 and leaves 504
  // stashed.
  auto group = NewestGroupAtOrBefore(groups, key);
  if (group == groups->end()) return;

  uint16_t next = static_cast<uint16_t>(group->second.second + 1);
  auto padding = stashed_padding_.find(next);
  while (padding != stashed_padding_.end()) {
    group->second.second = next;
    RTC_LOG(LS_SENSITIVE) << "UpdateLast: " << next << " -> " << next;
    stashed_padding_.erase(padding);
    ++next;
    padding = stashed_padding_.find(next);
  }

  // No key frame for a long time: keep the group reachable under a recent key.
  if (KeyDistance(key, group->first) > kGroupResetDistance) {
    // The values are copied before clear() destroys them. The map then holds only this group under
    // the new key, so all older groups go with it.
    const GroupValues values = group->second;
    groups->clear();
    groups->emplace(key, values);
  }
}

void RtpFrameReferenceFinder::PaddingReceived(uint16_t seq_num) {
  // Padding older than kMaxPaddingAge is forgotten before the new packet is stored.
  EraseOlderThan(&stashed_padding_, SubSeq(seq_num, kMaxPaddingAge));
  EraseFarFrom<kSeq>(&stashed_padding_, seq_num, kMaxPaddingAge);
  stashed_padding_.insert(seq_num);
  RTC_LOG(LS_SENSITIVE) << "PaddingReceived: " << seq_num;
  // The new padding may close the gap after a group's padded end, so the group is extended and the
  // stash is retried.
  UpdateLastWithPadding(seq_num);
  RetryStash();
}

// Records the cutoff for later ManageFrame calls (-1 means none yet) and drops stashed frames that
// start before seq_num. A frame starting exactly at seq_num stays.
void RtpFrameReferenceFinder::ClearTo(uint16_t seq_num) {
  cleared_to_seq_num_ = seq_num;
  for (auto it = stashed_frames_.begin(); it != stashed_frames_.end();) {
    if (AheadOf<kSeq>(seq_num, (*it)->first_seq_num())) {
      it = stashed_frames_.erase(it);
    } else {
      ++it;
    }
  }
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameVp8(
    RtpFrameObject* frame) {
  const RTPVideoHeader& video_header = frame->GetRtpVideoHeader();
  const auto* header = absl::get_if<RTPVideoHeaderVP8>(&video_header.video_type_header);
  // Without a VP8 header, or without a picture id, temporal index or TL0 index, the frame falls
  // back to picture-id or sequence handling.
  if (header == nullptr) return ManageFrameByIdOrSequence(frame, -1);
  if (header->pictureId == kNoPictureId || header->temporalIdx == kNoTemporalIdx ||
      header->tl0PicIdx == kNoTl0PicIdx) {
    return ManageFrameByIdOrSequence(frame, header->pictureId);
  }
  // The layer tables hold five temporal layers.
  if (header->temporalIdx >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING) << "At most " << kMaxTemporalLayers << " temporal "
                        << "layers are supported.";
    return kDrop;
  }

  const uint16_t picture_id = static_cast<uint16_t>(header->pictureId % kPic);
  frame->id.picture_id = picture_id;
  // The first frame seeds last_picture_id_, so no gap is recorded before it.
  if (last_picture_id_ == -1) last_picture_id_ = picture_id;

  // Each id from last+1 through this one is marked not yet received, capped to the newest
  // kMaxNotYetReceivedFrameAge+1 ids. For example, last 10 and new 14 insert 11..14. Id 14 leaves
  // the set again when UpdateLayerInfoVp8 runs for it.
  if (AheadOf<kPic>(picture_id, last_picture_id_)) {
    // Only the ids the age window below keeps are worth inserting.
    EraseFarFrom<kPic>(&not_yet_received_frames_, picture_id, kMaxNotYetReceivedFrameAge);
    uint16_t first = static_cast<uint16_t>((last_picture_id_ + 1) % kPic);
    if (video_coding_internal::ForwardDiff<kPic>(picture_id, last_picture_id_) >
        kMaxNotYetReceivedFrameAge) {
      first = SubPic(picture_id, kMaxNotYetReceivedFrameAge);
    }
    for (uint16_t id = first;; id = static_cast<uint16_t>((id + 1) % kPic)) {
      not_yet_received_frames_.insert(id);
      if (id == picture_id) break;
    }
    last_picture_id_ = picture_id;
  }

  // The 8-bit TL0 index is unwrapped so the layer table stays ordered across wraps.
  const int64_t unwrapped_tl0 = tl0_unwrapper_.Unwrap(header->tl0PicIdx & 0xFF);
  layer_info_.erase(layer_info_.begin(), layer_info_.lower_bound(unwrapped_tl0 - kMaxLayerInfoTl0Age));
  EraseOlderThan(&not_yet_received_frames_, SubPic(picture_id, kMaxNotYetReceivedFrameAge));

  if (IsKeyFrame(*frame)) {
    frame->num_references = 0;
    // A key frame starts its TL0 row with every layer unknown (-1) and references nothing.
    layer_info_[unwrapped_tl0].fill(-1);
    UpdateLayerInfoVp8(frame, unwrapped_tl0, header->temporalIdx);
    return kHandOff;
  }

  // A base-layer frame opens a new TL0 index and builds on the previous index's row; upper layers
  // read the row of their own index.
  auto layer_info_it =
      layer_info_.find(header->temporalIdx == 0 ? unwrapped_tl0 - 1 : unwrapped_tl0);
  if (layer_info_it == layer_info_.end()) return kStash;

  if (header->temporalIdx == 0) {
    // The new row starts as a copy of the previous one; emplace keeps a row that is already there.
    layer_info_it = layer_info_.emplace(unwrapped_tl0, layer_info_it->second).first;
    frame->num_references = 1;
    frame->references[0] = layer_info_it->second[0];
    UpdateLayerInfoVp8(frame, unwrapped_tl0, header->temporalIdx);
    return kHandOff;
  }

  // A layer-sync frame depends only on the base layer's latest frame.
  if (header->layerSync) {
    frame->num_references = 1;
    frame->references[0] = layer_info_it->second[0];
    UpdateLayerInfoVp8(frame, unwrapped_tl0, header->temporalIdx);
    return kHandOff;
  }

  // Otherwise the frame references the latest frame of every layer up to its own. It waits if one
  // of them is unknown, or if a not-yet-received id lies between that reference and the frame. It
  // is dropped if the reference is not older than the frame.
  frame->num_references = 0;
  for (uint8_t layer = 0; layer <= header->temporalIdx; ++layer) {
    const int64_t reference = layer_info_it->second[layer];
    if (reference == -1) return kStash;
    const uint16_t ref = static_cast<uint16_t>(reference);
    if (AheadOf<kPic>(ref, picture_id)) return kDrop;
    auto not_received = not_yet_received_frames_.upper_bound(ref);
    if (not_received != not_yet_received_frames_.end() &&
        AheadOf<kPic>(picture_id, *not_received)) {
      return kStash;
    }
    if (!AheadOf<kPic>(picture_id, ref)) {
      RTC_LOG(LS_WARNING) << "Frame with picture id " << picture_id << " and packet range ["
                          << frame->first_seq_num() << ", " << frame->last_seq_num()
                          << "] already received, "
                          << " dropping frame.";
      return kDrop;
    }
    frame->references[frame->num_references++] = ref;
  }
  UpdateLayerInfoVp8(frame, unwrapped_tl0, header->temporalIdx);
  return kHandOff;
}

// Records the frame as the latest of its layer in its TL0 row and in each consecutive row after
// it, stopping at a row that already holds a newer frame. For example, rows 7 and 8 both get
// picture 40 unless row 8 already has 42.
void RtpFrameReferenceFinder::UpdateLayerInfoVp8(RtpFrameObject* frame, int64_t unwrapped_tl0,
                                                 uint8_t temporal_idx) {
  const uint16_t picture_id = static_cast<uint16_t>(frame->id.picture_id);
  auto it = layer_info_.find(unwrapped_tl0);
  while (it != layer_info_.end()) {
    int64_t& value = it->second[temporal_idx];
    if (value != -1 && AheadOf<kPic>(static_cast<uint16_t>(value), picture_id)) break;
    value = picture_id;
    ++unwrapped_tl0;
    it = layer_info_.find(unwrapped_tl0);
  }
  not_yet_received_frames_.erase(picture_id);
  UnwrapPictureIds(frame);
}

// Runs last, after all wrap-aware lookups on 15-bit ids are done; the layer tables keep the 15-bit
// values.
void RtpFrameReferenceFinder::UnwrapPictureIds(RtpFrameObject* frame) {
  for (size_t i = 0; i < frame->num_references; ++i)
    frame->references[i] = picture_id_unwrapper_.Unwrap(static_cast<uint32_t>(frame->references[i]));
  frame->id.picture_id = picture_id_unwrapper_.Unwrap(static_cast<uint32_t>(frame->id.picture_id));
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameVp9(
    RtpFrameObject* frame) {
  const RTPVideoHeader& video_header = frame->GetRtpVideoHeader();
  const auto* header = absl::get_if<RTPVideoHeaderVP9>(&video_header.video_type_header);
  if (header == nullptr) return ManageFrameByIdOrSequence(frame, -1);
  if (header->picture_id == kNoPictureId || header->temporal_idx == kNoTemporalIdx)
    return ManageFrameByIdOrSequence(frame, header->picture_id);

  frame->id.spatial_layer = header->spatial_idx;
  frame->inter_layer_predicted = header->inter_layer_predicted;
  const uint16_t picture_id = static_cast<uint16_t>(header->picture_id % kPic);
  frame->id.picture_id = picture_id;
  if (last_picture_id_ == -1) last_picture_id_ = picture_id;

  // In flexible mode the header lists the references directly, as differences from this picture
  // id, capped at kMaxVp9RefPics.
  if (header->flexible_mode) {
    frame->num_references = std::min<size_t>(header->num_ref_pics, kMaxVp9RefPics);
    for (size_t i = 0; i < frame->num_references; ++i)
      frame->references[i] = SubPic(picture_id, header->pid_diff[i]);
    UnwrapPictureIds(frame);
    return kHandOff;
  }

  if (static_cast<uint16_t>(header->tl0_pic_idx) == 0xFFFF) {
    RTC_LOG(LS_WARNING) << "TL0PICIDX is expected to be present in non-flexible mode.";
    return kDrop;
  }
  const int64_t unwrapped_tl0 = tl0_unwrapper_.Unwrap(header->tl0_pic_idx & 0xFF);

  GofInfo* info = nullptr;
  // A structure on a base-layer frame is bound to this TL0 index, starting at this picture id.
  // emplace keeps an existing binding for the index.
  if (header->ss_data_available) {
    if (header->temporal_idx != 0) {
      RTC_LOG(LS_WARNING) << "Received scalability structure on a non base layer frame. "
                             "Scalability structure ignored.";
    } else {
      if (header->gof.num_frames_in_gof > kMaxVp9FramesInGof) return kDrop;
      GofInfoVP9 gof = header->gof;
      // An empty structure is replaced by the single-temporal-layer mode.
      if (gof.num_frames_in_gof == 0) {
        RTC_LOG(LS_WARNING) << "Number of frames in GOF is zero. Assume "
                               "that stream has only one temporal layer.";
        gof.SetGofInfoVP9(kTemporalStructureMode1);
      }
      // The index steps cyclically through scalability_structures_, so the oldest slot is reused.
      current_ss_idx_ = (current_ss_idx_ + 1) % scalability_structures_.size();
      scalability_structures_[current_ss_idx_] = gof;
      scalability_structures_[current_ss_idx_].pid_start = picture_id;
      gof_info_.emplace(unwrapped_tl0,
                        GofInfo(&scalability_structures_[current_ss_idx_], picture_id));
    }
    auto it = gof_info_.find(unwrapped_tl0);
    if (it == gof_info_.end()) return kStash;
    info = &it->second;
    if (IsKeyFrame(*frame)) {
      frame->num_references = 0;
      NoteVp9FrameReceived(picture_id, info);
      UnwrapPictureIds(frame);
      return kHandOff;
    }
  } else if (IsKeyFrame(*frame)) {
    // Without a structure, a key frame is accepted only above spatial layer 0, and only once a
    // structure is known for its TL0 index.
    if (header->spatial_idx == 0) {
      RTC_LOG(LS_WARNING) << "Received keyframe without scalability structure";
      return kDrop;
    }
    auto it = gof_info_.find(unwrapped_tl0);
    if (it == gof_info_.end()) return kStash;
    frame->num_references = 0;
    NoteVp9FrameReceived(picture_id, &it->second);
    UnwrapPictureIds(frame);
    return kHandOff;
  } else {
    // Same base/upper rule as VP8: a base-layer frame extends the previous TL0 index's structure
    // under its own index.
    auto it = gof_info_.find(header->temporal_idx == 0 ? unwrapped_tl0 - 1 : unwrapped_tl0);
    if (it == gof_info_.end()) return kStash;
    if (header->temporal_idx == 0)
      it = gof_info_.emplace(unwrapped_tl0, GofInfo(it->second.gof, picture_id)).first;
    info = &it->second;
  }

  gof_info_.erase(gof_info_.begin(), gof_info_.lower_bound(unwrapped_tl0 - kMaxLayerInfoTl0Age));
  NoteVp9FrameReceived(picture_id, info);

  const GofInfoVP9& gof = *info->gof;
  // A structure with no frames gives no slot to derive references from, so the frame waits.
  if (gof.num_frames_in_gof == 0) return kStash;
  // The slot is the distance from the structure's first picture id, modulo its length. For
  // example, start 100, 4 frames and id 106 give slot 2.
  const size_t gof_idx =
      video_coding_internal::ForwardDiff<kPic>(picture_id, gof.pid_start) % gof.num_frames_in_gof;
  const uint8_t gof_temporal_idx = gof.temporal_idx[gof_idx];
  if (gof_temporal_idx >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING) << "At most " << kMaxTemporalLayers << " temporal "
                        << "layers are supported.";
    return kStash;
  }
  const size_t num_refs = std::min<size_t>(gof.num_ref_pics[gof_idx], kMaxVp9RefPics);
  // The frame waits while a lower temporal layer still misses a frame at or after a reference and
  // before this frame.
  for (size_t i = 0; i < num_refs; ++i) {
    const uint16_t reference = SubPic(picture_id, gof.pid_diff[gof_idx][i]);
    for (size_t layer = 0; layer < gof_temporal_idx; ++layer) {
      auto missing = missing_frames_for_layer_[layer].lower_bound(reference);
      if (missing != missing_frames_for_layer_[layer].end() &&
          AheadOf<kPic>(picture_id, *missing)) {
        return kStash;
      }
    }
  }

  // Up-switch points are recorded once per picture id, with the switching layer, inside a
  // kMaxUpSwitchAge window.
  if (header->temporal_up_switch && up_switch_.find(picture_id) == up_switch_.end()) {
    EraseFarFrom<kPic>(&up_switch_, picture_id, kMaxUpSwitchAge);
    up_switch_.emplace(picture_id, header->temporal_idx);
  }
  up_switch_.erase(up_switch_.begin(), up_switch_.lower_bound(SubPic(picture_id, kMaxUpSwitchAge)));

  frame->num_references = num_refs;
  for (size_t i = 0; i < frame->num_references; ++i) {
    frame->references[i] = SubPic(picture_id, gof.pid_diff[gof_idx][i]);
    // A reference from before an up-switch to a lower layer does not count.
    if (UpSwitchInIntervalVp9(picture_id, header->temporal_idx,
                              static_cast<uint16_t>(frame->references[i]))) {
      --frame->num_references;
    }
  }
  // A frame flagged as not inter-picture predicted ends with no references, even after the
  // bookkeeping above.
  if (!header->inter_pic_predicted) frame->num_references = 0;
  UnwrapPictureIds(frame);
  return kHandOff;
}

// Tracks, per temporal layer, the ids that should have arrived. A frame ahead of the structure's
// last id marks each id in between as missing on the layer its slot names. A late frame is removed
// from its layer's missing set. Returns false for an empty structure or a layer beyond the tables.
bool RtpFrameReferenceFinder::NoteVp9FrameReceived(uint16_t picture_id, GofInfo* info) {
  const GofInfoVP9& gof = *info->gof;
  const size_t frames_in_gof = std::min<size_t>(gof.num_frames_in_gof, kMaxVp9FramesInGof);
  if (frames_in_gof == 0) return false;
  auto warn = [] {
    RTC_LOG(LS_WARNING) << "At most " << kMaxTemporalLayers << " temporal "
                        << "layers are supported.";
  };
  if (AheadOf<kPic>(picture_id, info->last_picture_id)) {
    size_t gof_idx =
        video_coding_internal::ForwardDiff<kPic>(info->last_picture_id, gof.pid_start) % frames_in_gof;
    // Ids between the last one and this one are missing; only the newest
    // ones survive the age window, the older ones just advance the index.
    const uint32_t gap = video_coding_internal::ForwardDiff<kPic>(picture_id, info->last_picture_id) - 1;
    // For a gap longer than kMaxMissingFrameAge only the newest ids are inserted, and the older
    // ones only advance the slot index. For example, a gap of 130 skips 30 and inserts 100.
    const uint32_t skipped = gap > kMaxMissingFrameAge ? gap - kMaxMissingFrameAge : 0;
    // At most one structure's worth of skipped slots is range-checked; the rest of the skip moves
    // the index in one step.
    const uint32_t checked = std::min<uint32_t>(skipped, static_cast<uint32_t>(frames_in_gof));
    for (uint32_t i = 0; i < checked; ++i) {
      gof_idx = (gof_idx + 1) % frames_in_gof;
      if (gof.temporal_idx[gof_idx] >= kMaxTemporalLayers) {
        warn();
        return false;
      }
    }
    gof_idx = (gof_idx + (skipped - checked)) % frames_in_gof;
    for (auto& missing : missing_frames_for_layer_)
      EraseFarFrom<kPic>(&missing, picture_id, kMaxMissingFrameAge);
    uint16_t id = static_cast<uint16_t>((info->last_picture_id + 1 + skipped) % kPic);
    for (; id != picture_id; id = static_cast<uint16_t>((id + 1) % kPic)) {
      gof_idx = (gof_idx + 1) % frames_in_gof;
      RTC_CHECK(gof_idx < kMaxVp9FramesInGof) << "gof_idx < kMaxVp9FramesInGof";
      const uint8_t temporal_idx = gof.temporal_idx[gof_idx];
      if (temporal_idx >= kMaxTemporalLayers) {
        warn();
        return false;
      }
      missing_frames_for_layer_[temporal_idx].insert(id);
    }
    info->last_picture_id = picture_id;
    // Lost frames are never received: forget them once they are too old to
    // be referenced.
    for (auto& missing : missing_frames_for_layer_)
      EraseOlderThan(&missing, SubPic(picture_id, kMaxMissingFrameAge));
  } else {
    const size_t gof_idx =
        video_coding_internal::ForwardDiff<kPic>(picture_id, gof.pid_start) % frames_in_gof;
    const uint8_t temporal_idx = gof.temporal_idx[gof_idx];
    if (temporal_idx >= kMaxTemporalLayers) {
      warn();
      return false;
    }
    missing_frames_for_layer_[temporal_idx].erase(picture_id);
  }
  return true;
}

// True when an up-switch strictly after the reference and before this picture came from a layer
// lower than this frame's. For example: reference 10, picture 15, a layer-0 up-switch at 12, and a
// layer-1 frame.
bool RtpFrameReferenceFinder::UpSwitchInIntervalVp9(uint16_t picture_id, uint8_t temporal_idx,
                                                    uint16_t reference) {
  for (auto it = up_switch_.upper_bound(reference);
       it != up_switch_.end() && AheadOf<kPic>(picture_id, it->first); ++it) {
    if (it->second < temporal_idx) return true;
  }
  return false;
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameH264(
    RtpFrameObject* frame) {
  // H.264 keeps its groups in last_seq_num_gop_, shared with the sequence-number path.
  return ManageFrameH264With(frame, &last_seq_num_gop_);
}

void RtpFrameReferenceFinder::UpdateLastWithPaddingH264() {
  UpdateLastWithPaddingH264With(&last_seq_num_gop_);
}

void RtpFrameReferenceFinder::UpdateH264State(RtpFrameObject* frame, int64_t unwrapped_tl0,
                                              uint8_t temporal_idx) {
  UpdateH264StateWith(frame, &last_seq_num_gop_, unwrapped_tl0, temporal_idx);
}

// Frame marking follows the VP8 layer scheme, but ids are last sequence numbers and a single
// group, the first in the map, tracks the padded end.
template <typename GroupMap>
RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameH264With(
    RtpFrameObject* frame, GroupMap* groups) {
  const FrameMarking& marking = frame->GetRtpVideoHeader().frame_marking;
  if (marking.temporal_id == kNoTemporalIdx) return ManageFrameByIdOrSequence(frame, -1);
  // Frame marking carries three bits of temporal id; the layer tables hold
  // five layers.
  if (marking.temporal_id >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING) << "At most " << kMaxTemporalLayers << " temporal "
                        << "layers are supported.";
    return kDrop;
  }
  RTC_LOG(LS_SENSITIVE) << "ManageFrameH264";

  const uint16_t picture_id = frame->last_seq_num();
  frame->id.picture_id = picture_id;
  frame->id.spatial_layer = marking.layer_id;
  const bool key_frame = IsKeyFrame(*frame);
  // Only a key frame can create the group, under key 0; delta frames before it wait.
  if (key_frame && groups->empty()) groups->emplace(0, GroupValues(picture_id, picture_id));
  if (groups->empty()) return kStash;

  if (!key_frame) {
    const uint16_t padded = groups->begin()->second.second;
    // Sequence numbers from the padded end through this frame's last packet are marked not yet
    // received, capped at kMaxNotYetReceivedSeqNumAge+1. For example, padded 500 and last 505
    // insert 501..505.
    if (AheadOf<kSeq>(picture_id, padded)) {
      EraseFarFrom<kSeq>(&not_yet_received_seq_num_, picture_id, kMaxNotYetReceivedSeqNumAge);
      uint16_t first = static_cast<uint16_t>(padded + 1);
      if (static_cast<uint16_t>(picture_id - padded) > kMaxNotYetReceivedSeqNumAge)
        first = SubSeq(picture_id, kMaxNotYetReceivedSeqNumAge);
      for (uint16_t seq = first;; ++seq) {
        not_yet_received_seq_num_.insert(seq);
        if (seq == picture_id) break;
      }
    }
  }

  const int64_t unwrapped_tl0 = tl0_unwrapper_.Unwrap(marking.tl0_pic_idx);
  layer_info_.erase(layer_info_.begin(), layer_info_.lower_bound(unwrapped_tl0 - kMaxLayerInfoTl0Age));
  EraseOlderThan(&not_yet_received_seq_num_, SubSeq(picture_id, kMaxNotYetReceivedSeqNumAge));

  auto values = [&] {
    return std::string(" tl0_pic_idx: ") + std::to_string(marking.tl0_pic_idx) +
           " unwrapped_tl0: " + std::to_string(unwrapped_tl0) +
           " tid: " + std::to_string(marking.temporal_id) + " " +
           std::to_string(frame->first_seq_num()) + "==" + std::to_string(frame->last_seq_num());
  };

  if (key_frame) {
    frame->num_references = 0;
    layer_info_[unwrapped_tl0].fill(-1);
    RTC_LOG(LS_SENSITIVE) << "ManageFrameH264: kHandOff fill layer_info: " << values();
    UpdateH264State(frame, unwrapped_tl0, marking.temporal_id);
    return kHandOff;
  }

  auto layer_info_it =
      layer_info_.find(marking.temporal_id == 0 ? unwrapped_tl0 - 1 : unwrapped_tl0);
  if (layer_info_it == layer_info_.end()) {
    RTC_LOG(LS_SENSITIVE) << "ManageFrameH264: kStash: " << values();
    return kStash;
  }

  if (marking.temporal_id == 0) {
    RTC_LOG(LS_SENSITIVE) << "ManageFrameH264: tid == 0 kHandOff: " << values()
                          << " layer_info_it: " << layer_info_it->first;
    layer_info_it = layer_info_.emplace(unwrapped_tl0, layer_info_it->second).first;
    frame->num_references = 1;
    frame->references[0] = layer_info_it->second[0];
    UpdateH264State(frame, unwrapped_tl0, marking.temporal_id);
    return kHandOff;
  }

  if (marking.base_layer_sync) {
    RTC_LOG(LS_SENSITIVE) << "ManageFrameH264: blSync kHandOff: "
                          << " tl0_pic_idx: " << static_cast<int>(marking.tl0_pic_idx)
                          << " unwrapped_tl0: " << unwrapped_tl0
                          << " tid: " << static_cast<int>(marking.temporal_id) << " blSync: " << 1
                          << " " << frame->first_seq_num() << "==" << frame->last_seq_num();
    frame->num_references = 1;
    frame->references[0] = layer_info_it->second[0];
    UpdateH264State(frame, unwrapped_tl0, marking.temporal_id);
    return kHandOff;
  }

  frame->num_references = 0;
  // As for VP8: the frame waits on unknown or not-yet-received references, and is dropped for a
  // reference not older than itself.
  for (uint8_t layer = 0; layer <= marking.temporal_id; ++layer) {
    const int64_t reference = layer_info_it->second[layer];
    if (reference == -1) return kStash;
    const uint16_t ref = static_cast<uint16_t>(reference);
    if (AheadOf<kSeq>(ref, picture_id)) return kDrop;
    auto not_received = not_yet_received_seq_num_.upper_bound(ref);
    if (not_received != not_yet_received_seq_num_.end() &&
        AheadOf<kSeq>(picture_id, *not_received)) {
      return kStash;
    }
    if (!AheadOf<kSeq>(picture_id, ref)) {
      RTC_LOG(LS_WARNING) << "Frame with picture id " << picture_id << " and packet range ["
                          << frame->first_seq_num() << ", " << frame->last_seq_num()
                          << "] already received, "
                          << " dropping frame.";
      return kDrop;
    }
    frame->references[frame->num_references++] = ref;
  }
  UpdateH264State(frame, unwrapped_tl0, marking.temporal_id);
  RTC_LOG(LS_SENSITIVE) << "ManageFrameH264: kHandOff: " << values();
  return kHandOff;
}

template <typename GroupMap>
void RtpFrameReferenceFinder::UpdateLastWithPaddingH264With(GroupMap* groups) {
  if (groups->empty()) return;
  GroupValues& group = groups->begin()->second;
  uint16_t next = static_cast<uint16_t>(group.second + 1);
  auto padding = stashed_padding_.find(next);
  while (padding != stashed_padding_.end()) {
    group.second = next;
    stashed_padding_.erase(padding);
    ++next;
    padding = stashed_padding_.find(next);
  }
}

template <typename GroupMap>
void RtpFrameReferenceFinder::UpdateH264StateWith(RtpFrameObject* frame, GroupMap* groups,
                                                  int64_t unwrapped_tl0, uint8_t temporal_idx) {
  if (groups->empty()) return;
  const uint16_t picture_id = static_cast<uint16_t>(frame->id.picture_id);
  {
    GroupValues& group = groups->begin()->second;
    // Only a newer frame moves both ends; padding right after it can then extend the padded end.
    if (AheadOf<kSeq>(picture_id, group.first)) {
      group.first = picture_id;
      group.second = picture_id;
    }
  }
  UpdateLastWithPaddingH264();

  // Records the frame in its TL0 row and the consecutive rows after it, as for VP8 but in
  // sequence-number order.
  auto it = layer_info_.find(unwrapped_tl0);
  while (it != layer_info_.end()) {
    int64_t& value = it->second[temporal_idx];
    if (value != -1 && AheadOf<kSeq>(static_cast<uint16_t>(value), picture_id)) break;
    value = picture_id;
    ++unwrapped_tl0;
    it = layer_info_.find(unwrapped_tl0);
  }

  // References and id are unwrapped only after the 16-bit table updates.
  for (size_t i = 0; i < frame->num_references; ++i)
    frame->references[i] = seq_num_unwrapper_.Unwrap(static_cast<uint32_t>(frame->references[i]));
  frame->id.picture_id = seq_num_unwrapper_.Unwrap(picture_id);

  // The frame's own packets and the padding after it have arrived.
  if (groups->empty()) return;
  const uint16_t padded = groups->begin()->second.second;
  const uint16_t first = frame->first_seq_num();
  if (!AheadOrAt<kSeq>(padded, first)) return;
  // Erases every not-yet-received entry from first through padded, measured as unsigned distance
  // from first. For example, first 65534 and padded 2 give span 4 and clear 65534..2.
  const uint16_t span = static_cast<uint16_t>(padded - first);
  for (auto seq = not_yet_received_seq_num_.begin(); seq != not_yet_received_seq_num_.end();) {
    if (static_cast<uint16_t>(*seq - first) <= span) {
      seq = not_yet_received_seq_num_.erase(seq);
    } else {
      ++seq;
    }
  }
}

// The wrapper's instantiations.
template RtpFrameReferenceFinder::FrameDecision
RtpFrameReferenceFinder::ManageFrameBySequence<RtpFrameReferenceFinder::UnwrappedGroupMap>(
    RtpFrameObject*, UnwrappedGroupMap*, int32_t, bool);
template void
RtpFrameReferenceFinder::UpdateGroupWithPadding<RtpFrameReferenceFinder::UnwrappedGroupMap>(
    UnwrappedGroupMap*, int32_t);
template RtpFrameReferenceFinder::FrameDecision
RtpFrameReferenceFinder::ManageFrameH264With<RtpFrameReferenceFinder::UnwrappedGroupMap>(
    RtpFrameObject*, UnwrappedGroupMap*);
template void
RtpFrameReferenceFinder::UpdateLastWithPaddingH264With<RtpFrameReferenceFinder::UnwrappedGroupMap>(
    UnwrappedGroupMap*);
template void
RtpFrameReferenceFinder::UpdateH264StateWith<RtpFrameReferenceFinder::UnwrappedGroupMap>(
    RtpFrameObject*, UnwrappedGroupMap*, int64_t, uint8_t);

}  // namespace video_coding
}  // namespace vrtc
