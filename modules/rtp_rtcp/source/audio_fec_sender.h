// vrtc::AudioFECSender: protects an audio stream with the Reed-Solomon code
// in a sliding window. Every group holds the last four audio packets; the
// window advances by a "move" of 1, 2 or 4 packets and each group gets m
// repair packets, so the redundancy level is m / move (in percent: 0..700).
// The level follows RTT and loss, an extra gain (the active-NACK level by
// default) and, optionally, the burst-loss lengths the peer reports.
//
//   vrtc::AudioFECSender fec(/*payload_type=*/107, fec_ssrc, media_ssrc, &send_stream);
//   fec.OnNetWorkQuality(rtt_ms, loss_fraction);        // sets the level
//   for (auto& repair : fec.AddPacketAndGenerateFec(audio_packet)) ...send...
//
// Thread-safe: packets come from the encoder thread, reports and settings
// from others; separate locks guard the group settings, the burst state, the
// gain and the extension map.
#ifndef MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_SENDER_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/audio_fec_observers.h"
#include "modules/rtp_rtcp/source/audio_fec_sender_interface.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class AudioFECSender : public AudioFECSenderInterface {
 public:
  struct Settings {
    bool allocate_bitrate = false;  // "enable_audio_allocate_bitrate"
    bool burst_loss_fec = false;    // "enable_audio_burst_loss_fec"
    static Settings FromGlobalConfig();
  };
  struct Protection {
    int m;
    int move;
  };

  static constexpr size_t kGroupSize = 4;
  static constexpr size_t kMaxPending = 50;
  static constexpr int kMaxLevel = 700;
  static constexpr int64_t kLevelHoldMs = 30000;
  static constexpr int64_t kReportGapMs = 44999;
  static constexpr int64_t kDeltaIntervalMs = 13124;

  // `monitor` may be null; `clock` null is the process clock.
  AudioFECSender(int payload_type, uint32_t fec_ssrc, uint32_t media_ssrc,
                 FecRedundantRateMonitor* monitor);
  AudioFECSender(int payload_type, uint32_t fec_ssrc, uint32_t media_ssrc,
                 FecRedundantRateMonitor* monitor, const Settings& settings,
                 const rtc::MonotonicClock* clock = nullptr);
  ~AudioFECSender() override;
  AudioFECSender(const AudioFECSender&) = delete;
  AudioFECSender& operator=(const AudioFECSender&) = delete;

  // The (m, move) of an exact level of the table, or null.
  static const Protection* LookUpLevel(int level);
  // The level the network figures ask for (0..400), before the hold rules.
  static int TargetLevel(int64_t rtt_ms, int loss_fraction);

  std::vector<std::unique_ptr<RtpPacketToSend>> AddPacketAndGenerateFec(
      const RtpPacketToSend& packet) override;
  void OnNetWorkQuality(int64_t rtt_ms, int loss_fraction) override;
  void SetFecGain(int gain) override;
  bool SetAudioFecLevel(int level) override;
  void RegisterFecExtension(RtpExtensionType type, int id) override;
  void SetMid(const std::string& mid) override;

  // A burst report of the peer, packed as PackBurstLossReport does.
  void OnBurstLossLength(uint64_t packed_report);
  int GetFecGain() const;

  int level() const;
  int burst_delta() const;
  int m() const;
  int move() const;
  uint32_t MediaRateBps();
  uint32_t FecRateBps();

 private:
  struct Record {
    uint16_t seq;
    uint32_t timestamp;
    std::vector<uint8_t> bytes;
  };

  // Applies level, gain and burst delta to m and move.
  void SetFecParam();
  void CheckBurstAdjustment(int64_t now_ms);
  int NewBurstDelta(int before, int after) const;

  const Settings settings_;
  const rtc::MonotonicClock* const clock_;
  std::deque<Record> pending_;
  RSFEC::RSFec coder_;
  const uint32_t fec_ssrc_;
  uint16_t next_sequence_number_ = 0;
  std::string mid_;
  const uint32_t media_ssrc_;
  const int payload_type_;

  mutable rtc::RecursiveLock group_lock_;
  int move_ = 1;
  int m_ = 0;

  // The level and burst state; guarded by burst_lock_.
  mutable rtc::RecursiveLock burst_lock_;
  int level_ = 0;
  int64_t level_time_ms_;
  struct BurstReport {
    int before;
    int after;
  };
  std::deque<BurstReport> reports_;
  bool report_gap_ = false;
  bool new_report_ = false;
  int delta_ = 0;
  int64_t delta_time_ms_;
  int64_t last_report_ms_;

  mutable rtc::RecursiveLock gain_lock_;
  int gain_ = 0;

  rtc::RecursiveLock extension_lock_;
  RtpHeaderExtensionMap extension_map_;

  rtc::RecursiveLock rate_lock_;
  RateStatistics media_rate_;
  RateStatistics fec_rate_;
  FecRedundantRateMonitor* const monitor_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_SENDER_H_
