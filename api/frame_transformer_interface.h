// The hook through which a sender's encoded video frames pass on their way
// from the encoder to the packetizer: the sender hands each frame to the
// installed transformer, which changes it (or not) and gives it back through
// the callback registered for the frame's SSRC.
//
//   class Tagger : public vrtc::FrameTransformerInterface {
//     void TransformFrame(std::unique_ptr<vrtc::TransformableVideoFrameInterface> frame,
//                         uint32_t ssrc) override {
//       ... edit frame->GetData() ...
//       sinks_[ssrc]->OnTransformedFrame(std::move(frame));
//     }
//   };
//   sender->SetEncoderToPacketizerFrameTransformer(new rtc::RefCountedObject<Tagger>());
#ifndef API_FRAME_TRANSFORMER_INTERFACE_H_
#define API_FRAME_TRANSFORMER_INTERFACE_H_

#include <stdint.h>

#include <memory>

#include "api/scoped_refptr.h"
#include "api/video/encoded_image.h"
#include "api/video/rtp_fragmentation_header.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

// One encoded video frame owned by whoever holds the pointer.
class TransformableVideoFrameInterface {
 public:
  virtual ~TransformableVideoFrameInterface() = default;

  virtual rtc::scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const = 0;
  virtual void SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> data) = 0;
  virtual bool IsKeyFrame() const = 0;
  // Where each NAL unit (without its start code) lies in the encoded data;
  // null when the encoder gave none.
  virtual const RTPFragmentationHeader* GetFragmentationHeader() const = 0;
  virtual void SetFragmentationHeader(std::unique_ptr<RTPFragmentationHeader> header) = 0;
};

// Receives frames back from a transformer; takes each frame over.
class TransformedFrameCallback : public rtc::RefCountInterface {
 public:
  virtual void OnTransformedFrame(std::unique_ptr<TransformableVideoFrameInterface> frame) = 0;

 protected:
  ~TransformedFrameCallback() override = default;
};

class FrameTransformerInterface : public rtc::RefCountInterface {
 public:
  // Takes the frame over; the result goes to the sink callback of `ssrc`.
  virtual void TransformFrame(std::unique_ptr<TransformableVideoFrameInterface> frame, uint32_t ssrc) = 0;

  // Registering replaces (and releases) an earlier callback.
  virtual void RegisterTransformedFrameCallback(rtc::scoped_refptr<TransformedFrameCallback>) {}
  virtual void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<TransformedFrameCallback>,
                                                    uint32_t /*ssrc*/) {}
  virtual void UnregisterTransformedFrameCallback() {}
  virtual void UnregisterTransformedFrameSinkCallback(uint32_t /*ssrc*/) {}

 protected:
  ~FrameTransformerInterface() override = default;
};

}  // namespace vrtc

#endif  // API_FRAME_TRANSFORMER_INTERFACE_H_
