/*
 * Tracks which frames of a generic-descriptor stream are decodable and reports losses to the
 * sender. OnReceivedPacket watches sequence numbers and first-packet frame details for gaps and
 * undecodable dependencies. OnAssembledFrame adds each non-discardable frame whose dependencies
 * are all decodable to the decodable set. Both methods share one frame id unwrapper, so each id is
 * unwrapped relative to the last id either method saw. On a loss, HandleLoss names the newest
 * decodable frame's first sequence number in a loss notification, or asks for a key frame when no
 * decodable frame has been seen yet.
 */
#include "modules/video_coding/loss_notification_controller.h"

#include <iterator>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The decodable set is trimmed to kKeptFrames ids once it passes
// kMaxDecodableFrames: dependencies reach only a few frames back.
constexpr size_t kMaxDecodableFrames = 6000;
constexpr size_t kKeptFrames = 3000;

}  // namespace

// Steps relative to the previous value: a newer value adds its forward distance and an older one
// subtracts its backward distance. So 65535 then 0 gives +1, and 0 then 65535 gives -1; the first
// value is taken as is, and a repeat leaves the count unchanged.
int64_t LossNotificationController::FrameIdUnwrapper::Unwrap(uint16_t value) {
  if (last_value_) {
    const uint16_t forward = value - *last_value_;
    if (IsNewerSequenceNumber(value, *last_value_)) {
      last_unwrapped_ += forward;
    } else if (value != *last_value_) {
      last_unwrapped_ -= 65536 - forward;
    }
  } else {
    last_unwrapped_ = value;
  }
  last_value_ = value;
  return last_unwrapped_;
}

LossNotificationController::LossNotificationController(
    KeyFrameRequestSender* key_frame_request_sender,
    LossNotificationSender* loss_notification_sender)
    : key_frame_request_sender_(key_frame_request_sender),
      loss_notification_sender_(loss_notification_sender) {}

LossNotificationController::~LossNotificationController() = default;

void LossNotificationController::OnReceivedPacket(uint16_t rtp_seq_num,
                                                  const FrameDetails* frame) {
  if (last_received_seq_num_ && !IsNewerSequenceNumber(rtp_seq_num, *last_received_seq_num_))
    return;  // reordered or repeated: the earlier packet already counted
  // Trims first, so the dependency checks below always run on a bounded set.
  DiscardOldInformation();

  // A gap is any step other than +1 from the last accepted number; the cast makes 65535 to 0 a
  // step of one.
  const bool seq_num_gap =
      last_received_seq_num_ && rtp_seq_num != static_cast<uint16_t>(*last_received_seq_num_ + 1);
  last_received_seq_num_ = rtp_seq_num;

  if (frame != nullptr) {
    const int64_t unwrapped_frame_id = frame_id_unwrapper_.Unwrap(frame->frame_id);
    // Frame ids must rise; a repeated or reordered id is dropped, leaving the current frame's
    // decodability as it was.
    if (last_received_unwrapped_frame_id_ &&
        unwrapped_frame_id <= *last_received_unwrapped_frame_id_) {
      RTC_LOG(LS_WARNING) << "Repeated or reordered frame ID (" << unwrapped_frame_id << ").";
      return;
    }
    last_received_unwrapped_frame_id_ = unwrapped_frame_id;

    if (frame->frame_dependency_diffs.empty()) {
      // A key frame: nothing before it matters, and nothing was lost for it.
      decodable_frame_ids_.clear();
      current_frame_potentially_decodable_ = true;
    } else {
      current_frame_potentially_decodable_ =
          AllDependenciesDecodable(unwrapped_frame_id, frame->frame_dependency_diffs);
      // Notifies when the frame is undecodable or when packets were lost before it; the flag tells
      // the sender whether this frame can still be decoded.
      if (!current_frame_potentially_decodable_ || seq_num_gap)
        HandleLoss(rtp_seq_num, current_frame_potentially_decodable_);
    }
  } else if (seq_num_gap || !current_frame_potentially_decodable_) {
    current_frame_potentially_decodable_ = false;
    HandleLoss(rtp_seq_num, false);
  }
}

void LossNotificationController::OnAssembledFrame(
    uint16_t first_seq_num, uint16_t frame_id, bool discardable,
    absl::Span<const uint16_t> frame_dependency_diffs) {
  DiscardOldInformation();
  // Only non-discardable frames whose every dependency is decodable join the set, and each such
  // frame's first sequence number becomes what a later loss notification names.
  if (discardable) return;
  const int64_t unwrapped_frame_id = frame_id_unwrapper_.Unwrap(frame_id);
  if (!AllDependenciesDecodable(unwrapped_frame_id, frame_dependency_diffs)) return;
  last_decodable_non_discardable_first_seq_num_ = first_seq_num;
  decodable_frame_ids_.insert(unwrapped_frame_id);
}

void LossNotificationController::DiscardOldInformation() {
  // The set is ordered, so erasing from the front keeps the newest kKeptFrames ids: 6001 entries
  // become 3000.
  if (decodable_frame_ids_.size() <= kMaxDecodableFrames) return;
  decodable_frame_ids_.erase(
      decodable_frame_ids_.begin(),
      std::next(decodable_frame_ids_.begin(), decodable_frame_ids_.size() - kKeptFrames));
}

bool LossNotificationController::AllDependenciesDecodable(
    int64_t unwrapped_frame_id, absl::Span<const uint16_t> frame_dependency_diffs) const {
  for (uint16_t diff : frame_dependency_diffs) {
    // Each dependency is the frame id minus its diff in the unwrapped space, so a diff can reach
    // back across a wrap; an empty list counts as decodable.
    if (decodable_frame_ids_.count(unwrapped_frame_id - diff) == 0) return false;
  }
  return true;
}

void LossNotificationController::HandleLoss(uint16_t last_received_seq_num,
                                            bool decodability_flag) {
  // Buffering is always allowed in these notifications.
  if (last_decodable_non_discardable_first_seq_num_) {
    loss_notification_sender_->SendLossNotification(*last_decodable_non_discardable_first_seq_num_,
                                                    last_received_seq_num, decodability_flag,
                                                    /*buffering_allowed=*/true);
  } else {
    key_frame_request_sender_->RequestKeyFrame();
  }
}

}  // namespace vrtc
