// What the RTP video stream receiver feeds into, and reads from, the
// stream's frame buffer from the RTCP side: round-trip time, loss, arrival
// jitter records, and the delay figures of its jitter log. The stream wraps
// its frame buffer in this interface and hands it to the receiver.
//
//   class StreamFrameBufferFeed : public vrtc::VideoFrameBufferFeed {
//     void UpdateRtt(int64_t rtt_ms) override { frame_buffer_->UpdateRtt(rtt_ms); }
//     ...
//   };
//   receiver.SetFrameBuffer(&feed);
#ifndef VIDEO_FRAME_BUFFER_FEED_H_
#define VIDEO_FRAME_BUFFER_FEED_H_

#include <stdint.h>

#include "call/receive_jitter_statistics.h"

namespace vrtc {

class VideoFrameBufferFeed {
 public:
  // The jitter-histogram quantile, ms (reported to the server as the
  // jitter-buffer size).
  virtual int64_t JitterHistogramDelayMs() = 0;
  virtual void SetPacketLoss(float fraction) = 0;
  virtual void UpdateRtt(int64_t rtt_ms) = 0;
  virtual void OnReceiveJitterStats(const ReceiveJitterStats& stats, int64_t now_ms) = 0;

  virtual float RenderBlockRatio() const = 0;
  virtual int TargetVideoDelayMs() const = 0;
  virtual int CurrentVideoDelayMs() const = 0;
  virtual int64_t LastRttMs() const = 0;
  virtual float PacketLoss() const = 0;

 protected:
  virtual ~VideoFrameBufferFeed() = default;
};

}  // namespace vrtc

#endif  // VIDEO_FRAME_BUFFER_FEED_H_
