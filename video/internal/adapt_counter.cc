#include "video/internal/adapt_counter.h"

#include <sstream>

namespace vrtc {
namespace {

std::string CountsToString(const std::array<int, AdaptCounter::kReasons>& counts) {
  std::ostringstream ss;
  for (int reason = 0; reason < AdaptCounter::kReasons; ++reason) {
    ss << (reason ? " cpu" : "quality") << ":" << counts[reason];
  }
  return ss.str();
}

}  // namespace

constexpr int AdaptCounter::kReasons;

void AdaptCounter::MoveCount(Counts* counts, int from_reason) {
  const int to_reason = (from_reason + 1) % kReasons;
  ++(*counts)[to_reason];
  --(*counts)[from_reason];
}

void AdaptCounter::DecrementFramerate(int reason) {
  if (fps_counters_[reason] == 0) {
    // E.g. resolution down for CPU, frame rate down for quality, frame rate
    // up for CPU: the CPU takes the quality frame-rate step and hands its
    // resolution step to quality.
    MoveCount(&resolution_counters_, reason);
    MoveCount(&fps_counters_, (reason + 1) % kReasons);
  }
  --fps_counters_[reason];
}

void AdaptCounter::DecrementResolution(int reason) {
  if (resolution_counters_[reason] == 0) {
    MoveCount(&fps_counters_, reason);
    MoveCount(&resolution_counters_, (reason + 1) % kReasons);
  }
  --resolution_counters_[reason];
}

std::string AdaptCounter::ToString() const {
  return "Downgrade counts: fps: {" + CountsToString(fps_counters_) + "}, resolution: {" +
         CountsToString(resolution_counters_) + "}";
}

}  // namespace vrtc
