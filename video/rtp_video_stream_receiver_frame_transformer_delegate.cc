/*
 * Sends assembled frames to an application frame transformer and passes the frames it returns back
 * to the receiver. When a network thread is given, that handover happens on it. The mutex guards
 * the transformer reference and the receiver pointer. Callers copy them out under the lock and
 * then call the transformer unlocked. The expected order is Init to register, TransformFrame for
 * each frame, OnTransformedFrame as frames return, then Reset. After Reset, returned frames find
 * no receiver and are dropped.
 */
#include "video/rtp_video_stream_receiver_frame_transformer_delegate.h"

#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace vrtc {

TransformableVideoReceiverFrame::TransformableVideoReceiverFrame(
    std::unique_ptr<video_coding::RtpFrameObject> frame)
    : frame_(std::move(frame)) {}

TransformableVideoReceiverFrame::~TransformableVideoReceiverFrame() = default;

rtc::scoped_refptr<EncodedImageBufferInterface> TransformableVideoReceiverFrame::GetEncodedData()
    const {
  // Once ReleaseFrame has moved frame_ out, these accessors return null, do nothing, or return
  // false instead of touching an empty pointer.
  return frame_ ? frame_->GetEncodedData() : nullptr;
}

void TransformableVideoReceiverFrame::SetEncodedData(
    rtc::scoped_refptr<EncodedImageBufferInterface> data) {
  if (frame_) frame_->SetEncodedData(std::move(data));
}

bool TransformableVideoReceiverFrame::IsKeyFrame() const {
  return frame_ && frame_->frame_type() == VideoFrameType::kVideoFrameKey;
}

RtpVideoStreamReceiverFrameTransformerDelegate::RtpVideoStreamReceiverFrameTransformerDelegate(
    RtpVideoFrameReceiver* receiver, rtc::scoped_refptr<FrameTransformerInterface> transformer,
    rtc::Thread* network_thread, uint32_t ssrc)
    : receiver_(receiver),
      frame_transformer_(std::move(transformer)),
      network_thread_(network_thread),
      ssrc_(ssrc) {}

RtpVideoStreamReceiverFrameTransformerDelegate::~RtpVideoStreamReceiverFrameTransformerDelegate() =
    default;

void RtpVideoStreamReceiverFrameTransformerDelegate::Init() {
  rtc::scoped_refptr<FrameTransformerInterface> transformer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reference is copied under the lock so the registration call runs unlocked, and a
    // concurrent Reset cannot drop the last reference mid-call.
    transformer = frame_transformer_;
  }
  if (transformer) {
    transformer->RegisterTransformedFrameSinkCallback(
        rtc::scoped_refptr<TransformedFrameCallback>(this), ssrc_);
  }
}

void RtpVideoStreamReceiverFrameTransformerDelegate::Reset() {
  rtc::scoped_refptr<FrameTransformerInterface> transformer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the receiver under the same mutex that ManageFrame holds means no frame reaches the
    // receiver after Reset returns.
    receiver_ = nullptr;
    transformer = std::move(frame_transformer_);
  }
  // Outside the lock: the transformer may be handing a frame back right now.
  if (transformer) transformer->UnregisterTransformedFrameSinkCallback(ssrc_);
}

void RtpVideoStreamReceiverFrameTransformerDelegate::TransformFrame(
    std::unique_ptr<video_coding::RtpFrameObject> frame) {
  rtc::scoped_refptr<FrameTransformerInterface> transformer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transformer = frame_transformer_;
  }
  if (!transformer) return;
  transformer->TransformFrame(std::make_unique<TransformableVideoReceiverFrame>(std::move(frame)),
                              ssrc_);
}

void RtpVideoStreamReceiverFrameTransformerDelegate::OnTransformedFrame(
    std::unique_ptr<TransformableVideoFrameInterface> frame) {
  // With no thread given, or when already on it, the frame is handed over at once without posting
  // a task.
  if (network_thread_ == nullptr || network_thread_->IsCurrent()) {
    ManageFrame(std::move(frame));
    return;
  }
  // The reference keeps this delegate alive until the task has run.
  rtc::scoped_refptr<RtpVideoStreamReceiverFrameTransformerDelegate> delegate(this);
  // Shared so that a task dropped unrun (the thread stopped) still frees it.
  auto holder = std::make_shared<std::unique_ptr<TransformableVideoFrameInterface>>(std::move(frame));
  network_thread_->PostTask(RTC_FROM_HERE,
                            [delegate, holder] { delegate->ManageFrame(std::move(*holder)); });
}

void RtpVideoStreamReceiverFrameTransformerDelegate::ManageFrame(
    std::unique_ptr<TransformableVideoFrameInterface> frame) {
  // Only frames this delegate sent out can be turned back into assembled
  // frames; anything else the transformer returns is discarded.
  auto* receiver_frame = dynamic_cast<TransformableVideoReceiverFrame*>(frame.get());
  if (receiver_frame == nullptr) return;
  // A wrapper whose frame was already released yields null here and is dropped.
  std::unique_ptr<video_coding::RtpFrameObject> assembled = receiver_frame->ReleaseFrame();
  if (!assembled) return;
  // The lock is held across the receiver call so that Reset waits for a handover in progress. The
  // receiver must therefore not call Reset from within ManageFrame, because std::mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  if (receiver_ == nullptr) return;
  receiver_->ManageFrame(std::move(assembled));
}

}  // namespace vrtc
