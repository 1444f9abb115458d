// A small fast pseudo-random generator (xorshift64*) for jitter and test
// traffic; not for anything secret.
//
//   vrtc::XorShiftRandom random(42);
//   int delay_ms = random.RandRange(10, 20);
#ifndef RTC_BASE_NUMERICS_XORSHIFT_RANDOM_H_
#define RTC_BASE_NUMERICS_XORSHIFT_RANDOM_H_

#include <cmath>
#include <cstdint>

namespace vrtc {

class XorShiftRandom {
 public:
  // A zero state would stay zero forever, so the seed must not be 0.
  explicit XorShiftRandom(uint64_t seed) : state_(seed == 0 ? 1 : seed) {}

  uint64_t NextOutput() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // Uniform in [0, t].
  uint32_t RandUpTo(uint32_t t) {
    uint64_t low = static_cast<uint32_t>(NextOutput());
    return static_cast<uint32_t>((low * (static_cast<uint64_t>(t) + 1)) >> 32);
  }
  // Uniform in [low, high].
  int32_t RandRange(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(
                     RandUpTo(static_cast<uint32_t>(high - low)));
  }
  // Uniform in [0, 1).
  double RandDouble() {
    double value = static_cast<double>(NextOutput() - 1) * std::ldexp(1.0, -64);
    // Outputs near 2^64 round up to 1.0 in double precision.
    return value < 1.0 ? value : std::nextafter(1.0, 0.0);
  }
  double Gaussian(double mean, double deviation) {
    const double kPi = 3.14159265358979323846;
    double u1 = static_cast<double>(NextOutput()) * std::ldexp(1.0, -64);
    double u2 = static_cast<double>(NextOutput()) * std::ldexp(1.0, -64);
    return mean + deviation * std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
  }

 private:
  uint64_t state_;
};

}  // namespace vrtc

#endif  // RTC_BASE_NUMERICS_XORSHIFT_RANDOM_H_
