// What a remote sender controls at the RTP video stream receiver: arbitrary
// RTP (every configured codec, raw, RED/ULPFEC, both generic descriptor
// versions, CSRCs, PTP values, recovered and retransmitted marks), arbitrary
// RTCP and recovered packets, interleaved with time. Shared by the libFuzzer
// target, its regression inputs and the cost benchmark.
//
//   test::ReceiverFuzzCounts counts = test::RunRtpVideoStreamReceiver(data, size);
#ifndef VIDEO_TEST_RTP_VIDEO_STREAM_RECEIVER_FUZZ_TARGET_H_
#define VIDEO_TEST_RTP_VIDEO_STREAM_RECEIVER_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

struct ReceiverFuzzCounts {
  size_t rtp_packets = 0;
  size_t rtcp_packets = 0;
  size_t frames = 0;
};

// The first byte picks the receiver's features (bit 0 NACK, bit 1 loss
// notification, bit 2 frame encryption, bit 3 the GOP-ordering finder);
// then records, each led by an operation byte.
ReceiverFuzzCounts RunRtpVideoStreamReceiver(const uint8_t* data, size_t size);

}  // namespace test

#endif  // VIDEO_TEST_RTP_VIDEO_STREAM_RECEIVER_FUZZ_TARGET_H_
