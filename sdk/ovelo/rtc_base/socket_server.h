// What a message thread of the audio engine library waits on for work, and
// the one kind this library uses: a server without sockets that waits on an
// event.
//
//   auto server = std::make_unique<rtc::ovelo::NullSocketServer>();
//   server->Wait(10 * 1000, /*process_io=*/true);  // µs; woken early by WakeUp
#ifndef SDK_OVELO_RTC_BASE_SOCKET_SERVER_H_
#define SDK_OVELO_RTC_BASE_SOCKET_SERVER_H_

#include <stdint.h>

#include "rtc_base/event.h"

namespace rtc {
namespace ovelo {

class SocketServer {
 public:
  virtual ~SocketServer() = default;
  // Waits up to `max_wait_us` (Event::kForever: no limit) or until WakeUp;
  // false when waiting failed.
  virtual bool Wait(int64_t max_wait_us, bool process_io) = 0;
  virtual void WakeUp() = 0;
};

class NullSocketServer final : public SocketServer {
 public:
  // An idle message thread is not a deadlock: no warning.
  bool Wait(int64_t max_wait_us, bool /*process_io*/) override {
    event_.Wait(max_wait_us, Event::kForever);
    return true;
  }
  void WakeUp() override { event_.Set(); }

 private:
  Event event_;
};

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_SOCKET_SERVER_H_
