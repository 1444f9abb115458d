// How many received packets of one remote stream arrived as sent, and how
// many retransmission (RTX) and FEC repaired, counted per window of sequence
// numbers. A window closes at every snapshot; the snapshot reports the window
// the previous one closed, so packets that arrive late still count into it.
//
//   vrtc::RecoveryStatistics stats;
//   stats.Update(seq, packet.fec_recovery_marker());   // every packet
//   vrtc::RtpRecoveryStats figures = stats.Snapshot();  // every report
#ifndef AUDIO_RECOVERY_STATISTICS_H_
#define AUDIO_RECOVERY_STATISTICS_H_

#include <stdint.h>

#include <mutex>
#include <unordered_map>

#include "absl/types/optional.h"
#include "call/audio_receive_stream.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {

class RecoveryStatistics {
 public:
  // Recovery marks of re-injected packets.
  static constexpr int32_t kMarkRetransmitted = 0;
  static constexpr int32_t kMarkFecRecovered = 1;

  RecoveryStatistics() = default;
  RecoveryStatistics(const RecoveryStatistics&) = delete;
  RecoveryStatistics& operator=(const RecoveryStatistics&) = delete;

  // An absent mark is an original packet; an unknown mark is not counted.
  void Update(uint16_t sequence_number, const absl::optional<int32_t>& recovery_mark);
  // The figures of the window closed at the previous call; closes the current
  // one. Only the recovery fields are set.
  RtpRecoveryStats Snapshot();

 private:
  enum Kind : uint8_t { kOriginal = 0, kFec = 1, kRtx = 2 };
  struct Window {
    bool valid = false;
    uint16_t lowest = 0;
    uint16_t highest = 0;
    std::unordered_map<uint16_t, Kind> kinds;
    uint32_t originals = 0;
    uint32_t fec_received = 0;
    uint32_t fec_recovered = 0;
    uint32_t rtx_received = 0;
    uint32_t rtx_recovered = 0;
  };
  static void Account(Window* window, uint16_t sequence_number, Kind kind);

  std::mutex mutex_;
  Window current_;
  Window previous_;
};

}  // namespace vrtc

#endif  // AUDIO_RECOVERY_STATISTICS_H_
