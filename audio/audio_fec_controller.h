// vrtc::AudioFecController decides how much Reed-Solomon redundancy an audio
// send stream spends and splits the stream's bitrate between the encoder and
// that redundancy.
//
// Redundancy is counted in percent of FEC packets per media packet (100: one
// FEC packet per media packet). Loss and round-trip time choose the FEC param
// (0..400; increases act at once, decreases after a 10 s hold), the RTP
// sender's active retransmission count adds 100 per level, and the remote
// side's burst-loss reports can add a delta. The sum, capped, is the real FEC
// param N; when the budget cannot carry the minimum encoder bitrate with N, a
// lower effective level is used.
//
//   vrtc::AudioFecController fec(/*optimize_level=*/3, /*burst_loss_fec=*/true);
//   fec.SetBitrateConstraints(16000, 64000);
//   fec.SetNetworkQuality(target_bps, rtt_ms, fraction_lost);
//   fec.UpdateFecAllocation(retransmission_bps, media_send_bps);
//   encoder->SetBitrate(fec.GetEncoderBitrate());
//   fec_sender->SetAudioFecLevel(fec.GetFecLevel());
//
// The worker queue of the send stream makes every call but three: the RTP
// sender's two observer calls and OnBurstLossLength (RTCP thread) may come
// from other threads.
#ifndef AUDIO_AUDIO_FEC_CONTROLLER_H_
#define AUDIO_AUDIO_FEC_CONTROLLER_H_

#include <stdint.h>

#include <deque>
#include <mutex>

#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"

namespace rtc {
class MonotonicClock;
}

namespace vrtc {

class IAudioFecControllerInterface {
 public:
  virtual ~IAudioFecControllerInterface() = default;
  virtual void SetBitrateConstraints(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) = 0;
  // `loss`: fraction lost × 255.
  virtual void SetNetworkQuality(uint32_t target_bps, uint32_t rtt_ms, uint8_t loss) = 0;
  // Runs the whole decision; read the results with the getters.
  virtual void UpdateFecAllocation(uint32_t retransmission_bps, uint32_t media_send_bps) = 0;
  virtual uint32_t GetEncoderBitrate() const = 0;
  virtual int GetFecLevel() const = 0;
  virtual int GetRealFecParam() const = 0;
  virtual bool IsHighLoss() const = 0;
  // The total bitrate that carries `media_bps` with `level` percent
  // redundancy, and the media bitrate that fits in `total_bps`. Each call
  // moves the packet-overhead estimate one step.
  virtual uint32_t GetProtectedBitrate(uint32_t media_bps, int level) = 0;
  virtual uint32_t GetMediaBitrate(uint32_t total_bps, int level) = 0;
  // The RTP sender's active retransmission count, 0..3.
  virtual void SetActiveNackCount(int count) = 0;
  virtual void ReportNetworkQuality(int rtt_ms, uint8_t loss) = 0;
};

class AudioFecController : public IAudioFecControllerInterface, public RtpSenderObserver {
 public:
  // Redundancy levels of the FEC param, in percent.
  static constexpr int kMaxFecParam = 400;
  static constexpr int kMaxRealFecParam = 700;
  static constexpr int kOptimizedMaxRealFecParam = 500;
  // At or above this loss (×255) the FEC param is the maximum.
  static constexpr int kLossTableSize = 144;  // rs_fec_tables::kAudioLossTableSize
  static constexpr int64_t kDecreaseHoldMs = 10000;
  static constexpr int64_t kBurstReportTimeoutMs = 45000;
  static constexpr int64_t kBurstDeltaIntervalMs = 13125;
  static constexpr size_t kBurstHistorySize = 3;
  static constexpr int kBurstDeltaCeiling = 300;
  // Bits per second an FEC packet stream needs on top of its share.
  static constexpr uint32_t kFecPacketAllowanceBps = 7600;
  static constexpr int kMinOverheadBps = 20000;

  // `optimize_level` and `burst_loss_fec` are the send stream's settings
  // "enable_audio_fec_optimize" and "enable_audio_burst_loss_fec"; `clock`
  // null is the process clock.
  AudioFecController(int optimize_level, bool burst_loss_fec,
                     const rtc::MonotonicClock* clock = nullptr);
  ~AudioFecController() override;
  AudioFecController(const AudioFecController&) = delete;
  AudioFecController& operator=(const AudioFecController&) = delete;

  void SetBitrateConstraints(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) override;
  void SetNetworkQuality(uint32_t target_bps, uint32_t rtt_ms, uint8_t loss) override;
  void UpdateFecAllocation(uint32_t retransmission_bps, uint32_t media_send_bps) override;
  uint32_t GetEncoderBitrate() const override { return encoder_bitrate_bps_; }
  int GetFecLevel() const override { return effective_level_; }
  int GetRealFecParam() const override { return real_fec_param_; }
  bool IsHighLoss() const override { return high_loss_; }
  uint32_t GetProtectedBitrate(uint32_t media_bps, int level) override;
  uint32_t GetMediaBitrate(uint32_t total_bps, int level) override;
  void SetActiveNackCount(int count) override;
  void ReportNetworkQuality(int rtt_ms, uint8_t loss) override;

  // The remote side's burst-loss measurement, from the send channel.
  void OnBurstLossLength(const rtcp::BurstLossLengthEstimate& report);

  // RtpSenderObserver: the RTP sender's reports under its own names.
  void OnActiveNackLevelChanged(int level) override { SetActiveNackCount(level); }
  void OnLossAndRttUpdate(int64_t rtt_ms, uint8_t fraction_lost) override;

  int fec_param() const { return fec_param_; }
  int burst_loss_delta() const { return burst_loss_delta_; }
  // FEC and media packets of the current ratio.
  int fec_packets() const { return fec_packets_; }
  int media_packets() const { return media_packets_; }

  // The redundancy that loss and round-trip time alone ask for, before the
  // hold rules.
  static int FecParamFor(int loss, uint32_t rtt_ms);
  // The loss table's protection level for `loss` (0..143; 0 outside).
  static int LossLevel(int loss);
  // Steps added to the loss step index for a round-trip time.
  static int RttIndexMove(uint32_t rtt_ms);

 private:
  int OverheadEstimate();
  void UpdateFecParam(int loss, uint32_t rtt_ms, int64_t now_ms);
  // Called with the burst-loss mutex held.
  void UpdateBurstLossDelta(int64_t now_ms);
  int ComputeBurstLossDelta() const;
  void SetFecParam();

  const rtc::MonotonicClock* const clock_;
  const int optimize_level_;
  const bool burst_loss_fec_;

  std::mutex network_mutex_;
  uint32_t target_bps_ = 0;
  uint8_t last_loss_ = 0;
  float loss_average_ = 0;
  uint32_t last_rtt_ms_ = 0;
  float rtt_average_ = 0;

  // Worker queue only.
  uint32_t min_bitrate_bps_ = 0;
  uint32_t max_bitrate_bps_ = 0;
  uint32_t encoder_bitrate_bps_ = 0;
  uint32_t last_split_encoder_bitrate_bps_ = 0;
  uint32_t media_send_bitrate_bps_ = 0;
  int overhead_average_bps_ = 0;
  bool high_loss_ = false;
  int fec_packets_ = 0;
  int media_packets_ = 1;
  int fec_param_ = 0;
  int burst_loss_delta_ = 0;
  int effective_level_ = 0;
  int real_fec_param_ = 0;
  int64_t last_param_change_ms_ = 0;

  std::mutex burst_mutex_;
  std::deque<rtcp::BurstLossLengthEstimate> burst_history_;
  bool new_burst_report_ = false;
  bool burst_history_reset_ = false;
  int64_t last_delta_change_ms_ = 0;
  int64_t last_burst_report_ms_ = 0;

  std::mutex nack_mutex_;
  int active_nack_count_ = 0;
};

}  // namespace vrtc

#endif  // AUDIO_AUDIO_FEC_CONTROLLER_H_
