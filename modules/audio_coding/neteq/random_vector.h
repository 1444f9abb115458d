// vrtc::RandomVector: the pseudo-random excitation of the jitter buffer's
// concealment and background noise, read from a fixed white-noise table
// (256 values, RMS 8192 = unit variance in Q13) with a moving stride.
//
//   vrtc::RandomVector random;
//   random.Reset();                      // seed 777, increment 1
//   int16_t excitation[80];
//   random.Generate(80, excitation);
//   random.IncreaseSeedIncrement(2);     // a different walk next time
#ifndef MODULES_AUDIO_CODING_NETEQ_RANDOM_VECTOR_H_
#define MODULES_AUDIO_CODING_NETEQ_RANDOM_VECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class RandomVector {
 public:
  static constexpr size_t kRandomTableSize = 256;
  static const int16_t kRandomTable[kRandomTableSize];

  RandomVector() = default;
  RandomVector(const RandomVector&) = delete;
  RandomVector& operator=(const RandomVector&) = delete;

  void Reset();
  // output[i] = table[seed mod 256] after seed += increment, per sample.
  void Generate(size_t length, int16_t* output);
  // The increment moves by `increase_by`, modulo 256.
  void IncreaseSeedIncrement(int16_t increase_by);

  int16_t seed_increment() const { return seed_increment_; }
  void set_seed_increment(int16_t value) { seed_increment_ = value; }

 private:
  uint32_t seed_ = 777;
  int16_t seed_increment_ = 1;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_RANDOM_VECTOR_H_
