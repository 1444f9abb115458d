/*
 * Decodes 8-byte events and drives one DelayManager and one NackTracker with them, checking
 * invariants after every event. A failed check is latched in `ok` rather than returned at once, so
 * the rest of the input is still exercised. `last_received` tracks the newest received sequence
 * number in wrap-around order, and `max_list_size` tracks the limit last set, so the checks need
 * no tracker internals. Trailing bytes shorter than an event are ignored.
 */
#include "modules/audio_coding/neteq/test/delay_manager_nack_fuzz_target.h"

#include <memory>
#include <vector>

#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/delay_peak_detector.h"
#include "modules/audio_coding/neteq/nack_tracker.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {
namespace test {

namespace {

constexpr size_t kEventSize = kDelayManagerNackEventSize;
constexpr size_t kMaxPacketsInBuffer = 50;

}  // namespace

bool RunDelayManagerNackEvents(const uint8_t* data, size_t size) {
  bool ok = true;
  // Once a check fails, `ok` stays false for the rest of the run.
  auto Require = [&ok](bool condition) { ok = ok && condition; };
  vrtc::TickTimer tick_timer;
  vrtc::StatisticsCalculator stats;
  vrtc::DelayPeakDetector peak_detector(&tick_timer, false);
  std::unique_ptr<vrtc::DelayManager> delay_manager = vrtc::DelayManager::Create(
      kMaxPacketsInBuffer, 0, size % 2 == 1, &peak_detector, &tick_timer, &stats);
  std::unique_ptr<vrtc::NackTracker> nack = vrtc::NackTracker::Create(2);
  size_t max_list_size = vrtc::NackTracker::kNackListSizeLimitLocal;
  bool any_received = false;
  uint16_t last_received = 0;
  const int rates[] = {8000, 16000, 32000, 48000};

  for (size_t offset = 0; offset + kEventSize <= size; offset += kEventSize) {
    const uint8_t* event = data + offset;
    // Sequence number and timestamp are little-endian.
    const uint16_t seq = static_cast<uint16_t>(event[1] | event[2] << 8);
    const uint32_t ts = static_cast<uint32_t>(event[3] | event[4] << 8 | event[5] << 16 |
                                              static_cast<uint32_t>(event[6]) << 24);
    const uint8_t arg = event[7];
    switch (event[0] % 6) {
      case 0:  // received packet
        tick_timer.Increment(arg % 16);
        delay_manager->Update(seq, ts, rates[arg % 4]);
        nack->UpdateLastReceivedPacket(seq, ts);
        // Newer is judged in wrap-around order: with 65530 stored, 5 counts as newer and replaces
        // it.
        if (!any_received || vrtc::IsNewerSequenceNumber(seq, last_received)) last_received = seq;
        any_received = true;
        break;
      case 1:  // decoded packet
        nack->UpdateLastDecodedPacket(seq, ts);
        break;
      case 2: {  // list request
        // The timestamp bytes are read as a signed value, so 0xFFFFFFFF becomes an RTT of -1 and
        // negative RTTs are covered.
        const int64_t rtt = static_cast<int64_t>(static_cast<int32_t>(ts));
        const std::vector<uint16_t> list = nack->GetNackList(rtt);
        Require(list.size() <= max_list_size);
        for (size_t i = 1; i < list.size(); ++i) {
          Require(vrtc::IsNewerSequenceNumber(list[i], list[i - 1]));
        }
        for (uint16_t s : list) {
          // Each listed number must lie strictly behind the newest received packet and no more
          // than the list limit behind it.
          Require(vrtc::IsNewerSequenceNumber(last_received, s));
          Require(static_cast<uint16_t>(last_received - s) <= max_list_size);
        }
        break;
      }
      case 3:
        // seq % limit lies in 0..limit-1, so the new limit is 1..limit and never zero.
        max_list_size = 1 + seq % vrtc::NackTracker::kNackListSizeLimitLocal;
        nack->SetMaxNackListSize(max_list_size);
        break;
      case 4:
        // Rates of 0 to 63 are passed, including 0.
        nack->UpdateSampleRate(arg % 64);
        // The signed cast turns arg 200 into -56, so negative packet lengths reach the delay
        // manager.
        delay_manager->SetPacketAudioLength(static_cast<int>(static_cast<int8_t>(arg)));
        // Sequence number 0 gives a minimum delay of -1000.
        delay_manager->SetMinimumDelay(static_cast<int>(seq) - 1000);
        // Maximum delays range from -100 to 19899.
        delay_manager->SetMaximumDelay(static_cast<int>(ts % 20000) - 100);
        break;
      case 5:
        if (arg % 2) {
          delay_manager->Reset();
        } else {
          nack->Reset();
          // After a tracker reset the next received packet sets `last_received` whatever its
          // order.
          any_received = false;
        }
        break;
    }
    Require(nack->size() <= max_list_size);
    const auto entries = nack->Entries();
    for (size_t i = 1; i < entries.size(); ++i) {
      Require(vrtc::IsNewerSequenceNumber(entries[i].first, entries[i - 1].first));
    }
    Require(delay_manager->TargetLevel() >= 256);
    // With 50 packets the upper bound is 3 * 50 * 64 = 9600; exactly 1024 is accepted as well.
    Require(delay_manager->TargetLevel() <= static_cast<int>(3 * kMaxPacketsInBuffer * 64) ||
            delay_manager->TargetLevel() == 1024);
    int low = 0;
    int high = 0;
    delay_manager->BufferLimits(&low, &high);
    Require(high >= low);
  }
  return ok;
}

}  // namespace test
}  // namespace vrtc
