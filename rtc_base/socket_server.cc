#include "rtc_base/socket_server.h"

#include "rtc_base/null_socket_server.h"

namespace rtc {

// Network threads need the physical server; until it is part of the build the
// default is the event-only server, which serves message loops the same way.
std::unique_ptr<SocketServer> SocketServer::CreateDefault() {
  return std::make_unique<NullSocketServer>();
}

}  // namespace rtc
