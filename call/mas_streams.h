// What the multi-stream adaptive subscription manager needs of the receive
// streams and congestion controllers a call registers with it. The call's
// receive streams implement the stream parts next to their public interfaces;
// the manager reaches them from those interfaces by a cross cast, so a stream
// that does not implement them is not managed.
//
//   class MyVideo : public vrtc::VideoReceiveStream, public vrtc::MASVideoStream {...};
//   manager->OnAddVideoReceiveStream(&my_video, &receive_side_cc);
#ifndef CALL_MAS_STREAMS_H_
#define CALL_MAS_STREAMS_H_

#include <stdint.h>

namespace vrtc {

class ReceiveSideCongestionController;

// A bitrate received over a window, media, RTX and FEC together, with the
// share of it that was redundancy (RTX and FEC over media).
struct MASReceivingBitrate {
  uint32_t bps = 0;
  double red_ratio = 0.0;
};

// The window every receiving-bitrate figure of the manager covers.
constexpr int64_t kMASBitrateWindowMs = 3000;

// A video receive stream's fields the manager reads and writes. The flags are
// plain fields of the stream, written on the worker thread and read by the
// stream for its statistics.
class MASVideoStream {
 public:
  virtual ~MASVideoStream() = default;

  virtual uint32_t RemoteSsrc() const = 0;
  virtual bool IsScreenShare() const = 0;
  virtual int32_t view_priority() const = 0;
  virtual void set_view_priority(int32_t priority) = 0;
  virtual void set_peer_priority(int32_t priority) = 0;
  virtual void set_downgrade_indication(int32_t indication) = 0;
  virtual void set_mas_managed(bool managed) = 0;
  virtual void set_mas_muted(bool muted) = 0;
  virtual void set_mas_degraded(bool degraded) = 0;
  virtual void set_mas_perf_limited(bool limited) = 0;
  // 0 not managed, 1 managed, 2 degraded, 3 muted, 4 degraded for
  // performance, 5 muted for performance.
  virtual int32_t MasManagementStatus() const = 0;

  // Average (or maximum) over the last `window_ms`.
  virtual MASReceivingBitrate ReceivingBitrate(bool maximum, int64_t window_ms) const = 0;
  // Percent of time stalled; 0 when the stream has no figure.
  virtual float BlockRatio() const = 0;
  virtual int64_t RttMs() const = 0;
};

// An audio receive stream's figures.
class MASAudioStream {
 public:
  struct Rates {
    // Fractions of the played samples.
    float expand = 0.0f;
    float speech_expand = 0.0f;
    float preemptive_expand = 0.0f;
    float accelerate = 0.0f;
  };

  virtual ~MASAudioStream() = default;

  virtual uint32_t RemoteSsrc() const = 0;
  // A packet arrived within the last 5000 ms.
  virtual bool IsReceiving() const = 0;
  virtual uint32_t ReceivingBitrateBps(bool maximum, int64_t window_ms) const = 0;
  // Percent.
  virtual float BlockRatio() const = 0;
  virtual Rates PlayoutRates() const = 0;
  // Sum over count; 0 without samples.
  virtual int64_t AverageRttMs() const = 0;
};

// Reads a registered congestion controller's figures. The manager's default
// reads the controller itself; tests hand in their own figures.
class MASCongestionFigures {
 public:
  virtual ~MASCongestionFigures() = default;
  // 0 while the server's report is not valid.
  virtual uint32_t SendSideEstimateBps(ReceiveSideCongestionController* controller) = 0;
  virtual uint32_t ReceiveSideEstimateBps(ReceiveSideCongestionController* controller) = 0;
  // Transport-wide loss since the last reset, which `reset` starts anew.
  virtual int LossPercent(ReceiveSideCongestionController* controller, bool reset) = 0;
};

}  // namespace vrtc

#endif  // CALL_MAS_STREAMS_H_
