// Decides how much audio the jitter buffer should hold. For each packet it
// measures how late the packet arrived relative to the packets of the last
// two seconds, keeps a forgetting histogram of these relative delays (20 ms
// buckets) and takes its 0.93 quantile as the target level, in packets (Q8),
// bounded by the minimum, maximum and base minimum delays and by the packet
// buffer's capacity.
//
//   vrtc::TickTimer tick_timer;
//   vrtc::StatisticsCalculator stats;
//   vrtc::DelayPeakDetector peaks(&tick_timer, false);
//   auto manager = vrtc::DelayManager::Create(50, 0, false, &peaks, &tick_timer, &stats);
//   manager->SetPacketAudioLength(20);
//   manager->Update(sequence_number, rtp_timestamp, 48000);   // every packet
//   int target_packets_q8 = manager->TargetLevel();
//
// Used under the jitter buffer's lock. One counter, shared by all delay
// managers of the process, lowers the target once after 100 calm packets.
#ifndef MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
#define MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/delay_peak_detector.h"
#include "modules/audio_coding/neteq/histogram.h"
#include "modules/audio_coding/neteq/internal/arrival_delay_history.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {

// The histogram settings, defaults unless the trial
// "VRTC-Audio-NetEqDelayHistogram" carries "Enabled-<percentile>-<forget
// factor>[-<start forget weight>]".
struct DelayHistogramConfig {
  int quantile = 998579896;     // 0.93 in Q30
  int forget_factor = 32745;    // 0.9993 in Q15
  absl::optional<double> start_forget_weight = 2;
};

// Parses a trial text of the form above; any other text gives the defaults.
DelayHistogramConfig ParseDelayHistogramConfig(const std::string& trial_text);
// "Enabled-<ms>" with ms >= 0 of the trial "VRTC-Audio-NetEqExtraDelay".
absl::optional<int> ParseExtraDelayMs(const std::string& trial_text);

class DelayManager {
 public:
  static std::unique_ptr<DelayManager> Create(size_t max_packets_in_buffer,
                                              int base_minimum_delay_ms,
                                              bool enable_rtx_handling,
                                              DelayPeakDetector* peak_detector,
                                              const TickTimer* tick_timer,
                                              StatisticsCalculator* statistics);

  DelayManager(size_t max_packets_in_buffer, int base_minimum_delay_ms, int histogram_quantile,
               bool enable_rtx_handling, DelayPeakDetector* peak_detector,
               const TickTimer* tick_timer, StatisticsCalculator* statistics,
               std::unique_ptr<Histogram> histogram, absl::optional<int> extra_delay_ms);
  DelayManager(const DelayManager&) = delete;
  DelayManager& operator=(const DelayManager&) = delete;
  virtual ~DelayManager();

  // One received packet. Returns 0, or -1 for a sample rate below 1.
  virtual int Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz);
  // New target level (Q8) from the histogram, also stored.
  virtual int CalculateTargetLevel(int iat_packets, bool reordered);
  virtual int SetPacketAudioLength(int length_ms);
  virtual void Reset();
  // Forgets the arrival history when `*reset_flag` is non-zero.
  virtual void ResetHistory(const int* reset_flag);
  virtual bool PeakFound() const;
  virtual void ResetPacketIatCount();
  // Buffer limits (Q8 packets) around the current or a given target.
  virtual void BufferLimits(int* lower_limit, int* higher_limit) const;
  virtual void BufferLimits(int target_level, int* lower_limit, int* higher_limit) const;
  virtual int TargetLevel() const;
  virtual void LastDecodedWasCngOrDtmf(bool it_was);
  // Counts a packet that carried nothing (keeps the sequence in step).
  virtual void RegisterEmptyPacket();
  virtual bool SetMinimumDelay(int delay_ms);
  virtual bool SetMaximumDelay(int delay_ms);
  virtual bool SetBaseMinimumDelay(int delay_ms);
  virtual int GetBaseMinimumDelay() const;
  virtual int BaseTargetLevel() const;
  virtual int last_pack_cng_or_dtmf() const;
  virtual void set_last_pack_cng_or_dtmf(int value);

  const Histogram& histogram() const { return *histogram_; }
  int effective_minimum_delay_ms() const { return effective_minimum_delay_ms_; }

 private:
  // Upper bound of the minimum delays: 75 % of the buffer's duration and
  // the maximum delay, 10 s when unknown.
  int MinimumDelayUpperBound() const;
  void UpdateEffectiveMinimumDelay();
  void LimitTargetLevel();

  bool first_packet_received_ = false;
  const size_t max_packets_in_buffer_;
  std::unique_ptr<Histogram> histogram_;
  const int histogram_quantile_;
  const TickTimer* tick_timer_;
  StatisticsCalculator* statistics_;
  int base_minimum_delay_ms_;
  int effective_minimum_delay_ms_;
  std::unique_ptr<TickTimer::Stopwatch> packet_iat_stopwatch_;
  int base_target_level_ = 4;
  int target_level_ = 4 << 8;
  int packet_len_ms_ = 0;
  uint16_t last_seq_no_ = 0;
  uint32_t last_timestamp_ = 0;
  int minimum_delay_ms_ = 0;
  int maximum_delay_ms_ = 0;
  DelayPeakDetector& peak_detector_;
  int last_pack_cng_or_dtmf_ = 1;
  const bool enable_rtx_handling_;
  int num_reordered_packets_ = 0;
  internal::ArrivalDelayHistory delay_history_;
  const absl::optional<int> extra_delay_ms_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
