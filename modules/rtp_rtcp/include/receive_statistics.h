// Per-SSRC statistics of received RTP streams: packet and byte counters,
// loss, reordering, interarrival jitter and receive bitrate, and the report
// blocks the RTCP sender puts into its reports.
//
//   std::unique_ptr<vrtc::ReceiveStatistics> stats =
//       vrtc::ReceiveStatistics::Create(clock);
//   stats->OnRtpPacket(packet);               // on the delivery thread
//   std::vector<vrtc::rtcp::ReportBlock> blocks = stats->RtcpReportBlocks(31);
//   if (vrtc::StreamStatistician* s = stats->GetStatistician(ssrc))
//     vrtc::RtpReceiveStats now = s->GetStats(/*reset_largest_gap=*/false);
#ifndef MODULES_RTP_RTCP_INCLUDE_RECEIVE_STATISTICS_H_
#define MODULES_RTP_RTCP_INCLUDE_RECEIVE_STATISTICS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"

namespace vrtc {

class Clock;
class RtpPacketReceived;

// Gives the report blocks of the streams it watches.
class ReceiveStatisticsProvider {
 public:
  virtual ~ReceiveStatisticsProvider() = default;
  virtual std::vector<rtcp::ReportBlock> RtcpReportBlocks(size_t max_blocks) = 0;
};

struct RtpReceiveStats {
  int32_t packets_lost = 0;   // cumulative
  uint8_t fraction_lost = 0;  // of the last report block, 1/256 units
  uint32_t jitter = 0;        // ms
  absl::optional<int64_t> last_packet_received_time_ms;
  absl::optional<int64_t> time_since_last_packet_ms;
  absl::optional<int64_t> largest_arrival_gap_ms;
  RtpPacketCounter packet_counter;
};

// The statistics of one received SSRC.
class StreamStatistician {
 public:
  virtual ~StreamStatistician() = default;

  virtual RtpReceiveStats GetStats(bool reset_largest_gap) = 0;
  // A smoothed recent loss in percent once a report block was made, the
  // loss since the first packet before that; none before the first packet.
  virtual absl::optional<int32_t> GetFractionLostInPercent() = 0;
  virtual StreamDataCounters GetReceiveStreamDataCounters() = 0;
  // Adds the current fraction lost and jitter (ms) to the averages that
  // GetAverageLossAndJitter reads and clears.
  virtual void SampleLossAndJitter() = 0;
  virtual void GetAverageLossAndJitter(float* loss, int32_t* jitter_ms) = 0;
  // The receive bitrate in bits per second; with `set_window`, first changes
  // the rate window to `window_ms` (at most 3000 ms).
  virtual uint32_t BitrateReceived(int64_t window_ms, bool set_window) = 0;
  // The peak or average per-second bitrate over the last `window_ms`.
  virtual uint32_t BitrateReceivedInWindow(int64_t window_ms, bool peak) = 0;
};

class ReceiveStatistics : public ReceiveStatisticsProvider, public RtpPacketSinkInterface {
 public:
  ~ReceiveStatistics() override = default;

  static std::unique_ptr<ReceiveStatistics> Create(Clock* clock);

  // Null for an SSRC never seen. The pointer stays valid until the SSRC is
  // evicted to make room for a new one (see the .cc) or the object dies;
  // look it up again rather than keeping it.
  virtual StreamStatistician* GetStatistician(uint32_t ssrc) const = 0;
  virtual void SetMaxReorderingThreshold(int32_t threshold) = 0;
  virtual void SetMaxReorderingThreshold(uint32_t ssrc, int32_t threshold) = 0;
  virtual void EnableRetransmitDetection(uint32_t ssrc, bool enable) = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RECEIVE_STATISTICS_H_
