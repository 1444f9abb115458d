// libFuzzer target: received and decoded packets (sequence numbers and
// timestamps as a peer may send them) and list queries into the engine's
// NACK tracker. Aborts when the list outgrows its limit or leaves the
// wrap-around order.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "modules/audio_coding/neteq/nack_tracker.h"

namespace {

bool IsNewer(uint16_t value, uint16_t reference) {
  const uint16_t difference = static_cast<uint16_t>(value - reference);
  if (difference == 0x8000) return value > reference;
  return difference != 0 && difference < 0x8000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  vrtc::ovelo::NackTracker nack;
  size_t max_size = vrtc::ovelo::NackTracker::kNackListSizeLimitLocal;
  for (size_t i = 0; i + 7 <= size; i += 7) {
    const uint8_t op = data[i];
    const uint16_t seq = static_cast<uint16_t>(data[i + 1] << 8 | data[i + 2]);
    const uint32_t ts = static_cast<uint32_t>(data[i + 3]) << 24 | data[i + 4] << 16 |
                        data[i + 5] << 8 | data[i + 6];
    switch (op % 6) {
      case 0:
      case 1:
        nack.UpdateLastReceivedPacket(seq, ts);
        break;
      case 2:
        nack.UpdateLastDecodedPacket(seq, ts);
        break;
      case 3:
        (void)nack.GetNackList(static_cast<int64_t>(ts) - (1 << 20));
        break;
      case 4:
        if (nack.SetMaxNackListSize(seq)) max_size = seq;
        nack.UpdateSampleRate(static_cast<int>(ts % 200000));
        break;
      default:
        if (op & 0x80) nack.Reset();
        break;
    }
    const auto entries = nack.Entries();
    if (entries.size() > max_size) abort();
    for (size_t k = 1; k < entries.size(); ++k) {
      if (!IsNewer(entries[k].first, entries[k - 1].first)) abort();
    }
  }
  return 0;
}
