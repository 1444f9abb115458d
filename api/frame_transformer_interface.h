// vrtc::FrameTransformerInterface: transforms encoded frames between the
// encoder and the packetizer (or the depacketizer and the decoder), for
// example to insert or read the system's SEI messages. Only the owning base
// exists here: the transformers add their operations.
//
//   sender->SetEncoderToPacketizerFrameTransformer(transformer);
#ifndef API_FRAME_TRANSFORMER_INTERFACE_H_
#define API_FRAME_TRANSFORMER_INTERFACE_H_

#include "rtc_base/ref_count.h"

namespace vrtc {

class FrameTransformerInterface : public rtc::RefCountInterface {
 protected:
  ~FrameTransformerInterface() override = default;
};

}  // namespace vrtc

#endif  // API_FRAME_TRANSFORMER_INTERFACE_H_
