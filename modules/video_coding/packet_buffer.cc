#include "modules/video_coding/packet_buffer.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "absl/types/variant.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace video_coding {
namespace {

constexpr size_t kMaxTimestampHistory = 1000;
// The most sequence numbers one packet may add to the missing set.
constexpr uint16_t kMaxMissingPacketsPerStep = 1000;
// Slot indices stay valid across the 16-bit wrap only for power-of-two
// sizes no larger than the number space.
constexpr size_t kLargestSize = 65536;
// The most spans of given-up numbers ahead of the newest packet remembered.
// Between two inserted packets there is rarely more than one (a gap NACK gave
// up, or a dropped packet); past this the oldest are forgotten.
constexpr size_t kMaxGivenUpAheadSpans = 64;

bool IsValidSize(size_t size) { return size != 0 && (size & (size - 1)) == 0 && size <= kLargestSize; }

bool AheadOf(uint16_t a, uint16_t b) { return IsNewerSequenceNumber(a, b); }

void FreePayload(ReceivedVideoPacket* packet) { std::vector<uint8_t>().swap(packet->payload); }

int SpatialLayerOf(const RtpGenericFrameDescriptor& descriptor) {
  const uint8_t mask = descriptor.SpatialLayersBitmask();
  if (mask == 0) return 0;
  int layer = 0;
  while (((mask >> layer) & 1) == 0) ++layer;
  return layer;
}

}  // namespace

PacketBuffer::PacketBuffer(Clock* clock, size_t start_buffer_size, size_t max_buffer_size,
                           OnAssembledFrameCallback* assembled_frame_callback)
    : clock_(clock),
      size_(start_buffer_size),
      max_size_(max_buffer_size),
      assembled_frame_callback_(assembled_frame_callback),
      sps_pps_idr_is_h264_keyframe_(IsFieldTrialEnabled("VRTC-SpsPpsIdrIsH264Keyframe")) {
  if (!IsValidSize(start_buffer_size) || !IsValidSize(max_buffer_size) ||
      start_buffer_size > max_buffer_size) {
    // Another size would break the slot indexing across the wrap.
    RTC_LOG(LS_WARNING) << "PacketBuffer sizes " << start_buffer_size << "/" << max_buffer_size
                        << " are not powers of two up to 65536 in order; using "
                        << kDefaultStartSize << "/" << kDefaultMaxSize << ".";
    size_ = kDefaultStartSize;
    max_size_ = kDefaultMaxSize;
  }
  data_buffer_.resize(size_);
  sequence_buffer_.resize(size_);
}

PacketBuffer::~PacketBuffer() { Clear(); }

bool PacketBuffer::InsertPacket(ReceivedVideoPacket* packet,
                                absl::optional<RtpPacketOrigin> origin, bool reset_quality) {
  Frames found_frames;
  {
    rtc::RecursiveLockScope scope(&lock_);

    if (rtp_timestamps_history_set_.insert(packet->timestamp).second) {
      rtp_timestamps_history_queue_.push_back(packet->timestamp);
      ++unique_frames_seen_;
      if (rtp_timestamps_history_set_.size() > kMaxTimestampHistory) {
        rtp_timestamps_history_set_.erase(rtp_timestamps_history_queue_.front());
        rtp_timestamps_history_queue_.pop_front();
      }
    }

    const uint16_t seq_num = packet->seq_num;
    if (!first_packet_received_) {
      first_seq_num_ = seq_num;
      first_packet_received_ = true;
    } else if (AheadOf(first_seq_num_, seq_num)) {
      // Already decoded past this packet: it can only be a late copy.
      if (is_cleared_to_first_seq_num_) {
        FreePayload(packet);
        return true;
      }
      first_seq_num_ = seq_num;
    }

    if (reset_quality) quality_counter_.Reset();
    if (!origin) {
      quality_counter_.Add(seq_num, RecentRtpQualityCounter::Origin::kAsSent);
    } else if (origin->kind == static_cast<int>(RtpPacketOriginKind::kFec)) {
      quality_counter_.Add(seq_num, RecentRtpQualityCounter::Origin::kFec);
    } else if (origin->kind == static_cast<int>(RtpPacketOriginKind::kRtx)) {
      quality_counter_.Add(seq_num, RecentRtpQualityCounter::Origin::kRtx);
    }

    size_t index = seq_num % size_;
    if (sequence_buffer_[index].used) {
      if (sequence_buffer_[index].seq_num == seq_num) {
        FreePayload(packet);  // duplicate
        return true;
      }
      while (sequence_buffer_[seq_num % size_].used && ExpandBufferSize()) {
      }
      index = seq_num % size_;
      if (sequence_buffer_[index].used) {
        RTC_LOG(LS_WARNING) << "PacketBuffer is already at max size (" << size_
                            << "), failed to increase size.";
        RTC_LOG(LS_WARNING) << "Clear PacketBuffer and request key frame.";
        ClearLocked();
        FreePayload(packet);
        return false;
      }
    }

    SlotInfo& slot = sequence_buffer_[index];
    slot.seq_num = seq_num;
    slot.frame_begin = packet->is_first_packet_in_frame();
    slot.frame_end = packet->is_last_packet_in_frame();
    slot.used = true;
    slot.continuous = false;
    slot.frame_created = false;
    slot.assembled = false;
    // The slot gets a copy of the record and takes the payload over.
    std::vector<uint8_t> payload = std::move(packet->payload);
    FreePayload(packet);
    data_buffer_[index] = *packet;
    data_buffer_[index].payload = std::move(payload);

    if (packet->times_nacked == 0) UpdateJitter(*packet);
    UpdateMissingPackets(seq_num);

    RTC_LOG(LS_SENSITIVE) << "[VJitter]RTP seq :" << seq_num << " index :" << index
                          << " size:" << data_buffer_[index].payload_size()
                          << (packet->video_header.frame_type == VideoFrameType::kVideoFrameKey
                                  ? " Key Frame"
                                  : " Delta Frame")
                          << (!origin ? " Real" : origin->kind == 1 ? " Fec" : " Rtx")
                          << " Packet TimeStamp:" << packet->timestamp / 90
                          << (slot.frame_begin ? " FirstPacket" : "")
                          << (slot.frame_end ? " LastPacket" : "")
                          << (packet->generic_descriptor ? " has generic descriptor"
                                                         : " no generic descriptor");

    const int64_t now_ms = clock_->NowMs();
    last_received_packet_ms_ = now_ms;
    if (packet->video_header.frame_type == VideoFrameType::kVideoFrameKey)
      last_received_keyframe_packet_ms_ = now_ms;

    found_frames = FindFrames(seq_num);
    no_longer_missing_.push_back(seq_num);
    FindFramesAfterNoLongerMissing(&found_frames);
  }
  for (std::unique_ptr<RtpFrameObject>& frame : found_frames)
    assembled_frame_callback_->OnAssembledFrame(std::move(frame));
  return true;
}

void PacketBuffer::ClearTo(uint16_t seq_num) {
  rtc::RecursiveLockScope scope(&lock_);
  if (is_cleared_to_first_seq_num_ && AheadOf(first_seq_num_, seq_num)) return;
  if (!first_packet_received_) return;

  const uint16_t clear_to = seq_num + 1;
  const size_t diff = static_cast<uint16_t>(clear_to - first_seq_num_);
  const size_t iterations = std::min(diff, size_);
  for (size_t i = 0; i < iterations; ++i) {
    const size_t index = first_seq_num_ % size_;
    SlotInfo& slot = sequence_buffer_[index];
    if (AheadOf(clear_to, slot.seq_num)) {
      if (slot.used && !slot.assembled) {
        RTC_LOG(LS_SENSITIVE) << "[VJitter] seq:" << slot.seq_num << " Not Complete But Render To "
                              << clear_to << " Clear It";
      }
      FreeSlot(index);
    }
    ++first_seq_num_;
  }
  first_seq_num_ = clear_to;
  is_cleared_to_first_seq_num_ = true;

  // Keeps the newest entry not ahead of the cleared point.
  auto first_ahead = missing_packets_.upper_bound(clear_to);
  if (first_ahead != missing_packets_.begin())
    missing_packets_.erase(missing_packets_.begin(), std::prev(first_ahead));
  TrimGivenUpPackets();
}

void PacketBuffer::Clear() {
  rtc::RecursiveLockScope scope(&lock_);
  ClearLocked();
}

void PacketBuffer::ClearLocked() {
  for (size_t i = 0; i < size_; ++i) {
    const SlotInfo& slot = sequence_buffer_[i];
    // A free slot holds no payload: nothing to release, and the buffer may
    // have grown to thousands of slots.
    if (!slot.used) continue;
    if (!slot.assembled) {
      RTC_LOG(LS_SENSITIVE) << "[VJitter] seq:" << slot.seq_num
                            << " Not Complete Clear All Clear It";
    }
    FreeSlot(i);
  }
  first_packet_received_ = false;
  is_cleared_to_first_seq_num_ = false;
  last_received_packet_ms_.reset();
  last_received_keyframe_packet_ms_.reset();
  newest_inserted_seq_num_.reset();
  missing_packets_.clear();
  given_up_packets_.clear();
  given_up_ahead_.clear();
  no_longer_missing_.clear();
}

void PacketBuffer::PaddingReceived(uint16_t seq_num) {
  Frames found_frames;
  {
    rtc::RecursiveLockScope scope(&lock_);
    UpdateMissingPackets(seq_num);
    no_longer_missing_.push_back(seq_num);
    FindFramesAfterNoLongerMissing(&found_frames);
  }
  for (std::unique_ptr<RtpFrameObject>& frame : found_frames)
    assembled_frame_callback_->OnAssembledFrame(std::move(frame));
}

void PacketBuffer::PacketsGivenUp(uint16_t first, uint16_t last) {
  Frames found_frames;
  {
    rtc::RecursiveLockScope scope(&lock_);
    const uint16_t span = static_cast<uint16_t>(last - first);
    // Only numbers still missing matter, and there are few of those: walk
    // them, not the range.
    for (auto it = missing_packets_.lower_bound(first);
         it != missing_packets_.end() && static_cast<uint16_t>(*it - first) <= span; ++it) {
      given_up_packets_.insert(given_up_packets_.end(), *it);
      no_longer_missing_.push_back(*it);
    }
    RememberGivenUpAhead(first, last);
    TrimGivenUpPackets();
    // The span may cover a held frame's own numbers (a key frame recovered
    // ahead of what NACK had seen, then given up with the rest of a gap too
    // long to list): the walk starts after each number that was missing, not
    // only after the span.
    found_frames = FindFrames(static_cast<uint16_t>(last + 1));
    FindFramesAfterNoLongerMissing(&found_frames);
  }
  for (std::unique_ptr<RtpFrameObject>& frame : found_frames)
    assembled_frame_callback_->OnAssembledFrame(std::move(frame));
}

absl::optional<int64_t> PacketBuffer::LastReceivedPacketMs() const {
  rtc::RecursiveLockScope scope(&lock_);
  return last_received_packet_ms_;
}

absl::optional<int64_t> PacketBuffer::LastReceivedKeyframePacketMs() const {
  rtc::RecursiveLockScope scope(&lock_);
  return last_received_keyframe_packet_ms_;
}

int PacketBuffer::GetUniqueFramesSeen() const {
  rtc::RecursiveLockScope scope(&lock_);
  return unique_frames_seen_;
}

size_t PacketBuffer::size() const {
  rtc::RecursiveLockScope scope(&lock_);
  return size_;
}

void PacketBuffer::ResetQualityCounter() { quality_counter_.Reset(); }

RecentRtpQualityCounter::Snapshot PacketBuffer::GetAndResetQualityCounter() {
  return quality_counter_.GetAndReset();
}

ReceivedVideoPacket* PacketBuffer::GetPacket(uint16_t seq_num) {
  const size_t index = seq_num % size_;
  if (!sequence_buffer_[index].used || sequence_buffer_[index].seq_num != seq_num) return nullptr;
  return &data_buffer_[index];
}

void PacketBuffer::FreeSlot(size_t index) {
  FreePayload(&data_buffer_[index]);
  sequence_buffer_[index].used = false;
}

bool PacketBuffer::ExpandBufferSize() {
  if (size_ == max_size_) return false;
  const size_t new_size = std::min(max_size_, 2 * size_);
  std::vector<ReceivedVideoPacket> new_data_buffer(new_size);
  std::vector<SlotInfo> new_sequence_buffer(new_size);
  for (size_t i = 0; i < size_; ++i) {
    if (!sequence_buffer_[i].used) continue;
    const size_t index = sequence_buffer_[i].seq_num % new_size;
    new_sequence_buffer[index] = sequence_buffer_[i];
    new_data_buffer[index] = std::move(data_buffer_[i]);
  }
  size_ = new_size;
  sequence_buffer_ = std::move(new_sequence_buffer);
  data_buffer_ = std::move(new_data_buffer);
  RTC_LOG(LS_INFO) << "PacketBuffer size expanded to " << new_size;
  return true;
}

bool PacketBuffer::PotentialNewFrame(uint16_t seq_num) const {
  const size_t index = seq_num % size_;
  const size_t prev_index = index > 0 ? index - 1 : size_ - 1;
  const SlotInfo& entry = sequence_buffer_[index];
  const SlotInfo& prev_entry = sequence_buffer_[prev_index];
  if (!entry.used || entry.seq_num != seq_num || entry.frame_created) return false;
  if (entry.frame_begin) return true;
  if (!prev_entry.used || prev_entry.frame_created ||
      prev_entry.seq_num != static_cast<uint16_t>(entry.seq_num - 1))
    return false;
  if (data_buffer_[prev_index].timestamp != data_buffer_[index].timestamp) return false;
  return prev_entry.continuous;
}

bool PacketBuffer::EarlierPacketMissing(uint16_t start_seq_num) const {
  return !missing_packets_.empty() && !AheadOf(*missing_packets_.begin(), start_seq_num);
}

bool PacketBuffer::KeyFrameHeadMayBeLate(uint16_t start_seq_num, int max_nack_count) const {
  // Without NACK a missing packet is lost for good: waiting gains nothing.
  if (max_nack_count < 0) return false;
  const uint16_t before = static_cast<uint16_t>(start_seq_num - 1);
  if (is_cleared_to_first_seq_num_ && AheadOf(first_seq_num_, before)) return false;
  return missing_packets_.count(before) != 0 && given_up_packets_.count(before) == 0;
}

void PacketBuffer::RememberGivenUpAhead(uint16_t first, uint16_t last) {
  // Before the first packet nothing is known missing, and the first packet
  // makes no earlier number missing.
  if (!newest_inserted_seq_num_) return;
  const uint16_t newest = *newest_inserted_seq_num_;
  if (!AheadOf(last, newest)) return;
  // Keep only the part after the newest packet.
  if (!AheadOf(first, newest) ||
      static_cast<uint16_t>(last - first) >= static_cast<uint16_t>(last - newest)) {
    first = static_cast<uint16_t>(newest + 1);
  }
  if (!given_up_ahead_.empty() &&
      static_cast<uint16_t>(given_up_ahead_.back().last + 1) == first) {
    given_up_ahead_.back().last = last;
    return;
  }
  given_up_ahead_.push_back({first, last});
  if (given_up_ahead_.size() > kMaxGivenUpAheadSpans) given_up_ahead_.pop_front();
}

void PacketBuffer::EnterGivenUpAhead(uint16_t newest) {
  // Every span starts ahead of the previous newest number; the part the new
  // one passed is now missing (at most its last 1000) or was received.
  size_t kept = 0;
  for (size_t i = 0; i < given_up_ahead_.size(); ++i) {
    SeqNumSpan span = given_up_ahead_[i];
    if (!AheadOf(span.first, newest)) {
      const bool reaches_past = AheadOf(span.last, newest);
      const uint16_t passed_last = reaches_past ? static_cast<uint16_t>(newest - 1) : span.last;
      const uint16_t passed = static_cast<uint16_t>(passed_last - span.first);
      for (auto it = missing_packets_.lower_bound(span.first);
           it != missing_packets_.end() && static_cast<uint16_t>(*it - span.first) <= passed; ++it) {
        given_up_packets_.insert(given_up_packets_.end(), *it);
      }
      // Each number passed is followed by another one passed, by a number
      // still missing, or by the packet making them missing: only after the
      // last can a frame start.
      no_longer_missing_.push_back(passed_last);
      if (!reaches_past) continue;
      span.first = static_cast<uint16_t>(newest + 1);
    }
    given_up_ahead_[kept++] = span;
  }
  given_up_ahead_.resize(kept);
}

void PacketBuffer::TrimGivenUpPackets() {
  if (missing_packets_.empty()) {
    given_up_packets_.clear();
    return;
  }
  given_up_packets_.erase(given_up_packets_.begin(),
                          given_up_packets_.lower_bound(*missing_packets_.begin()));
}

void PacketBuffer::FindFramesAfterNoLongerMissing(Frames* found_frames) {
  // A walk stops at a frame it holds and at a packet whose frame lost its
  // head, so the frame starting right after a number that stops being
  // missing may never be reached from that number (the number completes a
  // frame still held behind an older hole, or its frame's head is lost for
  // good) although it no longer waits for anything before it: an IDR-only
  // key frame held while that number was missing. Look at it directly.
  // Walking again from a frame already looked at finds the same answer.
  for (size_t i = 0; i < no_longer_missing_.size(); ++i) {
    const uint16_t next = static_cast<uint16_t>(no_longer_missing_[i] + 1);
    // Most such numbers are followed by another missing one (a gap given up
    // whole): nothing to walk.
    if (!PotentialNewFrame(next)) continue;
    Frames frames = FindFrames(next);
    std::move(frames.begin(), frames.end(), std::back_inserter(*found_frames));
  }
  no_longer_missing_.clear();
}

void PacketBuffer::ReleaseHeldFrame(uint16_t start_seq_num, uint16_t end_seq_num) {
  const size_t count = static_cast<uint16_t>(end_seq_num - start_seq_num) + 1u;
  for (size_t i = 0; i < count && i < size_; ++i)
    sequence_buffer_[static_cast<uint16_t>(start_seq_num + i) % size_].frame_created = false;
}

PacketBuffer::Frames PacketBuffer::FindFrames(uint16_t seq_num) {
  Frames found_frames;
  for (size_t i = 0; i < size_ && PotentialNewFrame(seq_num); ++i, ++seq_num) {
    const size_t index = seq_num % size_;
    sequence_buffer_[index].continuous = true;
    if (!sequence_buffer_[index].frame_end) continue;

    // The frame ends here: walk back to its first packet.
    size_t frame_size = 0;
    int max_nack_count = -1;
    uint16_t start_seq_num = seq_num;
    int64_t min_recv_time = std::numeric_limits<int64_t>::max();
    int64_t max_recv_time = std::numeric_limits<int64_t>::min();
    RtpPacketInfos::vector_type packet_infos;
    size_t start_index = index;
    size_t tested_packets = 0;
    const VideoCodecType codec = data_buffer_[index].codec();
    const bool is_h264 = codec == kVideoCodecH264;
    const bool is_h265 = codec == kVideoCodecH265;
    const uint32_t frame_timestamp = data_buffer_[index].timestamp;
    bool has_h264_sps = false, has_h264_pps = false, has_h264_idr = false;
    bool is_h264_keyframe = false;
    bool has_h265_sps = false, has_h265_pps = false, has_h265_irap = false;
    bool is_h265_keyframe = false;
    int idr_width = -1, idr_height = -1;

    while (true) {
      ++tested_packets;
      ReceivedVideoPacket& packet = data_buffer_[start_index];
      frame_size += packet.payload_size();
      max_nack_count = std::max(max_nack_count, packet.times_nacked);
      sequence_buffer_[start_index].frame_created = true;
      min_recv_time = std::min(min_recv_time, packet.packet_info.receive_time_ms());
      max_recv_time = std::max(max_recv_time, packet.packet_info.receive_time_ms());
      packet_infos.push_back(packet.packet_info);

      if (!is_h264 && !is_h265 && sequence_buffer_[start_index].frame_begin) break;

      if (is_h264) {
        const auto* h264 = absl::get_if<RTPVideoHeaderH264>(&packet.video_header.video_type_header);
        if (h264 == nullptr || h264->nalus_length >= kMaxNalusPerPacket) return found_frames;
        for (size_t j = 0; j < h264->nalus_length; ++j) {
          switch (h264->nalus[j].type) {
            case 5: has_h264_idr = true; break;
            case 7: has_h264_sps = true; break;
            case 8: has_h264_pps = true; break;
            default: break;
          }
        }
        if (has_h264_idr && ((has_h264_sps && has_h264_pps) || !sps_pps_idr_is_h264_keyframe_))
          is_h264_keyframe = true;
      }

      if (is_h265 && !is_h265_keyframe) {
        const auto* h265 = absl::get_if<RTPVideoHeaderH265>(&packet.video_header.video_type_header);
        if (h265 == nullptr || h265->nalus_length >= kMaxNalusPerPacket) return found_frames;
        for (size_t j = 0; j < h265->nalus_length; ++j) {
          switch (h265->nalus[j].type) {
            case 19: case 20: case 21: has_h265_irap = true; break;
            case 33: has_h265_sps = true; break;
            case 34: has_h265_pps = true; break;
            default: break;
          }
        }
        if (has_h265_irap && has_h265_sps && has_h265_pps) {
          is_h265_keyframe = true;
          if (packet.video_header.width != 0 && packet.video_header.height != 0) {
            idr_width = packet.video_header.width;
            idr_height = packet.video_header.height;
          }
        }
      }

      if (tested_packets == size_) break;
      const size_t prev_index = start_index > 0 ? start_index - 1 : size_ - 1;
      // The slot must still hold the previous packet: one freed since this
      // frame's packets were found continuous (ClearTo inside the frame)
      // or left from an older lap never joins the frame.
      const bool prev_present =
          sequence_buffer_[prev_index].used &&
          sequence_buffer_[prev_index].seq_num == static_cast<uint16_t>(start_seq_num - 1);
      if (is_h264 || is_h265) {
        // First-packet flags are not trusted: the frame reaches back over
        // every packet with its timestamp.
        if (!prev_present || data_buffer_[prev_index].timestamp != frame_timestamp) break;
      } else if (!prev_present) {
        // The frame lost its head after it was found continuous.
        ReleaseHeldFrame(start_seq_num, seq_num);
        return found_frames;
      }
      start_index = prev_index;
      --start_seq_num;
    }

    std::reverse(packet_infos.begin(), packet_infos.end());

    // The walk stopped at a gap. An H.264 IDR frame without its SPS or PPS
    // (a key frame with the SPS/PPS/IDR switch off) cannot start a decoder:
    // the missing packet may be its own head with the parameter sets,
    // arriving late, so it waits as a delta frame behind a hole does. A key
    // frame that carries its parameter sets and IDR (every H.265 key frame
    // does) has its head; what is missing belongs to an earlier frame.
    if (is_h264 && is_h264_keyframe && !(has_h264_sps && has_h264_pps) &&
        KeyFrameHeadMayBeLate(start_seq_num, max_nack_count)) {
      ReleaseHeldFrame(start_seq_num, seq_num);
      return found_frames;
    }

    if (is_h264) {
      if (has_h264_idr && (!has_h264_sps || !has_h264_pps)) {
        RTC_LOG(LS_WARNING) << "Received H.264-IDR frame (SPS: " << has_h264_sps
                            << ", PPS: " << has_h264_pps << "). Treating as "
                            << (sps_pps_idr_is_h264_keyframe_ ? "delta" : "key")
                            << " frame since VRTC-SpsPpsIdrIsH264Keyframe is "
                            << (sps_pps_idr_is_h264_keyframe_ ? "enabled." : "disabled");
      }
      data_buffer_[start_index].video_header.frame_type =
          is_h264_keyframe ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
      // A delta frame behind a hole cannot be decoded yet: keep it until the
      // earlier packets arrive.
      if (!is_h264_keyframe && EarlierPacketMissing(start_seq_num)) {
        ReleaseHeldFrame(start_seq_num, seq_num);
        return found_frames;
      }
    }

    if (is_h265) {
      if (has_h265_irap && (!has_h265_sps || !has_h265_pps)) {
        RTC_LOG(LS_WARNING) << "Received H.265-IDR frame (SPS: " << has_h265_sps
                            << ", PPS: " << has_h265_pps
                            << "). Treating as delta frame since "
                               "VRTC-SpsPpsIdrIsH265Keyframe is always enabled.";
      }
      ReceivedVideoPacket& first = data_buffer_[start_index];
      if (is_h265_keyframe) {
        first.video_header.frame_type = VideoFrameType::kVideoFrameKey;
        if (idr_width >= 1 && idr_height >= 1) {
          first.video_header.width = static_cast<uint16_t>(idr_width);
          first.video_header.height = static_cast<uint16_t>(idr_height);
        }
      } else {
        first.video_header.frame_type = VideoFrameType::kVideoFrameDelta;
        if (EarlierPacketMissing(start_seq_num)) {
          ReleaseHeldFrame(start_seq_num, seq_num);
          return found_frames;
        }
      }
    }

    missing_packets_.erase(missing_packets_.begin(), missing_packets_.upper_bound(seq_num));
    TrimGivenUpPackets();

    const ReceivedVideoPacket* first_packet = GetPacket(start_seq_num);
    const ReceivedVideoPacket* last_packet = GetPacket(seq_num);
    RTC_CHECK(first_packet != nullptr && last_packet != nullptr);
    if (RTC_LOG_IS_ON(LS_SENSITIVE)) {
      const auto& descriptor = first_packet->generic_descriptor;
      RTC_LOG(LS_SENSITIVE)
          << "[VJitter]RTP Frame Complete seq :" << start_seq_num << " == " << seq_num
          << (first_packet->video_header.frame_type == VideoFrameType::kVideoFrameKey
                  ? " Key Frame"
                  : " Delta Frame")
          << " Ssrc: " << first_packet->ssrc << " TimeStamp:" << first_packet->timestamp / 90
          << " Duration:" << (max_recv_time - min_recv_time)
          << " Ms Width: " << (descriptor ? descriptor->Width() : -1)
          << " Height: " << (descriptor ? descriptor->Height() : -1)
          << " SpatialLayer: " << (descriptor ? SpatialLayerOf(*descriptor) : -1)
          << " generic_descriptor:"
          << (descriptor ? " has generic_descriptor" : " no generic_descriptor");
    }

    rtc::scoped_refptr<EncodedImageBuffer> bitstream = EncodedImageBuffer::Create(frame_size);
    const size_t packet_count = static_cast<uint16_t>(seq_num - start_seq_num) + 1u;
    size_t offset = 0;
    for (size_t k = 0; k < packet_count; ++k) {
      const ReceivedVideoPacket* packet = GetPacket(static_cast<uint16_t>(start_seq_num + k));
      RTC_CHECK(packet != nullptr);
      const size_t length = packet->payload_size();
      RTC_CHECK_LE(offset + length, bitstream->size());
      if (length > 0) memcpy(bitstream->data() + offset, packet->payload.data(), length);
      offset += length;
    }

    found_frames.push_back(std::make_unique<RtpFrameObject>(
        start_seq_num, seq_num, last_packet->marker_bit, max_nack_count, min_recv_time,
        max_recv_time, first_packet->timestamp, first_packet->ntp_time_ms,
        last_packet->video_header.video_timing, first_packet->payload_type,
        first_packet->codec(), last_packet->video_header.rotation,
        last_packet->video_header.content_type, first_packet->video_header,
        last_packet->video_header.color_space, first_packet->generic_descriptor,
        RtpPacketInfos(std::move(packet_infos)), std::move(bitstream)));

    for (size_t k = 0; k < packet_count; ++k) {
      const size_t slot_index = static_cast<uint16_t>(start_seq_num + k) % size_;
      FreeSlot(slot_index);
      sequence_buffer_[slot_index].assembled = true;
    }
  }
  return found_frames;
}

void PacketBuffer::UpdateMissingPackets(uint16_t seq_num) {
  if (!newest_inserted_seq_num_) newest_inserted_seq_num_ = seq_num;
  if (AheadOf(seq_num, *newest_inserted_seq_num_)) {
    const uint16_t old_seq_num = seq_num - kMaxMissingPacketsPerStep;
    missing_packets_.erase(missing_packets_.begin(), missing_packets_.lower_bound(old_seq_num));
    TrimGivenUpPackets();
    // A long jump adds only the last 1000 numbers.
    if (AheadOf(old_seq_num, *newest_inserted_seq_num_)) newest_inserted_seq_num_ = old_seq_num;
    ++*newest_inserted_seq_num_;
    // Every number added here is newer than all the set holds, so each goes
    // in at the end: the hint makes a jump's up to 1000 inserts linear
    // instead of a tree search each.
    while (AheadOf(seq_num, *newest_inserted_seq_num_)) {
      missing_packets_.insert(missing_packets_.end(), *newest_inserted_seq_num_);
      ++*newest_inserted_seq_num_;
    }
    if (!given_up_ahead_.empty()) EnterGivenUpAhead(seq_num);
  } else {
    missing_packets_.erase(seq_num);
    given_up_packets_.erase(seq_num);
  }
}

void PacketBuffer::UpdateJitter(const ReceivedVideoPacket& packet) {
  const uint32_t rtp_time_ms = packet.timestamp / 90;
  const int64_t now_ms = clock_->NowMs();
  if (last_rtp_time_ms_ == 0 || last_arrival_time_ms_ == 0) {
    last_rtp_time_ms_ = rtp_time_ms;
    last_arrival_time_ms_ = now_ms;
    return;
  }
  // Transit-time difference against the previous packet, in 32 bits like
  // the RTP clock it comes from.
  const int32_t transit_delta = static_cast<int32_t>(
      (rtp_time_ms - last_rtp_time_ms_) + static_cast<uint32_t>(last_arrival_time_ms_ - now_ms));
  const int64_t change = static_cast<int64_t>(transit_delta) - last_transit_delta_ms_;
  const uint32_t magnitude = static_cast<uint32_t>(change < 0 ? -change : change);
  const uint32_t jitter = packet_jitter_ms_.load(std::memory_order_relaxed);
  packet_jitter_ms_.store((magnitude + 4 * jitter) / 5, std::memory_order_relaxed);
  last_transit_delta_ms_ = transit_delta;
  last_rtp_time_ms_ = rtp_time_ms;
  last_arrival_time_ms_ = now_ms;
}

}  // namespace video_coding
}  // namespace vrtc
