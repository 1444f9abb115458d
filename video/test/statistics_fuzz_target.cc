/*
 * Replays fuzz bytes as a script against a CallStats and a ReportBlockStats that share one
 * simulated clock, and returns false as soon as a checked value leaves its range. A Reader hands
 * out fixed-size values from the input in order; each loop turn takes one operation byte (modulo
 * 5) and then that operation's operands. Sequence numbers are checked through the receive trace
 * text, report blocks through their loss fraction, and clock steps through the QoS loss
 * percentages.
 */
#include "video/test/statistics_fuzz_target.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "test/simulated_clock.h"
#include "video/call_stats.h"
#include "video/report_block_stats.h"

namespace test {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  template <typename T>
  T Read() {
    T value{};
    // Near the end the value is zero-filled past the bytes left: with one byte left,
    // Read<uint16_t>() copies that byte and leaves the other zero. Once offset_ reaches size_, n
    // is 0 and every read returns T{}.
    const size_t n = std::min(sizeof(T), size_ - offset_);
    std::memcpy(&value, data_ + offset_, n);
    offset_ += n;
    return value;
  }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t offset_ = 0;
};

// A trace line that does not yield both fields counts as broken, as does a span outside 0..1001 or
// a loss outside 0..100.
bool WindowIsSound(const vrtc::CallStats& stats) {
  int span = -1;
  int loss = -1;
  if (std::sscanf(stats.ReceiveTraceText().c_str(), "CallStats: Receive SeqDiff:%d Loss:%d", &span,
                  &loss) != 2) {
    return false;
  }
  return span >= 0 && span <= 1001 && loss >= 0 && loss <= 100;
}

}  // namespace

bool FuzzVideoStatistics(const uint8_t* data, size_t size) {
  SimulatedClock clock(100000);
  vrtc::CallStats stats(&clock, nullptr);
  vrtc::ReportBlockStats report_blocks;
  Reader in(data, size);
  while (!in.empty()) {
    switch (in.Read<uint8_t>() % 5) {
      case 0:
      case 1:
        stats.OnReceivedSequenceNumber(in.Read<uint16_t>());
        if (!WindowIsSound(stats)) return false;
        break;
      case 2: {
        // Read into a named local first, because two Reads as arguments of one call would take
        // their bytes in an unspecified order.
        const int32_t expected = in.Read<int32_t>();
        stats.OnSendLossRateUpdate(expected, in.Read<int32_t>());
        break;
      }
      case 3: {
        vrtc::RtcpStatistics statistics;
        // Modulo 4 keeps the SSRC in 0..3, so later blocks overwrite earlier ones for the same
        // SSRC.
        const uint32_t ssrc = in.Read<uint8_t>() % 4;
        statistics.extended_highest_sequence_number = in.Read<uint32_t>();
        statistics.packets_lost = in.Read<int32_t>();
        report_blocks.Store(ssrc, statistics);
        const int percent = report_blocks.FractionLostInPercent();
        // -1 passes alongside 0..100.
        if (percent < -1 || percent > 100) return false;
        break;
      }
      case 4: {
        clock.AdvanceMs(in.Read<uint16_t>());
        const vrtc::CallStats::QosStats qos = stats.GetQosStats();
        if (qos.recv_loss_percent < 0.0f || qos.recv_loss_percent > 100.0f) return false;
        if (qos.send_loss_percent < 0.0f || qos.send_loss_percent >= 100.0f) return false;
        break;
      }
    }
  }
  // Also checks inputs whose last operation was not a sequence number, and inputs that had none at
  // all.
  return WindowIsSound(stats);
}

}  // namespace test
