// What the two-peer media call tests share: a factory with the real call
// (its receiving pipe dropping a seeded share of the packets when asked)
// and the real media engine, and the connect sequence of two peers over
// 127.0.0.1 up to keyed SRTP on both sides.
//
//   test::TestFactory threads([&](rtc::Thread* network, rtc::Thread* worker,
//                                 rtc::Thread* signaling) {
//     return CreatePeerConnectionFactory(network, worker, signaling, ...,
//                                        test::RealCallAndMediaEngine(/*loss=*/5));
//   });
//   ...
//   ::test::ScopedLogCapture log(rtc::LS_INFO);   // before the peers exist
//   const std::string failure = test::ConnectMediaCall(&a, &b, log);
//   ASSERT_TRUE(failure.empty()) << failure;
#ifndef PC_PEER_CONNECTION_MEDIA_CALL_FOR_TESTING_H_
#define PC_PEER_CONNECTION_MEDIA_CALL_FOR_TESTING_H_

#include <string>

#include "api/create_peer_connection_factory.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace test {

// The real call (dropping `receive_loss_percent` % of what it receives,
// seeded, and delivering each packet `receive_delay_ms` late, so that two
// such peers see a round trip of twice that; 0 leaves either out) and the
// real media engine.
PeerConnectionFactoryMakers RealCallAndMediaEngine(int receive_loss_percent, int receive_delay_ms = 0);

// Offer from `a`, answer from `b`, both gathered, candidates trickled, ICE
// connected and SRTP keyed on both sides (as `log` shows), each step within
// the long wait. Empty on success, else the step that failed.
std::string ConnectMediaCall(TestPeer* a, TestPeer* b, const ::test::ScopedLogCapture& log);

}  // namespace test
}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_MEDIA_CALL_FOR_TESTING_H_
