// What a remote receiver controls at a video send stream: arbitrary RTCP
// into the stream's core (through its RTP/RTCP modules to the key-frame,
// loss-notification, layer and rate paths), interleaved with bitrate updates
// and time. Shared by the libFuzzer target, its regression inputs and the
// cost benchmark.
//
//   test::SendStreamFuzzCounts counts = test::RunVideoSendStreamRtcp(data, size);
#ifndef VIDEO_TEST_VIDEO_SEND_STREAM_FUZZ_TARGET_H_
#define VIDEO_TEST_VIDEO_SEND_STREAM_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

struct SendStreamFuzzCounts {
  size_t rtcp_packets = 0;
  size_t rate_updates = 0;
  size_t key_frame_requests = 0;
  size_t loss_notifications = 0;
  size_t layer_changes = 0;
};

// The media SSRCs of the stream the target builds, in layer order.
constexpr uint32_t kFuzzedStreamSsrcs[] = {0x5001, 0x5002, 0x5003};

// Records, each led by an operation byte: 0 RTCP (a 16-bit length, then the
// bytes), 1 a bitrate update (16-bit kbps, loss byte, state byte), 2 time
// (one byte × 10 ms).
SendStreamFuzzCounts RunVideoSendStreamRtcp(const uint8_t* data, size_t size);

}  // namespace test

#endif  // VIDEO_TEST_VIDEO_SEND_STREAM_FUZZ_TARGET_H_
