// vrtc::video_coding::PacketBuffer: the first stage of the video receive
// path. It keeps received packets in a ring of slots indexed by sequence
// number, notices when all packets of a frame are present and continuous,
// and hands each complete frame (one RtpFrameObject) to its callback. For
// H.264 and H.265 it decides from the NAL unit types whether a frame is a key
// frame, and holds back a delta frame while an earlier packet is missing. An
// H.264 IDR frame without its SPS or PPS (a key frame while
// "VRTC-SpsPpsIdrIsH264Keyframe" is off) is held too while the packet just
// before it is missing and NACKed (it may be the frame's own head with the
// parameter sets, late), until that packet arrives, is cleared, or is given
// up. A key frame whose packets carry its SPS, PPS and IDR (H.265: IRAP, SPS
// and PPS, as every H.265 key frame) goes out as soon as it is complete.
// Nothing before the stream's first packet, or before the first packet after
// a Clear() (an overflow), is known missing: a frame begun there goes out
// without the packets of its head that arrive after the rest (the first key
// frame without its late parameter sets, say).
//
//   class Sink : public vrtc::video_coding::OnAssembledFrameCallback {
//     void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override;
//   };
//   vrtc::video_coding::PacketBuffer buffer(clock, /*start_size=*/512, /*max_size=*/2048, &sink);
//   if (!buffer.InsertPacket(&packet, origin, /*reset_quality=*/false))
//     RequestKeyFrame();  // the buffer overflowed and was cleared
//   buffer.ClearTo(decoded_frame_last_seq);
//   for (const auto& range : nack_module.TakeGivenUpPackets())
//     buffer.PacketsGivenUp(range.first, range.last);
//
// Sizes must be powers of two (so that sequence number modulo size stays a
// valid index across the 16-bit wrap); others are refused in the constructor,
// which then uses 512 and 2048. Thread-safe; frames are handed out on the
// inserting thread after the buffer's lock was released.
#ifndef MODULES_VIDEO_CODING_PACKET_BUFFER_H_
#define MODULES_VIDEO_CODING_PACKET_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "absl/types/optional.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/internal/sequence_number_order.h"
#include "modules/video_coding/received_video_packet.h"
#include "modules/video_coding/recent_rtp_quality_counter.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace video_coding {

class OnAssembledFrameCallback {
 public:
  virtual ~OnAssembledFrameCallback() = default;
  virtual void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) = 0;
};

class PacketBuffer {
 public:
  static constexpr size_t kDefaultStartSize = 512;
  static constexpr size_t kDefaultMaxSize = 2048;

  PacketBuffer(Clock* clock, size_t start_buffer_size, size_t max_buffer_size,
               OnAssembledFrameCallback* assembled_frame_callback);
  virtual ~PacketBuffer();

  // Takes the packet's payload (the record keeps the rest). `origin` is
  // absent for a packet received as sent. `reset_quality` restarts the
  // quality counter first (the stream's layer changed). False only when the
  // buffer was full at its maximum size and had to be cleared: the caller
  // then asks for a key frame.
  virtual bool InsertPacket(ReceivedVideoPacket* packet,
                            absl::optional<RtpPacketOrigin> origin = absl::nullopt,
                            bool reset_quality = false);
  // Everything up to and including `seq_num` was decoded; packets at or
  // before it arriving later are dropped.
  void ClearTo(uint16_t seq_num);
  void Clear();
  // A padding-only packet with this sequence number arrived (not stored).
  void PaddingReceived(uint16_t seq_num);
  // The sequence numbers `first` to `last` (inclusive, across the wrap)
  // will not come back: the NACK module gave them up, or the owner dropped
  // their packets before inserting them. A key frame held behind one of
  // them is handed out without it. Numbers ahead of the newest packet (a gap
  // given up before the packet showing it is inserted, a packet dropped in
  // order) count once a later packet makes them missing; the buffer keeps
  // the newest 64 such spans.
  void PacketsGivenUp(uint16_t first, uint16_t last);

  absl::optional<int64_t> LastReceivedPacketMs() const;
  absl::optional<int64_t> LastReceivedKeyframePacketMs() const;
  int GetUniqueFramesSeen() const;
  size_t size() const;

  void ResetQualityCounter();
  RecentRtpQualityCounter::Snapshot GetAndResetQualityCounter();
  // Smoothed packet transit jitter, ms; no lock taken.
  uint32_t PacketJitterMs() const { return packet_jitter_ms_.load(std::memory_order_relaxed); }

 protected:
  // The stored packet with this sequence number, or null. Lock held.
  virtual ReceivedVideoPacket* GetPacket(uint16_t seq_num);

 private:
  struct SlotInfo {
    uint16_t seq_num = 0;
    bool frame_begin = false;
    bool frame_end = false;
    bool used = false;
    bool continuous = false;
    bool frame_created = false;
    bool assembled = false;
  };
  using Frames = std::vector<std::unique_ptr<RtpFrameObject>>;
  // Sequence numbers `first` to `last`, inclusive, across the wrap.
  struct SeqNumSpan {
    uint16_t first = 0;
    uint16_t last = 0;
  };

  bool ExpandBufferSize();
  bool PotentialNewFrame(uint16_t seq_num) const;
  Frames FindFrames(uint16_t seq_num);
  void ClearLocked();
  void UpdateMissingPackets(uint16_t seq_num);
  void UpdateJitter(const ReceivedVideoPacket& packet);
  void FreeSlot(size_t index);
  bool EarlierPacketMissing(uint16_t start_seq_num) const;
  bool KeyFrameHeadMayBeLate(uint16_t start_seq_num, int max_nack_count) const;
  void TrimGivenUpPackets();
  void RememberGivenUpAhead(uint16_t first, uint16_t last);
  void EnterGivenUpAhead(uint16_t newest);
  void ReleaseHeldFrame(uint16_t start_seq_num, uint16_t end_seq_num);
  // Walks from the number after each entry of no_longer_missing_, then
  // empties it.
  void FindFramesAfterNoLongerMissing(Frames* found_frames);

  Clock* const clock_;
  mutable rtc::RecursiveLock lock_;
  size_t size_;
  size_t max_size_;
  uint16_t first_seq_num_ = 0;
  bool first_packet_received_ = false;
  bool is_cleared_to_first_seq_num_ = false;
  std::vector<ReceivedVideoPacket> data_buffer_;
  std::vector<SlotInfo> sequence_buffer_;
  OnAssembledFrameCallback* const assembled_frame_callback_;
  absl::optional<int64_t> last_received_packet_ms_;
  absl::optional<int64_t> last_received_keyframe_packet_ms_;
  int unique_frames_seen_ = 0;
  absl::optional<uint16_t> newest_inserted_seq_num_;
  std::set<uint16_t, video_coding_internal::SeqNumOlderFirst> missing_packets_;
  // Entries of missing_packets_ nobody asks for any more; a key frame does
  // not wait for them. Only numbers in missing_packets_ enter, and entries
  // older than its oldest are dropped, so it stays as small.
  std::set<uint16_t, video_coding_internal::SeqNumOlderFirst> given_up_packets_;
  // Given-up numbers ahead of newest_inserted_seq_num_, oldest span first;
  // as the newest passes them, those a packet made missing enter
  // given_up_packets_. Bounded; emptied by Clear().
  std::deque<SeqNumSpan> given_up_ahead_;
  // Numbers that stopped being missing (received, padding, given up) during
  // the current call, whose following frame is to be looked at again before
  // the call returns. Empty between calls; at most one step's missing
  // numbers (1000) and the call's own.
  std::vector<uint16_t> no_longer_missing_;
  const bool sps_pps_idr_is_h264_keyframe_;
  std::set<uint32_t> rtp_timestamps_history_set_;
  std::deque<uint32_t> rtp_timestamps_history_queue_;
  RecentRtpQualityCounter quality_counter_;

  int32_t last_transit_delta_ms_ = 0;
  std::atomic<uint32_t> packet_jitter_ms_{0};
  uint32_t last_rtp_time_ms_ = 0;
  int64_t last_arrival_time_ms_ = 0;
};

}  // namespace video_coding
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_PACKET_BUFFER_H_
