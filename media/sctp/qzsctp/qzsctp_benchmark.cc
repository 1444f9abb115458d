// Costs of the QZSctp handler: receiving and delivering one DATA packet,
// processing a SACK against a full send cache, and messages per second of
// 1 KB and 256 KB through two handlers joined by an in-process link.
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/sctp/qzsctp/qzsctp_handler.h"
#include "media/sctp/qzsctp/qzsctp_test_link.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace QZSctp {
namespace {

void QuietLogs() { rtc::SetLogSeverityThreshold(rtc::LS_WARNING); }

void BM_ReceiveAndDeliverDataPacket(benchmark::State& state) {
  QuietLogs();
  rtc::ManualMonotonicClock clock(1000000);
  testing::LinkEnd end;
  Handler handler(&end, &clock);
  std::vector<uint8_t> payload(1000, 0x5A);
  Packet first = Packet::MakeDataFragment(0, 1, kFirstFragment | kLastFragment, kMessageBinary, 0,
                                          payload.data(), payload.size());
  first.SetSessionConfig(true, true, false);
  handler.ReceivePacket(first.data(), first.length());
  Packet packet = Packet::MakeDataFragment(1, 1, kFirstFragment | kLastFragment, kMessageBinary,
                                           0, payload.data(), payload.size());
  uint16_t seq = 1;
  int64_t count = 0;
  for (auto _ : state) {
    packet.set_session_seq(seq++);
    packet.set_timestamp(static_cast<uint32_t>(clock.NowMillis()));
    handler.ReceivePacket(packet.data(), packet.length());
    if (++count % 64 == 0) {
      clock.AdvanceMs(1);
      handler.Tick();  // purges delivered packets
      end.messages.clear();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_ReceiveAndDeliverDataPacket);

void BM_SackWithFullSendCache(benchmark::State& state) {
  QuietLogs();
  rtc::ManualMonotonicClock clock(1000000);
  testing::LinkEnd end;
  end.config.send_cache_limit = 0xA00000;
  Handler handler(&end, &clock);
  Packet ack = Packet::MakeAssociationPacket(kPacketHeartbeatAck,
                                             static_cast<uint32_t>(clock.NowMillis()));
  handler.ReceivePacket(ack.data(), ack.length());
  std::vector<uint8_t> message(1000, 1);
  handler.SendFrame(1, kMessageBinary, true, true, message.data(), message.size(), nullptr);
  Packet connect = Packet::MakeSack(1, 1, 0, 0, nullptr, 0);
  handler.ReceivePacket(connect.data(), connect.length());
  while (handler.SendFrame(1, kMessageBinary, true, true, message.data(), message.size(),
                           nullptr)) {
  }
  const size_t cached = handler.FindSession(1)->send_cache_size();
  // Nothing new acknowledged, a few holes reported, nothing old enough to
  // resend: the whole cache is walked every time.
  std::vector<uint8_t> bitmap(16, 0x55);
  Packet sack = Packet::MakeSack(1, 1, static_cast<uint32_t>(clock.NowMillis()),
                                 static_cast<uint32_t>(clock.NowMillis() - 1000), bitmap.data(),
                                 bitmap.size());
  for (auto _ : state) handler.ReceivePacket(sack.data(), sack.length());
  state.counters["cached_packets"] = static_cast<double>(cached);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SackWithFullSendCache);

void BM_MessagesThroughPair(benchmark::State& state) {
  QuietLogs();
  testing::LinkOptions options;
  options.min_delay_ms = 0;
  options.max_delay_ms = 0;
  options.config.send_cache_limit = 0xA00000;
  testing::HandlerPair pair(options);
  pair.RunUntil([&] { return pair.a().status() == Handler::kConnected; }, 1000);
  const std::string message(static_cast<size_t>(state.range(0)), 'm');
  pair.a().SendFrame(1, kMessageBinary, true, true, reinterpret_cast<const uint8_t*>(message.data()),
                     message.size(), nullptr);
  pair.RunFor(5);
  pair.end_b().on_message = [&](uint32_t, const uint8_t*, size_t) {};
  size_t delivered_before = pair.end_b().messages.size();
  int64_t sent = 0;
  for (auto _ : state) {
    while (!pair.a().SendFrame(1, kMessageBinary, true, true,
                               reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                               nullptr)) {
      pair.Step();
    }
    ++sent;
    pair.Step();
    if (pair.end_b().messages.size() > 256) {
      delivered_before -= std::min(delivered_before, pair.end_b().messages.size());
      pair.end_b().messages.clear();
      pair.end_a().acked.clear();
    }
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_MessagesThroughPair)->Arg(1024)->Arg(256 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace QZSctp
