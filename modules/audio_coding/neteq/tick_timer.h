// The jitter buffer's clock: a count of output periods (10 ms each in the
// jitter buffer), advanced by its owner once per period. Stopwatches measure
// from the tick they were made at; countdowns finish after a number of ticks.
//
//   vrtc::TickTimer timer;                 // 10 ms per tick
//   auto stopwatch = timer.GetNewStopwatch();
//   auto countdown = timer.GetNewCountdown(6);
//   timer.Increment();
//   stopwatch->ElapsedMs();                // 10
//   countdown->Finished();                 // false until 6 ticks passed
//
// Nothing here reads a real clock, so everything built on it runs the same
// however fast the machine is.
#ifndef MODULES_AUDIO_CODING_NETEQ_TICK_TIMER_H_
#define MODULES_AUDIO_CODING_NETEQ_TICK_TIMER_H_

#include <stdint.h>

#include <limits>
#include <memory>

namespace vrtc {

class TickTimer {
 public:
  class Stopwatch {
   public:
    explicit Stopwatch(const TickTimer& ticktimer);

    uint64_t ElapsedTicks() const { return ticktimer_.ticks() - starttick_; }
    // Saturates at the largest value instead of wrapping. Out of line: the
    // audio engine library links this class's archive, and an inline copy
    // emitted into an engine object would be an SDK-named definition there.
    uint64_t ElapsedMs() const;

   private:
    const TickTimer& ticktimer_;
    const uint64_t starttick_;
  };

  class Countdown {
   public:
    Countdown(const TickTimer& ticktimer, uint64_t ticks_to_count);
    ~Countdown();

    bool Finished() const;

   private:
    const std::unique_ptr<Stopwatch> stopwatch_;
    const uint64_t ticks_to_count_;
  };

  TickTimer() : TickTimer(10) {}
  explicit TickTimer(int ms_per_tick) : ms_per_tick_(static_cast<uint64_t>(ms_per_tick)) {}
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  void Increment() { ++ticks_; }
  void Increment(uint64_t x) { ticks_ += x; }
  uint64_t ticks() const { return ticks_; }
  uint64_t ms_per_tick() const { return ms_per_tick_; }

  std::unique_ptr<Stopwatch> GetNewStopwatch() const;
  std::unique_ptr<Countdown> GetNewCountdown(uint64_t ticks_to_count) const;

 private:
  uint64_t ticks_ = 0;
  const uint64_t ms_per_tick_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TICK_TIMER_H_
