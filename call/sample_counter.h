// vrtc::SampleCounterWithMinMax: the last, smallest, largest and total of a
// series of values and how many there were.
//
//   vrtc::SampleCounterWithMinMax rtt;
//   rtt.Add(rtt_ms);
//   int64_t average = rtt.count > 0 ? rtt.total / rtt.count : 0;
#ifndef CALL_SAMPLE_COUNTER_H_
#define CALL_SAMPLE_COUNTER_H_

#include <stdint.h>

namespace vrtc {

struct SampleCounterWithMinMax {
  void Add(int64_t value) {
    if (value > max) max = value;
    if (count == 0 || value < min) min = value;
    last = value;
    total += value;
    ++count;
  }

  int64_t last = 0;
  int64_t min = 0;
  int64_t max = 0;
  int64_t total = 0;
  int64_t count = 0;
};

}  // namespace vrtc

#endif  // CALL_SAMPLE_COUNTER_H_
