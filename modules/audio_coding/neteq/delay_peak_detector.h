// Detects recurring delay peaks in packet arrivals: inter-arrival times well
// above the target level, seen at least twice within a bounded period. The
// delay manager owns a pointer to one but feeds it no observations in this
// system, so its history stays empty and it reports no peak.
//
//   vrtc::DelayPeakDetector detector(&tick_timer, /*ignore_reordered=*/false);
//   detector.SetPacketAudioLength(20);
//   bool peak = detector.Update(iat_packets, /*reordered=*/false, target_packets);
#ifndef MODULES_AUDIO_CODING_NETEQ_DELAY_PEAK_DETECTOR_H_
#define MODULES_AUDIO_CODING_NETEQ_DELAY_PEAK_DETECTOR_H_

#include <stdint.h>

#include <list>
#include <memory>

#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {

class DelayPeakDetector {
 public:
  DelayPeakDetector(const TickTimer* tick_timer, bool ignore_reordered_packets);
  virtual ~DelayPeakDetector();

  virtual void Reset();
  // Sets the peak threshold from the packet length (ms > 0).
  virtual void SetPacketAudioLength(int length_ms);
  virtual bool PeakFound() const;
  // Highest peak in packets, -1 without peaks.
  virtual int MaxPeakHeight() const;
  // Longest period between peaks in ms, 0 without peaks.
  virtual uint64_t MaxPeakPeriod() const;
  // One inter-arrival time in packets; returns PeakFound().
  virtual bool Update(int inter_arrival_time, bool reordered, int target_level);

  int peak_detection_threshold() const { return peak_detection_threshold_; }

 private:
  static constexpr uint64_t kMaxPeakPeriodMs = 10000;
  static constexpr size_t kMaxNumPeaks = 8;
  static constexpr size_t kMinPeaksToTrigger = 2;
  static constexpr int kPeakHeightMs = 78;

  struct Peak {
    uint64_t period_ms;
    int peak_height_packets;
  };

  bool CheckPeakConditions();

  std::list<Peak> peak_history_;
  bool peak_found_ = false;
  int peak_detection_threshold_ = 0;
  const TickTimer* tick_timer_;
  std::unique_ptr<TickTimer::Stopwatch> peak_period_stopwatch_;
  const bool ignore_reordered_packets_;
  const bool frame_length_change_experiment_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DELAY_PEAK_DETECTOR_H_
