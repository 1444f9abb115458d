/*
 * Socket server with no sockets: Wait blocks on an auto-reset event until WakeUp sets it or
 * max_wait_ms runs out, and both socket factories return null.
 */
#include "rtc_base/null_socket_server.h"

namespace rtc {

NullSocketServer::NullSocketServer()
    : event_(/*manual_reset=*/false, /*initially_signaled=*/false) {}
NullSocketServer::~NullSocketServer() = default;

bool NullSocketServer::Wait(int max_wait_ms, bool /*process_io*/) {
  event_.WaitWithWarning(max_wait_ms, Event::kForever);
  return true;
}

void NullSocketServer::WakeUp() { event_.Set(); }

Socket* NullSocketServer::CreateSocket(int /*family*/, int /*type*/) { return nullptr; }

AsyncSocket* NullSocketServer::CreateAsyncSocket(int /*family*/, int /*type*/) { return nullptr; }

}  // namespace rtc
