// vrtc::RTPSenderVideoFrameTransformerDelegate: connects a video RTP sender
// to an installed frame transformer. It registers itself as the transformer's
// sink for the sender's SSRC and takes the frames the transformer gives back.
//
//   auto delegate = rtc::make_ref_counted<RTPSenderVideoFrameTransformerDelegate>(
//       &video_sender, transformer, ssrc);
//   delegate->Init();   // the sender's constructor
//   ...
//   delegate->Reset();  // the sender's destructor, before anything else
//
// The send path does not hand frames to the transformer, so no encoder queue
// is ever known here and every transformed frame is dropped: sending it from
// the transformer's thread would race the encoder queue's frames.
// OnTransformedFrame may be called on any thread.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_FRAME_TRANSFORMER_DELEGATE_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_FRAME_TRANSFORMER_DELEGATE_H_

#include <stdint.h>

#include <memory>

#include "api/frame_transformer_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class RTPSenderVideo;

class RTPSenderVideoFrameTransformerDelegate : public TransformedFrameCallback {
 public:
  RTPSenderVideoFrameTransformerDelegate(RTPSenderVideo* sender,
                                         rtc::scoped_refptr<FrameTransformerInterface> transformer,
                                         uint32_t ssrc);

  void Init();
  void OnTransformedFrame(std::unique_ptr<TransformableVideoFrameInterface> frame) override;
  // Unregisters from the transformer and forgets the sender.
  void Reset();

  size_t dropped_frames_for_testing() const;

 protected:
  ~RTPSenderVideoFrameTransformerDelegate() override;

 private:
  mutable rtc::RecursiveLock sender_lock_;
  RTPSenderVideo* sender_;
  // Set when the send path hands a frame to the transformer; it never does.
  bool encoder_queue_known_ = false;
  size_t dropped_frames_ = 0;
  rtc::scoped_refptr<FrameTransformerInterface> frame_transformer_;
  const uint32_t ssrc_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_FRAME_TRANSFORMER_DELEGATE_H_
