// What the transport fuzz run and libFuzzer targets feed each input through:
// SDP text read and applied as the remote description after a fixed local
// offer (over scriptable ICE and DTLS transports), and datagrams, acks and
// losses into the datagram RTP transport.
//
//   vrtc::FeedRemoteDescription(data, size);
//   vrtc::FeedDatagramRtpTransport(data, size);
#ifndef PC_JSEP_TRANSPORT_FUZZ_TARGET_FOR_TESTING_H_
#define PC_JSEP_TRANSPORT_FUZZ_TARGET_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vrtc {

// The first byte picks answer, provisional answer or offer; the rest is SDP.
// True when the description read and applied.
bool FeedRemoteDescription(const uint8_t* data, size_t size);
// A run of operations, each a one-byte code and a two-byte length, then that
// many bytes: receive a datagram, send it as RTP or RTCP, or report a
// datagram sent, acknowledged or lost.
void FeedDatagramRtpTransport(const uint8_t* data, size_t size);

// Inputs that apply cleanly: answers to the fixed offer (audio, video and
// data in one BUNDLE group), and a datagram operation run.
std::vector<std::string> RemoteDescriptionSeeds();
std::vector<std::string> DatagramSeeds();

}  // namespace vrtc

#endif  // PC_JSEP_TRANSPORT_FUZZ_TARGET_FOR_TESTING_H_
