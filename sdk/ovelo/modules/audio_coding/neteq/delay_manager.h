// vrtc::ovelo::DelayManager: how much audio the jitter buffer should hold.
// Each packet's relative arrival delay feeds a delay-quantile optimizer (and,
// for reordered packets, a reorder optimizer); the target delay is what they
// answer, bounded by the minimum, maximum and base minimum delays set
// through the jitter buffer's interface and by 75 % of the packet buffer.
//
//   vrtc::TickTimer ticks;
//   vrtc::ovelo::DelayManager::Config config;   // reads its field trial
//   config.max_packets_in_buffer = 200;
//   config.base_minimum_delay_ms = 0;
//   vrtc::ovelo::DelayManager manager(config, &ticks);
//   manager.SetPacketAudioLength(20);
//   manager.Update(/*arrival_delay_ms=*/35, /*reordered=*/false);
//   int target_ms = manager.TargetDelayMs();    // 80 before any arrival
//
// No lock of its own: the decision logic calls it under the jitter
// buffer's lock.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_

#include <memory>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/delay_optimizers.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace ovelo {

class DelayManager {
 public:
  struct Config {
    // Reads "VRTC-Audio-NetEqDelayManagerConfig" ("key:value,..." of the
    // first seven members); the last two are the jitter buffer's to set.
    Config();
    // One info line with the trial's values.
    void Log() const;

    double quantile = 0.99;
    double forget_factor = 0.99;
    absl::optional<double> start_forget_weight = 2.0;
    absl::optional<int> resample_interval_ms = 1000;
    bool use_reorder_optimizer = true;
    double reorder_forget_factor = 0.9993;
    int ms_per_loss_percent = 100;

    int max_packets_in_buffer = 2000;
    int base_minimum_delay_ms = 300;
  };

  DelayManager(const Config& config, const vrtc::TickTimer* tick_timer);
  DelayManager(const DelayManager&) = delete;
  DelayManager& operator=(const DelayManager&) = delete;
  virtual ~DelayManager();

  // One packet arrived `arrival_delay_ms` later than the earliest packet of
  // the arrival history; `reordered` when it was not the newest.
  virtual void Update(int arrival_delay_ms, bool reordered);
  // Forgets the arrival statistics; the target goes back to 80 ms.
  virtual void Reset();
  // The target delay within the bounds.
  virtual int TargetDelayMs() const;
  // The target before the minimum, maximum and buffer bounds.
  virtual int UnlimitedTargetLevelMs() const;
  // 0, or -1 (logged) for a length of 0 or less.
  virtual int SetPacketAudioLength(int length_ms);
  // Each returns false, changing nothing, for a value outside its range.
  virtual bool SetMinimumDelay(int delay_ms);
  // 0 removes the maximum.
  virtual bool SetMaximumDelay(int delay_ms);
  virtual bool SetBaseMinimumDelay(int delay_ms);
  // The value set, before it is bounded.
  virtual int GetBaseMinimumDelay() const;

  int effective_minimum_delay_ms() const { return effective_minimum_delay_ms_; }

 private:
  // The largest usable minimum delay: the maximum delay and 75 % of the
  // packet buffer, each 10 s when unknown.
  int MinimumDelayUpperBound() const;
  void UpdateEffectiveMinimumDelay();

  const int max_packets_in_buffer_;
  DelayQuantileOptimizer underrun_optimizer_;
  const std::unique_ptr<ReorderOptimizer> reorder_optimizer_;
  int base_minimum_delay_ms_;
  int effective_minimum_delay_ms_;
  int minimum_delay_ms_ = 0;
  int maximum_delay_ms_ = 0;
  int packet_len_ms_ = 0;
  int target_level_ms_ = 80;
  int unlimited_target_level_ms_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
