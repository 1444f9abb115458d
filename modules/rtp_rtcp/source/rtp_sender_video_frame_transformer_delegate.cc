#include "modules/rtp_rtcp/source/rtp_sender_video_frame_transformer_delegate.h"

#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {

RTPSenderVideoFrameTransformerDelegate::RTPSenderVideoFrameTransformerDelegate(
    RTPSenderVideo* sender, rtc::scoped_refptr<FrameTransformerInterface> transformer,
    uint32_t ssrc)
    : sender_(sender), frame_transformer_(std::move(transformer)), ssrc_(ssrc) {}

RTPSenderVideoFrameTransformerDelegate::~RTPSenderVideoFrameTransformerDelegate() = default;

void RTPSenderVideoFrameTransformerDelegate::Init() {
  frame_transformer_->RegisterTransformedFrameSinkCallback(
      rtc::scoped_refptr<TransformedFrameCallback>(this), ssrc_);
}

void RTPSenderVideoFrameTransformerDelegate::OnTransformedFrame(
    std::unique_ptr<TransformableVideoFrameInterface> frame) {
  rtc::RecursiveLockScope scope(&sender_lock_);
  if (sender_ == nullptr || !encoder_queue_known_) {
    // The frame dies here; the encoder queue keeps sending its own frames.
    ++dropped_frames_;
    return;
  }
  // Unreachable until the send path hands frames to the transformer and so
  // names the queue their results must be sent on.
  frame.reset();
}

void RTPSenderVideoFrameTransformerDelegate::Reset() {
  rtc::scoped_refptr<FrameTransformerInterface> transformer;
  {
    rtc::RecursiveLockScope scope(&sender_lock_);
    sender_ = nullptr;
    transformer = std::move(frame_transformer_);
  }
  // Outside the lock: the transformer may be delivering a frame right now.
  if (transformer) transformer->UnregisterTransformedFrameSinkCallback(ssrc_);
}

size_t RTPSenderVideoFrameTransformerDelegate::dropped_frames_for_testing() const {
  rtc::RecursiveLockScope scope(&sender_lock_);
  return dropped_frames_;
}

}  // namespace vrtc
