/*
 * Holds the out-of-line bodies of the stopwatch and countdown. A stopwatch keeps a reference to
 * its timer and the tick it was made at, so it must not outlive that timer. A countdown owns its
 * own stopwatch and compares elapsed ticks with its target.
 */
#include "modules/audio_coding/neteq/tick_timer.h"

#include <limits>

namespace vrtc {

TickTimer::Stopwatch::Stopwatch(const TickTimer& ticktimer)
    : ticktimer_(ticktimer), starttick_(ticktimer.ticks()) {}

TickTimer::Countdown::Countdown(const TickTimer& ticktimer, uint64_t ticks_to_count)
    : stopwatch_(ticktimer.GetNewStopwatch()), ticks_to_count_(ticks_to_count) {}

TickTimer::Countdown::~Countdown() = default;

uint64_t TickTimer::Stopwatch::ElapsedMs() const {
  const uint64_t elapsed_ticks = ElapsedTicks();
  const uint64_t ms_per_tick = ticktimer_.ms_per_tick();
  // At 10 ms per tick, 5 ticks give 50 ms. A product that would reach the largest value, or 0 ms
  // per tick, yields the largest value rather than a wrapped number or 0.
  return ms_per_tick != 0 && elapsed_ticks < std::numeric_limits<uint64_t>::max() / ms_per_tick
             ? elapsed_ticks * ms_per_tick
             : std::numeric_limits<uint64_t>::max();
}

bool TickTimer::Countdown::Finished() const {
  // A countdown of 0 ticks is finished at once.
  return stopwatch_->ElapsedTicks() >= ticks_to_count_;
}

std::unique_ptr<TickTimer::Stopwatch> TickTimer::GetNewStopwatch() const {
  return std::unique_ptr<Stopwatch>(new Stopwatch(*this));
}

std::unique_ptr<TickTimer::Countdown> TickTimer::GetNewCountdown(uint64_t ticks_to_count) const {
  return std::unique_ptr<Countdown>(new Countdown(*this, ticks_to_count));
}

}  // namespace vrtc
