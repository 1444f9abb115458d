// An outside server (openssl s_server, tinyproxy, a SOCKS server) run by a
// test as a child process in a process group of its own, with everything it
// prints collected in a file. The whole group is stopped when the object goes
// out of scope, so servers that fork helpers leave nothing behind.
//
//   test::TempDir dir;
//   test::ChildProcess server(dir.path() + "/server.log",
//                             {"openssl", "s_server", "-accept", "127.0.0.1:0", ...});
//   ASSERT_TRUE(server.started());
//   std::string port;
//   ASSERT_TRUE(test::WaitUntil([&] { return !(port = server.WordAfter("ACCEPT ")).empty(); },
//                               test::kLongWaitMs)) << server.Output();
//
// The child's standard input is a pipe that stays open until Stop (some tools
// exit at end of input); Type writes to it.
#ifndef TEST_CHILD_PROCESS_H_
#define TEST_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "test/run_command.h"  // test::FindTool

namespace test {

class ChildProcess {
 public:
  // Runs argv[0] (looked up on PATH) with the given arguments.
  ChildProcess(const std::string& output_path, const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // True once the child has exited (it is reaped by Stop).
  bool Exited();

  // Sends `signal` to the child's whole process group.
  void Signal(int signal);
  // Ends the group (SIGTERM, then SIGKILL after a grace period) and reaps the
  // child. Called by the destructor.
  void Stop();

  void Type(const std::string& text);
  std::string Output() const;
  bool Printed(const std::string& text) const;
  // The word after the first `prefix` in the output; "" until the line is
  // complete.
  std::string WordAfter(const std::string& prefix) const;

 private:
  std::string output_path_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool exited_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago, for servers that must
// be told their port. Another process may take it before the server binds,
// so callers retry with a new one when the server fails to start.
int PickFreeTcpPort();

// Whether a TCP connection to 127.0.0.1:`port` is accepted.
bool TcpPortAccepts(int port);

// Whether some process has a UDP socket bound to `port` (any address), as
// /proc/net/udp lists it: how a test sees that a UDP server is up.
bool UdpPortBound(int port);

}  // namespace test

#endif  // TEST_CHILD_PROCESS_H_
