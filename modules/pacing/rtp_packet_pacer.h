// vrtc::RtpPacketPacer: what the send transport controller tells the pacer
// (rates, congestion window, probes, pause) and reads from it (queue state
// and send rates).
//
//   pacer->SetPacingRates(vrtc::DataRate::KilobitsPerSec(1200), vrtc::DataRate::Zero());
//   pacer->CreateProbeCluster(vrtc::DataRate::KilobitsPerSec(3000), /*cluster_id=*/7);
//   if (pacer->ExpectedQueueTime() > vrtc::TimeDelta::Millis(500)) LowerEncoderRate();
#ifndef MODULES_PACING_RTP_PACKET_PACER_H_
#define MODULES_PACING_RTP_PACKET_PACER_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace vrtc {

class RtpPacketPacer {
 public:
  virtual ~RtpPacketPacer() = default;

  virtual void CreateProbeCluster(DataRate bitrate, int cluster_id) = 0;
  // While paused only keep-alive padding leaves.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void SetCongestionWindow(DataSize congestion_window_size) = 0;
  virtual void UpdateOutstandingData(DataSize outstanding_data) = 0;
  virtual void SetPacingRates(DataRate pacing_rate, DataRate padding_rate) = 0;
  virtual TimeDelta OldestPacketWaitTime() const = 0;
  virtual DataSize QueueSizeData() const = 0;
  virtual absl::optional<Timestamp> FirstSentPacketTime() const = 0;
  // How long the queue takes to drain at the pacing rate.
  virtual TimeDelta ExpectedQueueTime() const = 0;
  virtual TimeDelta AverageQueueTime() const = 0;
  // An over-long queue is drained fast enough to meet this limit.
  virtual void SetQueueTimeLimit(TimeDelta limit) = 0;
  // Whether audio packets use the media budget.
  virtual void SetAccountForAudioPackets(bool account_for_audio) = 0;
  virtual void GetSendRates(int64_t* total_bps, int64_t* padding_bps) const = 0;
};

}  // namespace vrtc

#endif  // MODULES_PACING_RTP_PACKET_PACER_H_
