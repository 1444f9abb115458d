// vrtc::JitterBufferDelay: the receivers' holder of the minimum playout
// delay (see JitterBufferDelayInterface). Receivers reach it through
// JitterBufferDelayProxy, which runs Set on the worker thread and the
// binding on the signalling thread.
//
//   auto delay = vrtc::JitterBufferDelay::Create(worker_thread);
//   auto proxy = vrtc::JitterBufferDelayProxy::Create(signaling_thread, worker_thread, delay.get());
//   proxy->Set(20.0);  // 10000 ms at most reaches the channel
#ifndef PC_JITTER_BUFFER_DELAY_H_
#define PC_JITTER_BUFFER_DELAY_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "pc/jitter_buffer_delay_interface.h"
#include "rtc_base/thread.h"

namespace vrtc {

class JitterBufferDelay : public JitterBufferDelayInterface {
 public:
  // `worker_thread` is where the proxy runs Set; the holder itself needs
  // no thread of its own.
  static rtc::scoped_refptr<JitterBufferDelay> Create(rtc::Thread* worker_thread);

  // The delay a request applies, in ms: 0 to 10000; nothing and a value
  // that is not a number mean 0.
  static int ToClampedMilliseconds(absl::optional<double> delay_seconds);

  void OnStart(rtcmedia::Delayable* media_channel, uint32_t ssrc) override;
  void OnStop() override;
  void Set(absl::optional<double> delay_seconds) override;

 protected:
  explicit JitterBufferDelay(rtc::Thread* worker_thread);
  ~JitterBufferDelay() override;

 private:
  // OnStart and OnStop run on the signalling thread, Set on the worker
  // thread, and OnStart calls Set itself: they are ordered by the blocking
  // proxy calls, never concurrent.
  rtcmedia::Delayable* media_channel_ = nullptr;
  absl::optional<uint32_t> ssrc_;
  absl::optional<double> cached_delay_seconds_;
};

}  // namespace vrtc

#endif  // PC_JITTER_BUFFER_DELAY_H_
