// A libnice ICE agent as a separate process: interop tests of the
// connection and the ICE transport channel build it once with cc and
// pkg-config and drive it over stdin and stdout.
//
//   std::string binary;
//   std::string why;
//   if (!rtcmedia::NicePeerAvailable(&why)) NORVANE_SKIP_WITHOUT_TOOL(why);
//   ASSERT_TRUE(rtcmedia::BuildNicePeer(dir.path(), &binary, &why)) << why;
//   test::ChildProcess peer(log, {binary, "1", ufrag, pwd, port, priority});
//   ... read "CRED <ufrag> <pwd> PORT <port> PRIO <priority>", then
//   peer.Type("GO\n");
//
// argv: controlling (1/0), our ufrag, our password, our UDP port on
// 127.0.0.1 (0: none yet, it comes later as a CAND line), our candidate's
// priority, and optionally a text of options: "regular" nomination
// (aggressive is libnice's default) and "trickle" (the agent waits for DONE
// before it gives up on missing candidates). The agent gathers on 127.0.0.1, prints
// "CRED <ufrag> <pwd> PORT <port> PRIO <priority>" and waits for lines:
//   GO                    set our credentials (and candidate) and check
//   CAND <port> <prio>    one more of our candidates (trickled)
//   DONE                  we have no further candidates
//   RESTART <ufrag> <pwd> ICE restart: new credentials of both sides; it
//                         prints "RESTARTED <ufrag> <pwd>" with its own
// It prints "STATE <n>" on each component state, "READY <ip> <port>" with
// the selected remote address, "FAILED", "DATA <text>" for every datagram,
// which it answers with "echo:<text>".
#ifndef P2P_BASE_NICE_PEER_FOR_TESTING_H_
#define P2P_BASE_NICE_PEER_FOR_TESTING_H_

#include <string>

namespace rtcmedia {

// False with the reason when libnice's development files are missing.
bool NicePeerAvailable(std::string* why);
// Writes the peer's source into `dir` and compiles it to `*binary`.
bool BuildNicePeer(const std::string& dir, std::string* binary, std::string* error);

}  // namespace rtcmedia

#endif  // P2P_BASE_NICE_PEER_FOR_TESTING_H_
