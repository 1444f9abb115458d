// A socket server that makes no sockets: it waits on an event that WakeUp()
// sets. Plain message threads wait in it.
//
//   auto thread = std::make_unique<rtc::Thread>(std::make_unique<rtc::NullSocketServer>());
#ifndef RTC_BASE_NULL_SOCKET_SERVER_H_
#define RTC_BASE_NULL_SOCKET_SERVER_H_

#include "rtc_base/event.h"
#include "rtc_base/socket_server.h"

namespace rtc {

class NullSocketServer : public SocketServer {
 public:
  NullSocketServer();
  ~NullSocketServer() override;

  // Always true; long waits are expected here, so no dead-lock warning.
  bool Wait(int max_wait_ms, bool process_io) override;
  void WakeUp() override;

  // This server owns no sockets.
  Socket* CreateSocket(int family, int type) override;
  AsyncSocket* CreateAsyncSocket(int family, int type) override;

 private:
  Event event_;  // auto reset: one wake-up ends one wait
};

}  // namespace rtc

#endif  // RTC_BASE_NULL_SOCKET_SERVER_H_
