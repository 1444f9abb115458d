// Two handles used from two threads at once: each handle has one caller, but
// the handles share the process-wide instance count, NACK loss rate and RTT
// limit table (run under ThreadSanitizer in CI).
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"

namespace ovelo {
namespace {

// PCMU with every seventh packet missing, pulled every 10 ms, a NACK request
// every pull: 250 requests tune three times.
bool DriveOneHandle(uint32_t ssrc) {
  OveloNetEq* handle = create_ovelo_netEq_c();
  if (handle == nullptr) return false;
  ovelo_netEq_enable_nack(handle, 100);
  unsigned char payload[160];
  memset(payload, 0xff, sizeof(payload));
  int16_t samples[7680];
  uint16_t numbers[100];
  bool ok = true;
  for (int i = 0; i < 125; ++i) {
    if (i % 7 != 6) {
      OveloNetEqRtpHeader header;
      memset(&header, 0, sizeof(header));
      header.sequence_number = static_cast<uint16_t>(i);
      header.timestamp = 160u * static_cast<uint32_t>(i);
      header.ssrc = ssrc;
      ok &= ovelo_netEq_insert_packet(handle, &header, nullptr, payload, 160) == 0;
    }
    for (int pull = 0; pull < 2; ++pull) {
      uint32_t timestamp = 0;
      size_t per_channel = 0, channels = 0;
      int rate = 0, speech = 0, vad = 0, count = 15;
      bool muted = false;
      OveloNetEqPacketInfo infos[15];
      ok &= ovelo_netEq_get_audio_and_packet_info(handle, 48000, &timestamp, samples, &per_channel,
                                                  &rate, &speech, &vad, &channels, &muted, infos,
                                                  &count) == 0;
      ok &= per_channel == 480;
      int nack_count = 100;
      ovelo_netEq_get_nack_list(handle, 120, numbers, &nack_count);
      OveloNetEqNetworkStatistics network;
      ovelo_netEq_network_statistics(handle, &network);
    }
  }
  ok &= ovelo_netEq_get_lifetime_statistics(handle).neteq_version == 1;
  destroy_ovelo_netEq_c(handle);
  return ok;
}

TEST(OveloNetEqThreadedTest, TwoHandlesOnTwoThreads) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (uint32_t ssrc : {1u, 2u}) {
    threads.emplace_back([&good, ssrc] {
      if (DriveOneHandle(ssrc)) good.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(2, good.load());
}

}  // namespace
}  // namespace ovelo
