// Decides which playout-delay values a video sender attaches to its packets:
// a changed request is sent on every packet until a report block from the
// receiver acknowledges a sequence number past the first packet carrying it.
//
//   vrtc::PlayoutDelayOracle oracle;
//   absl::optional<vrtc::PlayoutDelay> d = oracle.PlayoutDelayToSend(requested);
//   if (d) packet.SetExtension<PlayoutDelayLimits>(*d);
//   oracle.OnSentPacket(packet.SequenceNumber(), d);
//   ...
//   oracle.OnReceivedAck(block.extended_highest_sequence_number);  // RTCP
#ifndef MODULES_RTP_RTCP_SOURCE_PLAYOUT_DELAY_ORACLE_H_
#define MODULES_RTP_RTCP_SOURCE_PLAYOUT_DELAY_ORACLE_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/rtp_headers.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

// Told the extended highest sequence number of each report block about one
// of our streams.
class RtcpAckObserver {
 public:
  virtual void OnReceivedAck(int64_t extended_highest_sequence_number) = 0;
  virtual ~RtcpAckObserver() = default;
};

class PlayoutDelayOracle : public RtcpAckObserver {
 public:
  // The extension carries 12-bit values in 10 ms steps.
  static constexpr int kMaxPlayoutDelayMs = 4095 * 10;

  PlayoutDelayOracle();
  ~PlayoutDelayOracle() override;

  absl::optional<PlayoutDelay> PlayoutDelayToSend(PlayoutDelay requested_delay);
  void OnSentPacket(uint16_t sequence_number, absl::optional<PlayoutDelay> playout_delay);
  void OnReceivedAck(int64_t extended_highest_sequence_number) override;

 private:
  rtc::RecursiveLock lock_;
  SequenceNumberUnwrapper unwrapper_;
  int64_t unacked_sequence_number_ = 0;
  PlayoutDelay latest_delay_;
  bool unacked_ = false;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_PLAYOUT_DELAY_ORACLE_H_
