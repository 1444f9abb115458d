// What a remote sender controls at a call's video receive stream: arbitrary
// RTP and RTCP delivered through the call's packet receiver to a real video
// receive stream, whose RTP is steered to the stream's SSRC and decoder
// payload types so it reaches the frame path (content type, playout delay
// and PTP header extensions are configured). Decoding uses a decoder that
// only makes a small picture, so the stream's own logic is what runs.
//
//   test::VideoReceiveStreamFuzzCounts counts = test::RunVideoReceiveStream(data, size);
#ifndef VIDEO_TEST_VIDEO_RECEIVE_STREAM_FUZZ_TARGET_H_
#define VIDEO_TEST_VIDEO_RECEIVE_STREAM_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

struct VideoReceiveStreamFuzzCounts {
  size_t rtp_packets = 0;
  size_t rtcp_packets = 0;
};

// Records: an operation byte (bit 0: RTCP; bits 1..2: payload type choice),
// a length byte, then that many bytes (cut at the input's end). RTP records
// get the stream's SSRC and the chosen payload type written in when they
// are long enough to carry an RTP header.
VideoReceiveStreamFuzzCounts RunVideoReceiveStream(const uint8_t* data, size_t size);

}  // namespace test

#endif  // VIDEO_TEST_VIDEO_RECEIVE_STREAM_FUZZ_TARGET_H_
