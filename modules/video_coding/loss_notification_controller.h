// vrtc::LossNotificationController: for a video stream whose packets carry
// generic frame descriptors, tells the sender about losses. With a frame
// known to be decodable it sends a loss notification naming that frame (so
// the encoder can continue from it); without one it requests a key frame.
//
//   vrtc::LossNotificationController controller(&feedback, &feedback);
//   controller.OnReceivedPacket(seq, &frame_info);   // frame_info on first packets only
//   controller.OnAssembledFrame(frame->first_seq_num(), frame_id, discardable, diffs);
//
// Not thread-safe: the receive stream calls it from its packet thread.
#ifndef MODULES_VIDEO_CODING_LOSS_NOTIFICATION_CONTROLLER_H_
#define MODULES_VIDEO_CODING_LOSS_NOTIFICATION_CONTROLLER_H_

#include <stdint.h>

#include <set>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "modules/video_coding/include/feedback_senders.h"

namespace vrtc {

class LossNotificationController {
 public:
  // What the first packet of a frame says about the frame.
  struct FrameDetails {
    uint16_t frame_id = 0;
    // Subtracted from the frame id; none for a key frame.
    absl::Span<const uint16_t> frame_dependency_diffs;
  };

  LossNotificationController(KeyFrameRequestSender* key_frame_request_sender,
                             LossNotificationSender* loss_notification_sender);
  ~LossNotificationController();

  // `frame` only for the first packet of a frame.
  void OnReceivedPacket(uint16_t rtp_seq_num, const FrameDetails* frame);
  void OnAssembledFrame(uint16_t first_seq_num, uint16_t frame_id, bool discardable,
                        absl::Span<const uint16_t> frame_dependency_diffs);

  size_t decodable_frame_count() const { return decodable_frame_ids_.size(); }

 private:
  // 16-bit numbers to a 64-bit count that follows the wrap both ways (and
  // may go below zero, unlike the receive path's packet unwrapper).
  class FrameIdUnwrapper {
   public:
    int64_t Unwrap(uint16_t value);

   private:
    absl::optional<uint16_t> last_value_;
    int64_t last_unwrapped_ = 0;
  };

  void DiscardOldInformation();
  bool AllDependenciesDecodable(int64_t unwrapped_frame_id,
                                absl::Span<const uint16_t> frame_dependency_diffs) const;
  void HandleLoss(uint16_t last_received_seq_num, bool decodability_flag);

  KeyFrameRequestSender* const key_frame_request_sender_;
  LossNotificationSender* const loss_notification_sender_;
  FrameIdUnwrapper frame_id_unwrapper_;
  absl::optional<int64_t> last_received_unwrapped_frame_id_;
  absl::optional<uint16_t> last_received_seq_num_;
  bool current_frame_potentially_decodable_ = true;
  absl::optional<uint16_t> last_decodable_non_discardable_first_seq_num_;
  std::set<int64_t> decodable_frame_ids_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_LOSS_NOTIFICATION_CONTROLLER_H_
