// Orders and unwrapping of counters that wrap (16-bit sequence numbers, 15-bit
// picture ids, 8-bit TL0 indices) for the reference finder's containers.
//
//   std::set<uint16_t, video_coding_internal::OlderFirst<uint16_t, 1 << 15>> ids;
//   video_coding_internal::EraseFarFrom<1 << 15>(&ids, picture_id);
//   ids.insert(picture_id);
//   video_coding_internal::Unwrapper<1 << 15> unwrapper;
//   int64_t unwrapped = unwrapper.Unwrap(picture_id);
#ifndef MODULES_VIDEO_CODING_INTERNAL_WRAP_AROUND_ORDER_H_
#define MODULES_VIDEO_CODING_INTERNAL_WRAP_AROUND_ORDER_H_

#include <stdint.h>

#include <utility>

#include "absl/types/optional.h"

namespace vrtc {
namespace video_coding_internal {

// (a - b) mod M.
template <uint32_t M>
constexpr uint32_t ForwardDiff(uint32_t a, uint32_t b) {
  return (a + M - (b % M)) % M;
}

// `a` is ahead of `b` when a != b and the forward distance from b to a is at
// most half the modulus; at exactly half the larger raw value is ahead.
template <uint32_t M>
constexpr bool AheadOf(uint32_t a, uint32_t b) {
  const uint32_t forward = ForwardDiff<M>(a, b);
  if (forward == M / 2) return b < a;
  return forward != 0 && forward < M / 2;
}

// The same order over the full 32-bit range.
constexpr bool AheadOf32(uint32_t a, uint32_t b) {
  const uint32_t forward = a - b;
  if (forward == 0x80000000u) return b < a;
  return forward != 0 && forward < 0x80000000u;
}

template <uint32_t M>
constexpr bool AheadOrAt(uint32_t a, uint32_t b) {
  return a == b || AheadOf<M>(a, b);
}

template <uint32_t M>
constexpr uint32_t Add(uint32_t a, uint32_t b) {
  return (a + b) % M;
}

template <uint32_t M>
constexpr uint32_t Subtract(uint32_t a, uint32_t b) {
  return ForwardDiff<M>(a, b);
}

// Oldest first. A strict weak order only while the entries span less than
// half the modulus; EraseFarFrom keeps a container that way.
template <typename T, uint32_t M>
struct OlderFirst {
  bool operator()(T a, T b) const { return AheadOf<M>(b, a); }
};

// The key of a map entry or a set entry.
template <typename K, typename V>
K KeyOf(const std::pair<const K, V>& entry) {
  return entry.first;
}
template <typename K>
K KeyOf(const K& entry) {
  return entry;
}

// Removes every entry (or key) further than `max_distance` from `center` in
// either direction. With the default, a quarter of the modulus, every pair of
// entries is less than half the modulus apart once `center` is inserted, so
// the wrap-aware order stays a true order; a container's own age window as
// `max_distance` also bounds its size to twice that window. Linear in the
// container's size, which that bound keeps small.
template <uint32_t M, typename Container>
void EraseFarFrom(Container* container, uint32_t center, uint32_t max_distance = M / 4 - 1) {
  for (auto it = container->begin(); it != container->end();) {
    const uint32_t key = static_cast<uint32_t>(KeyOf(*it));
    const uint32_t forward = ForwardDiff<M>(key, center);
    const uint32_t distance = forward < M - forward ? forward : M - forward;
    if (distance > max_distance) {
      it = container->erase(it);
    } else {
      ++it;
    }
  }
}

// Unwraps a counter of modulus M into an int64 that keeps counting across
// wraps. The first value is returned as is; each later one moves the last
// unwrapped value by the signed distance from the last raw value.
template <uint32_t M>
class Unwrapper {
 public:
  int64_t Unwrap(uint32_t value) {
    value %= M;
    if (!last_raw_) {
      last_raw_ = value;
      last_unwrapped_ = value;
      return value;
    }
    int64_t forward = ForwardDiff<M>(value, *last_raw_);
    if (forward > static_cast<int64_t>(M / 2) ||
        (forward == static_cast<int64_t>(M / 2) && *last_raw_ >= value)) {
      forward -= M;
    }
    last_unwrapped_ += forward;
    last_raw_ = value;
    return last_unwrapped_;
  }

 private:
  absl::optional<uint32_t> last_raw_;
  int64_t last_unwrapped_ = 0;
};

}  // namespace video_coding_internal
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INTERNAL_WRAP_AROUND_ORDER_H_
