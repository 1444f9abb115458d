// vrtc::SendDelayStats: per SSRC of the call's send streams, the time from
// handing a packet to the transport until it left the socket. Each SSRC has
// a periodic average (logged at the end of the call) and an accumulator that
// the stream statistics read and reset.
//
//   vrtc::SendDelayStats stats(clock);
//   stats.AddSsrcs({video_ssrc, rtx_ssrc});
//   stats.OnSendPacket(transport_seq, capture_time_ms, video_ssrc);  // send path
//   stats.OnSentPacket(transport_seq, sent_time_ms);                 // network thread
//   vrtc::AggregatedStats delay;
//   if (stats.GetAndResetStats(video_ssrc, &delay)) Report(delay.average);
//
// Thread-safe.
#ifndef CALL_SEND_DELAY_STATS_H_
#define CALL_SEND_DELAY_STATS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "call/stats_counter.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class SendDelayStats : public SendPacketObserver {
 public:
  // At most this many SSRCs are tracked.
  static constexpr size_t kMaxSsrcs = 50;
  // Packets waiting for their sent report beyond this count are not tracked.
  static constexpr size_t kMaxPacketMapSize = 2000;
  // A packet whose sent report has not come this long after capture is
  // forgotten.
  static constexpr int64_t kMaxSentPacketDelayMs = 11000;

  explicit SendDelayStats(Clock* clock);
  ~SendDelayStats() override;
  SendDelayStats(const SendDelayStats&) = delete;
  SendDelayStats& operator=(const SendDelayStats&) = delete;

  void AddSsrcs(const std::vector<uint32_t>& ssrcs);
  // Forgets the SSRC, its statistics and its waiting packets.
  void RemoveSsrc(uint32_t ssrc);

  // A packet with transport-wide id `packet_id` was handed to the transport.
  void OnSendPacket(uint16_t packet_id, int64_t capture_time_ms, uint32_t ssrc) override;
  // The packet left the socket; false when it is not tracked (id -1 means
  // the packet had none).
  bool OnSentPacket(int packet_id, int64_t time_ms);

  // The delays since the last call; false when there were none.
  bool GetAndResetStats(uint32_t ssrc, AggregatedStats* stats);

  size_t num_old_packets() const;
  size_t num_skipped_packets() const;
  size_t pending_packets() const;

 private:
  struct Packet {
    uint32_t ssrc;
    int64_t capture_time_ms;
    int64_t send_time_ms;
  };

  void RemoveOld(int64_t now_ms);

  Clock* const clock_;
  mutable rtc::RecursiveLock lock_;
  // Keyed by the transport-wide id extended to 64 bits: a 16-bit key with a
  // wrap-aware order is no strict weak order once the stored ids span half
  // the number space, which a packet whose report never came can make happen.
  std::map<int64_t, Packet> packets_;
  SequenceNumberUnwrapper unwrapper_;
  size_t num_old_packets_ = 0;
  size_t num_skipped_packets_ = 0;
  std::set<uint32_t> ssrcs_;
  std::map<uint32_t, std::unique_ptr<AvgCounter>> send_delay_counters_;
  std::map<uint32_t, AggregatedCounter> accumulators_;
};

}  // namespace vrtc

#endif  // CALL_SEND_DELAY_STATS_H_
