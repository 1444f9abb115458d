#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {

TickTimer::Stopwatch::Stopwatch(const TickTimer& ticktimer)
    : ticktimer_(ticktimer), starttick_(ticktimer.ticks()) {}

TickTimer::Countdown::Countdown(const TickTimer& ticktimer, uint64_t ticks_to_count)
    : stopwatch_(ticktimer.GetNewStopwatch()), ticks_to_count_(ticks_to_count) {}

TickTimer::Countdown::~Countdown() = default;

}  // namespace vrtc
