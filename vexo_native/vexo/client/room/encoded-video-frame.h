// VEXOEncodedVideoFrame: one already-encoded H.264 frame (Annex B byte
// stream) that the application pushes into a published video stream,
// bypassing the stream's encoder. The room client reads only the data, its
// size and the capture time; it copies the bytes before returning.
//
//   VEXOEncodedVideoFrame frame;
//   frame.data = annex_b.data();
//   frame.size = annex_b.size();
//   frame.captureTimeNs = rtc::MonotonicNanos();  // 0 or less: "now"
//   room_client->pushEncodedVideoFrame(stream_id, frame);
#ifndef VEXO_CLIENT_ROOM_ENCODED_VIDEO_FRAME_H_
#define VEXO_CLIENT_ROOM_ENCODED_VIDEO_FRAME_H_

#include <stddef.h>
#include <stdint.h>

struct VEXOEncodedVideoFrame {
  // Not read by the room client; the room context fills it with 0.
  int64_t reserved0 = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Monotonic clock, nanoseconds; 0 or less when the caller has none.
  int64_t captureTimeNs = 0;
  // Not read by the room client.
  int64_t reserved1 = 0;
  int64_t extra64 = 0;
  int32_t extra32 = 0;
};

#endif  // VEXO_CLIENT_ROOM_ENCODED_VIDEO_FRAME_H_
