// vrtc::video_coding::RtpFrameReferenceFinder: gives each frame that the
// packet buffer assembled a picture id and the picture ids it references, so
// the frame buffer can order decoding. References come from the generic
// frame descriptor, else the codec header (VP8 temporal layers, VP9 flexible
// mode or scalability structure, H.264 frame marking), else from sequence
// numbers grouped by key frame. Frames that cannot be decided yet are stashed
// and retried after every hand-off; frames that can never be decoded are
// dropped.
//
//   class Stream : public vrtc::video_coding::OnCompleteFrameCallback {
//     void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
//       frame_buffer_.InsertFrame(std::move(frame));
//     }
//   };
//   vrtc::video_coding::RtpFrameReferenceFinder finder(&stream);
//   finder.ManageFrame(std::move(assembled_frame));
//   finder.PaddingReceived(padding_seq_num);
//   finder.ClearTo(last_decoded_seq_num);
//
// Not thread-safe: the owner serialises every call under its own lock.
#ifndef MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_
#define MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_

#include <stdint.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "modules/video_coding/codecs/vp9/include/vp9_globals.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/internal/wrap_around_order.h"

namespace vrtc {
namespace video_coding {

class OnCompleteFrameCallback {
 public:
  virtual ~OnCompleteFrameCallback() = default;
  virtual void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) = 0;
};

class RtpFrameReferenceFinder {
 public:
  enum FrameDecision { kStash = 0, kHandOff = 1, kDrop = 2 };

  RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback, int64_t picture_id_offset = 0);
  virtual ~RtpFrameReferenceFinder();
  RtpFrameReferenceFinder(const RtpFrameReferenceFinder&) = delete;
  RtpFrameReferenceFinder& operator=(const RtpFrameReferenceFinder&) = delete;

  void ManageFrame(std::unique_ptr<RtpFrameObject> frame);
  void PaddingReceived(uint16_t seq_num);
  // Everything up to `seq_num` was decoded: stashed frames behind it can go.
  void ClearTo(uint16_t seq_num);

  size_t stashed_frame_count() const { return stashed_frames_.size(); }

 protected:
  static constexpr uint32_t kSeqNumModulus = 1 << 16;
  static constexpr uint32_t kPicIdModulus = 1 << 15;
  static constexpr int kMaxTemporalLayers = 5;
  static constexpr size_t kMaxGroups = 20;

  // (last picture id, last picture id with padding) of a key-frame group.
  using GroupValues = std::pair<uint16_t, uint16_t>;
  using SeqNumGroupMap =
      std::map<uint16_t, GroupValues, video_coding_internal::OlderFirst<uint16_t, kSeqNumModulus>>;
  using SeqNumSet = std::set<uint16_t, video_coding_internal::OlderFirst<uint16_t, kSeqNumModulus>>;
  using PicIdSet = std::set<uint16_t, video_coding_internal::OlderFirst<uint16_t, kPicIdModulus>>;
  // Keys in the wrapping 32-bit order: the wrapper's groups keyed by
  // unwrapped sequence numbers.
  struct Int32OlderFirst {
    bool operator()(int32_t a, int32_t b) const {
      return video_coding_internal::AheadOf32(static_cast<uint32_t>(b), static_cast<uint32_t>(a));
    }
  };
  using UnwrappedGroupMap = std::map<int32_t, GroupValues, Int32OlderFirst>;

  virtual void UpdateLastWithPadding(uint16_t seq_num);
  virtual FrameDecision ManageFrameByIdOrSequence(RtpFrameObject* frame, int picture_id);
  virtual FrameDecision ManageFrameH264(RtpFrameObject* frame);
  virtual void UpdateLastWithPaddingH264();
  virtual void UpdateH264State(RtpFrameObject* frame, int64_t unwrapped_tl0, uint8_t temporal_idx);

  // The shared bodies of the group-map operations, for the plain map here
  // and the unwrapped one of the wrapper. `report_drops` keeps the run of
  // "no GoP" drops and reports it when a later frame finds its group.
  template <typename GroupMap>
  FrameDecision ManageFrameBySequence(RtpFrameObject* frame, GroupMap* groups,
                                      typename GroupMap::key_type key, bool report_drops);
  template <typename GroupMap>
  void UpdateGroupWithPadding(GroupMap* groups, typename GroupMap::key_type key);
  template <typename GroupMap>
  FrameDecision ManageFrameH264With(RtpFrameObject* frame, GroupMap* groups);
  template <typename GroupMap>
  void UpdateLastWithPaddingH264With(GroupMap* groups);
  template <typename GroupMap>
  void UpdateH264StateWith(RtpFrameObject* frame, GroupMap* groups, int64_t unwrapped_tl0,
                           uint8_t temporal_idx);

  // Picture id from the generic frame id or -1: the picture-id branch of
  // ManageFrameByIdOrSequence, shared with the wrapper.
  FrameDecision ManageFrameByPictureId(RtpFrameObject* frame, int picture_id);

  int last_picture_id_ = -1;
  SeqNumSet stashed_padding_;
  video_coding_internal::Unwrapper<kSeqNumModulus> seq_num_unwrapper_;

 private:
  using LayerPictureIds = std::array<int64_t, kMaxTemporalLayers>;
  struct GofInfo {
    GofInfo(GofInfoVP9* gof, uint16_t last_picture_id) : gof(gof), last_picture_id(last_picture_id) {}
    GofInfoVP9* gof;
    uint16_t last_picture_id;
  };
  struct DropReport {
    bool active = false;
    uint16_t first_seq_num = 0;
    uint16_t last_seq_num = 0;
    int64_t dropped_frames = 0;
    int64_t dropped_packet_span = 0;
  };

  FrameDecision ManageFrameInternal(RtpFrameObject* frame);
  void RetryStash();
  void HandOffFrame(std::unique_ptr<RtpFrameObject> frame);
  FrameDecision ManageFrameGeneric(RtpFrameObject* frame, const RtpGenericFrameDescriptor& descriptor);
  FrameDecision ManageFrameVp8(RtpFrameObject* frame);
  void UpdateLayerInfoVp8(RtpFrameObject* frame, int64_t unwrapped_tl0, uint8_t temporal_idx);
  FrameDecision ManageFrameVp9(RtpFrameObject* frame);
  // False when the structure names a temporal layer beyond the supported.
  bool NoteVp9FrameReceived(uint16_t picture_id, GofInfo* info);
  bool UpSwitchInIntervalVp9(uint16_t picture_id, uint8_t temporal_idx, uint16_t reference);
  void UnwrapPictureIds(RtpFrameObject* frame);
  void CountNoGopDrop(const RtpFrameObject& frame);
  void ReportNoGopDrops();

  SeqNumGroupMap last_seq_num_gop_;
  PicIdSet not_yet_received_frames_;
  SeqNumSet not_yet_received_seq_num_;
  std::deque<std::unique_ptr<RtpFrameObject>> stashed_frames_;
  std::map<int64_t, LayerPictureIds> layer_info_;
  size_t current_ss_idx_ = 0;
  std::array<GofInfoVP9, 50> scalability_structures_;
  std::map<int64_t, GofInfo> gof_info_;
  std::map<uint16_t, uint8_t, video_coding_internal::OlderFirst<uint16_t, kPicIdModulus>>
      up_switch_;
  std::array<PicIdSet, kMaxTemporalLayers> missing_frames_for_layer_;
  int cleared_to_seq_num_ = -1;
  OnCompleteFrameCallback* const frame_callback_;
  video_coding_internal::Unwrapper<kSeqNumModulus> generic_frame_id_unwrapper_;
  video_coding_internal::Unwrapper<kPicIdModulus> picture_id_unwrapper_;
  video_coding_internal::Unwrapper<256> tl0_unwrapper_;
  DropReport drop_report_;
  const int64_t picture_id_offset_;
};

}  // namespace video_coding
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_
