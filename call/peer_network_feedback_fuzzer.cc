// Reliable RTCP content from the media server is untrusted: any bytes must
// parse without reading past the buffer.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "call/peer_network_feedback.h"
#include "rtc_base/monotonic_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rtc::ManualMonotonicClock clock(1000);
  vrtc::PeerNetworkFeedback feedback(&clock);
  // Copy so the sanitizer sees the exact end of the content.
  std::vector<uint8_t> content(data, data + size);
  feedback.OnReliableRTCP(size % 3, 0, 2, content.data(), content.size());
  clock.AdvanceMs(100);
  feedback.GetNetworkInfos(0);
  return 0;
}
