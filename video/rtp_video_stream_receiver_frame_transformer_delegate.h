// The receive side's end of an application frame transformer: assembled
// frames go to the transformer, and frames it hands back are moved to the
// network thread and given to the receiver there. After Reset, frames coming
// back are discarded.
//
//   auto delegate = rtc::scoped_refptr<RtpVideoStreamReceiverFrameTransformerDelegate>(
//       new rtc::RefCountedObject<RtpVideoStreamReceiverFrameTransformerDelegate>(
//           &receiver, transformer, rtc::Thread::Current(), remote_ssrc));
//   delegate->Init();
//   delegate->TransformFrame(std::move(frame));
//   ...
//   delegate->Reset();
#ifndef VIDEO_RTP_VIDEO_STREAM_RECEIVER_FRAME_TRANSFORMER_DELEGATE_H_
#define VIDEO_RTP_VIDEO_STREAM_RECEIVER_FRAME_TRANSFORMER_DELEGATE_H_

#include <stdint.h>

#include <memory>
#include <mutex>

#include "api/frame_transformer_interface.h"
#include "api/scoped_refptr.h"
#include "modules/video_coding/frame_object.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

// Where transformed frames return to: the RTP video stream receiver.
class RtpVideoFrameReceiver {
 public:
  virtual void ManageFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) = 0;

 protected:
  virtual ~RtpVideoFrameReceiver() = default;
};

// An assembled frame on its way through a frame transformer.
class TransformableVideoReceiverFrame : public TransformableVideoFrameInterface {
 public:
  explicit TransformableVideoReceiverFrame(std::unique_ptr<video_coding::RtpFrameObject> frame);
  ~TransformableVideoReceiverFrame() override;

  rtc::scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const override;
  void SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> data) override;
  bool IsKeyFrame() const override;
  const RTPFragmentationHeader* GetFragmentationHeader() const override { return nullptr; }
  void SetFragmentationHeader(std::unique_ptr<RTPFragmentationHeader> /*header*/) override {}

  std::unique_ptr<video_coding::RtpFrameObject> ReleaseFrame() { return std::move(frame_); }

 private:
  std::unique_ptr<video_coding::RtpFrameObject> frame_;
};

class RtpVideoStreamReceiverFrameTransformerDelegate : public TransformedFrameCallback {
 public:
  // `network_thread` null: transformed frames are handed over on the
  // transformer's thread.
  RtpVideoStreamReceiverFrameTransformerDelegate(
      RtpVideoFrameReceiver* receiver, rtc::scoped_refptr<FrameTransformerInterface> transformer,
      rtc::Thread* network_thread, uint32_t ssrc);

  // Registers this delegate with the transformer for the SSRC.
  void Init();
  // Unregisters, releases the transformer and forgets the receiver.
  void Reset();
  // A frame the transformer does not take over is destroyed.
  void TransformFrame(std::unique_ptr<video_coding::RtpFrameObject> frame);

  void OnTransformedFrame(std::unique_ptr<TransformableVideoFrameInterface> frame) override;

 protected:
  ~RtpVideoStreamReceiverFrameTransformerDelegate() override;

 private:
  void ManageFrame(std::unique_ptr<TransformableVideoFrameInterface> frame);

  std::mutex mutex_;
  RtpVideoFrameReceiver* receiver_;
  rtc::scoped_refptr<FrameTransformerInterface> frame_transformer_;
  rtc::Thread* const network_thread_;
  const uint32_t ssrc_;
};

}  // namespace vrtc

#endif  // VIDEO_RTP_VIDEO_STREAM_RECEIVER_FRAME_TRANSFORMER_DELEGATE_H_
