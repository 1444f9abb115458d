// Keeps pulling playout audio while the speaker is off, so that the receive
// streams keep draining their jitter buffers: every 10 ms, on the thread that
// created it, asks the transport for 10 ms of 48 kHz mono and drops it.
//
//   auto poller = std::make_unique<vrtc::internal::NullAudioPoller>(&transport);
//   ...                // polls while the creating thread runs its queue
//   poller.reset();    // stops
#ifndef AUDIO_NULL_AUDIO_POLLER_H_
#define AUDIO_NULL_AUDIO_POLLER_H_

#include "modules/audio_device/include/audio_transport.h"
#include "rtc_base/message_handler.h"

namespace rtc {
class MonotonicClock;
class Thread;
}  // namespace rtc

namespace vrtc {
namespace internal {

class NullAudioPoller final : public rtc::MessageHandler {
 public:
  // Polls once at once, then every 10 ms while the current thread runs its
  // message queue. Must be destroyed on that thread. `clock` (null: the
  // process clock) must be the one the thread's queue runs on.
  explicit NullAudioPoller(AudioTransport* audio_transport,
                           const rtc::MonotonicClock* clock = nullptr);
  ~NullAudioPoller() override;
  NullAudioPoller(const NullAudioPoller&) = delete;
  NullAudioPoller& operator=(const NullAudioPoller&) = delete;

  void OnMessage(rtc::Message* msg) override;

 private:
  AudioTransport* const audio_transport_;
  const rtc::MonotonicClock* const clock_;
  rtc::Thread* const thread_;
  // The time of the poll after the one already posted.
  int64_t reschedule_at_ms_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // AUDIO_NULL_AUDIO_POLLER_H_
