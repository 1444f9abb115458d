// The feedback the video receive side sends back to the sender, as
// interfaces: the receive stream's RTCP feedback buffer implements them, the
// NACK module and the loss notification controller call them.
//
//   class Feedback : public vrtc::NackSender, public vrtc::KeyFrameRequestSender {
//     void SendNack(const std::vector<uint16_t>& seqs, bool buffering_allowed) override;
//     void RequestKeyFrame() override;
//   };
#ifndef MODULES_VIDEO_CODING_INCLUDE_FEEDBACK_SENDERS_H_
#define MODULES_VIDEO_CODING_INCLUDE_FEEDBACK_SENDERS_H_

#include <stdint.h>

#include <vector>

namespace vrtc {

class NackSender {
 public:
  // `sequence_numbers` oldest first. `buffering_allowed`: the request may be
  // held back and sent with the next compound RTCP packet.
  virtual void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) = 0;

 protected:
  virtual ~NackSender() = default;
};

class KeyFrameRequestSender {
 public:
  virtual void RequestKeyFrame() = 0;

 protected:
  virtual ~KeyFrameRequestSender() = default;
};

class LossNotificationSender {
 public:
  // `last_decoded_seq_num`: first packet of the last frame known decodable;
  // `last_received_seq_num`: the packet that revealed the loss.
  virtual void SendLossNotification(uint16_t last_decoded_seq_num, uint16_t last_received_seq_num,
                                    bool decodability_flag, bool buffering_allowed) = 0;

 protected:
  virtual ~LossNotificationSender() = default;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INCLUDE_FEEDBACK_SENDERS_H_
