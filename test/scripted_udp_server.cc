/*
 * Wraps one IPv4 datagram socket bound to a port the system chooses. The constructor binds the
 * socket and reads back the port. Receive waits with poll and records each datagram and its
 * sender's port. SendTo answers a port on the same address. A failure during setup leaves fd_ at
 * -1 and port_ at 0; Receive and SendTo check fd_ and ok() checks port_.
 */
#include "test/scripted_udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

ScriptedUdpServer::ScriptedUdpServer(const std::string& ip) : ip_(ip) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  // sin_port is left at 0 so that bind picks a free port. An unparsable ip returns before any
  // socket is made.
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return;
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  socklen_t length = sizeof(addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
}

ScriptedUdpServer::~ScriptedUdpServer() {
  if (fd_ >= 0) close(fd_);
}

std::string ScriptedUdpServer::Receive(int timeout_ms) {
  if (fd_ < 0) return std::string();
  pollfd pfd = {fd_, POLLIN, 0};
  // A timeout and a poll error both return "".
  if (poll(&pfd, 1, timeout_ms) <= 0) return std::string();
  // Large enough for any datagram.
  std::vector<char> buffer(65536);
  sockaddr_in from = {};
  socklen_t length = sizeof(from);
  const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &length);
  if (n <= 0) return std::string();
  last_sender_port_ = ntohs(from.sin_port);
  // The datagram is stored before it is returned, so received() already includes it.
  received_.emplace_back(buffer.data(), static_cast<size_t>(n));
  return received_.back();
}

bool ScriptedUdpServer::SendTo(uint16_t port, const std::string& bytes) {
  if (fd_ < 0) return false;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  // Replies always go to the server's own address, so the peer must be listening on ip_.
  inet_pton(AF_INET, ip_.c_str(), &to.sin_addr);
  to.sin_port = htons(port);
  const ssize_t sent =
      sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace test
