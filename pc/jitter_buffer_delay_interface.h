// vrtc::JitterBufferDelayInterface: the minimum playout delay asked for one
// receiver, kept across media-channel changes and applied to the receive
// stream the receiver is bound to.
//
//   delay->Set(0.2);                  // remembered; applied when bound
//   delay->OnStart(media_channel, ssrc);  // applies 200 ms to that stream
//   delay->OnStop();                  // unbound, the 200 ms still remembered
#ifndef PC_JITTER_BUFFER_DELAY_INTERFACE_H_
#define PC_JITTER_BUFFER_DELAY_INTERFACE_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "rtc_base/ref_count.h"

namespace rtcmedia {
class Delayable;
}  // namespace rtcmedia

namespace vrtc {

class JitterBufferDelayInterface : public rtc::RefCountInterface {
 public:
  // Binds to the receive stream `ssrc` of `media_channel` and applies the
  // remembered delay there.
  virtual void OnStart(rtcmedia::Delayable* media_channel, uint32_t ssrc) = 0;
  virtual void OnStop() = 0;
  // In seconds; nothing means no minimum.
  virtual void Set(absl::optional<double> delay_seconds) = 0;

 protected:
  ~JitterBufferDelayInterface() override = default;
};

}  // namespace vrtc

#endif  // PC_JITTER_BUFFER_DELAY_INTERFACE_H_
