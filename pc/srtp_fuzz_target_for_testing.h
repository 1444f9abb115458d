// What the SRTP fuzz run and libFuzzer target feed each input through: the
// receive paths of the SRTP session and transport, the crypto transport and
// the DTLS transport's record demultiplexing and ClientHello detection.
//
//   vrtc::FeedSrtpReceivePaths(data, size);
#ifndef PC_SRTP_FUZZ_TARGET_FOR_TESTING_H_
#define PC_SRTP_FUZZ_TARGET_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vrtc {

// The first byte picks the SRTP suite; the rest is the received packet.
void FeedSrtpReceivePaths(const uint8_t* data, size_t size);

// Well-formed starting points: SRTP, SRTCP and crypto-transport packets
// protected under the keys the feed uses, and a DTLS ClientHello.
std::vector<std::string> SrtpFuzzSeeds();

}  // namespace vrtc

#endif  // PC_SRTP_FUZZ_TARGET_FOR_TESTING_H_
