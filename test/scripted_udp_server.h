// A UDP socket on a loopback (or given) address that a test reads and answers
// by hand: a fake STUN, TURN or relay server, or a raw peer, whose every
// datagram the test sees and whose every answer it writes.
//
//   test::ScriptedUdpServer server;
//   ASSERT_TRUE(server.ok());
//   // ... the code under test sends to 127.0.0.1:server.port() ...
//   const std::string request = server.Receive(/*timeout_ms=*/5000);
//   ASSERT_FALSE(request.empty());
//   server.SendTo(server.last_sender_port(), AnswerTo(request));
//
// Not synchronised: one thread at a time.
#ifndef TEST_SCRIPTED_UDP_SERVER_H_
#define TEST_SCRIPTED_UDP_SERVER_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace test {

class ScriptedUdpServer {
 public:
  // Binds an IPv4 UDP socket to `ip`, on a port the system picks.
  explicit ScriptedUdpServer(const std::string& ip = "127.0.0.1");
  ~ScriptedUdpServer();
  ScriptedUdpServer(const ScriptedUdpServer&) = delete;
  ScriptedUdpServer& operator=(const ScriptedUdpServer&) = delete;

  // False when the socket could not be made or bound; port() is 0 then and
  // nothing is ever received.
  bool ok() const { return port_ != 0; }
  const std::string& ip() const { return ip_; }
  uint16_t port() const { return port_; }

  // The next datagram, or "" when none came within `timeout_ms`.
  std::string Receive(int timeout_ms);
  // The source port of the last datagram received; 0 before the first.
  uint16_t last_sender_port() const { return last_sender_port_; }
  // Every datagram received so far, in order.
  const std::vector<std::string>& received() const { return received_; }

  // Sends `bytes` to ip():`port`; false when they did not go out whole.
  bool SendTo(uint16_t port, const std::string& bytes);

 private:
  const std::string ip_;
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t last_sender_port_ = 0;
  std::vector<std::string> received_;
};

}  // namespace test

#endif  // TEST_SCRIPTED_UDP_SERVER_H_
