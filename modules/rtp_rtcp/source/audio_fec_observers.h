// What the audio RS FEC sender and receiver tell the audio pipeline around
// them: the sender reports the redundancy it applies, the receiver hands its
// burst-loss measurement to the receive channel, which sends it to the peer.
//
//   class AudioSendStream : public vrtc::FecRedundantRateMonitor {
//     void OnFecRedundantRate(float ratio) override;   // level / 100
//   };
//   uint64_t report = vrtc::PackBurstLossReport(ssrc, before, after, id);
#ifndef MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_OBSERVERS_H_
#define MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_OBSERVERS_H_

#include <stdint.h>

namespace vrtc {

// Implemented by the audio send stream.
class FecRedundantRateMonitor {
 public:
  virtual ~FecRedundantRateMonitor() = default;
  // The audio FEC redundancy: the level divided by 100.
  virtual void OnFecRedundantRate(float ratio) = 0;
};

// Implemented by the audio receive channel: wraps the packed report into the
// burst-loss-length RTCP message for the remote sender.
class AudioFecBurstReportSink {
 public:
  virtual ~AudioFecBurstReportSink() = default;
  virtual void OnBurstLossLengthReport(uint64_t packed_report) = 0;
};

// Bits 0-31 media SSRC, 32-39 burst length before recovery, 40-47 after,
// 48-63 report id.
inline uint64_t PackBurstLossReport(uint32_t media_ssrc, int before, int after, uint16_t id) {
  return static_cast<uint64_t>(media_ssrc) | (static_cast<uint64_t>(before & 0xFF) << 32) |
         (static_cast<uint64_t>(after & 0xFF) << 40) | (static_cast<uint64_t>(id) << 48);
}

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_OBSERVERS_H_
