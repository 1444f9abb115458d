#include "rtc_base/socket_server.h"

#include "rtc_base/physical_socket_server.h"

namespace rtc {

// Defined beside the physical server rather than with the interface: the
// interface library sits below the sockets, and threads reach this through
// the physical server's library, which sits below them.
std::unique_ptr<SocketServer> SocketServer::CreateDefault() {
  return std::make_unique<PhysicalSocketServer>();
}

}  // namespace rtc
