/*
 * Counts each received sequence number once per window, as original, FEC-repaired or RTX-repaired.
 * Update decides which window a number belongs to, and Account records it there. Snapshot turns
 * the previous window into ratios, then makes the current window the previous one. Every window is
 * therefore reported one snapshot after it closes, and late packets can still land in it. mutex_
 * guards both windows.
 */
#include "audio/recovery_statistics.h"

namespace vrtc {

void RecoveryStatistics::Account(Window* window, uint16_t sequence_number, Kind kind) {
  auto it = window->kinds.find(sequence_number);
  switch (kind) {
    case kRtx:
    case kFec: {
      // Every repair copy counts as received, but only the first arrival of a number counts as
      // recovered; a repair that comes after its original is counted only as received.
      uint32_t& received = kind == kRtx ? window->rtx_received : window->fec_received;
      uint32_t& recovered = kind == kRtx ? window->rtx_recovered : window->fec_recovered;
      ++received;
      if (it == window->kinds.end()) {
        ++recovered;
        window->kinds.emplace(sequence_number, kind);
      }
      break;
    }
    case kOriginal:
      if (it == window->kinds.end()) {
        ++window->originals;
        window->kinds.emplace(sequence_number, kOriginal);
      } else if (it->second != kOriginal) {
        // The original came after all: the repair was not needed.
        uint32_t& recovered = it->second == kRtx ? window->rtx_recovered : window->fec_recovered;
        if (recovered > 0) --recovered;
        ++window->originals;
        it->second = kOriginal;
      }
      break;
  }
}

void RecoveryStatistics::Update(uint16_t sequence_number,
                                const absl::optional<int32_t>& recovery_mark) {
  Kind kind = kOriginal;
  if (recovery_mark) {
    if (*recovery_mark == kMarkRetransmitted) {
      kind = kRtx;
    } else if (*recovery_mark == kMarkFecRecovered) {
      kind = kFec;
    } else {
      // Unknown marks return before locking and touch neither window.
      return;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!current_.valid) {
    current_.valid = true;
    current_.lowest = current_.highest = sequence_number;
    Account(&current_, sequence_number, kind);
    return;
  }
  // The current window only grows upward: a newer number raises highest, and a number within
  // [lowest, highest] is counted as it is.
  if (IsNewerSequenceNumber(sequence_number, current_.highest)) {
    current_.highest = sequence_number;
    Account(&current_, sequence_number, kind);
  } else if (IsNewerSequenceNumber(sequence_number, current_.lowest) ||
             sequence_number == current_.lowest) {
    Account(&current_, sequence_number, kind);
  } else if (previous_.valid && IsNewerSequenceNumber(sequence_number, previous_.lowest)) {
    // A number older than the current window but newer than the previous window's start goes to
    // the previous window; anything older is dropped.
    Account(&previous_, sequence_number, kind);
  }
}

RtpRecoveryStats RecoveryStatistics::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  RtpRecoveryStats stats;
  if (previous_.valid) {
    // The span wraps with the 16-bit numbers: 65530 to 4 gives 10. For 10..20 with 9 originals,
    // the loss before recovery is (10 - 9) / 10 = 0.1.
    const uint32_t w = static_cast<uint16_t>(previous_.highest - previous_.lowest);
    const uint32_t held = static_cast<uint32_t>(previous_.kinds.size());
    if (w > 0) {
      if (w > previous_.originals) {
        stats.loss_before_recovery = static_cast<float>(w - previous_.originals) / w;
      }
      // held counts both endpoints, so a window with no gaps holds w+1 numbers and shows no loss.
      if (w > held) stats.loss_after_recovery = static_cast<float>(w - held) / w;
      if (previous_.fec_recovered + previous_.rtx_recovered > 0) {
        stats.fec_recover_ratio = static_cast<float>(previous_.fec_recovered) / w;
        stats.rtx_recover_ratio = static_cast<float>(previous_.rtx_recovered) / w;
        if (previous_.fec_received > 0) {
          stats.fec_effect_ratio =
              static_cast<float>(previous_.fec_recovered) / previous_.fec_received;
        }
        if (previous_.rtx_received > 0) {
          stats.rtx_effect_ratio =
              static_cast<float>(previous_.rtx_recovered) / previous_.rtx_received;
        }
      }
    }
    stats.expected_packets = w;
  }
  // The windows rotate even when nothing was reported, so the first call returns figures with
  // nothing set.
  previous_ = std::move(current_);
  current_ = Window();
  return stats;
}

}  // namespace vrtc
