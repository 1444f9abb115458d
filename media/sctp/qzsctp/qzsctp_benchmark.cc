// Costs of the QZSctp handler: receiving and delivering one DATA packet,
// processing a SACK against a full send cache, messages per second of 1 KB
// and 256 KB through two handlers joined by an in-process link, and what a
// hostile peer's packets cost the receive path (time per packet should stay
// flat as the input grows, and the cache within its bound).
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/sctp/qzsctp/qzsctp_handler.h"
#include "media/sctp/qzsctp/qzsctp_test_link.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "test/benchmark_sweep.h"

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

// The wire bytes of a peer's DATA fragment with a one-byte body.
std::vector<uint8_t> PeerFragment(uint32_t sid, uint16_t seq, uint8_t flags, bool with_config,
                                  bool ordered = true) {
  const uint8_t body = 'x';
  Packet packet = Packet::MakeDataFragment(seq, sid, flags, kMessageBinary, 0, &body, 1);
  if (with_config) packet.SetSessionConfig(ordered, true, false);
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.length());
}

// Feeds `packets` to a fresh handler per iteration and reports the cost per
// packet and what stayed cached.
void FeedHostilePackets(benchmark::State& state, const std::vector<std::vector<uint8_t>>& packets) {
  QuietLogs();
  rtc::ManualMonotonicClock clock(1000000);
  testing::LinkEnd end;
  size_t cached = 0;
  size_t sessions = 0;
  for (auto _ : state) {
    Handler handler(&end, &clock);
    for (const std::vector<uint8_t>& packet : packets) handler.ReceivePacket(packet.data(), packet.size());
    cached = handler.receive_cached_packets();
    sessions = handler.session_count();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
  state.counters["packets"] = static_cast<double>(packets.size());
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["cached_packets"] = static_cast<double>(cached);
  state.counters["cached_MB"] = static_cast<double>(cached * sizeof(Packet)) / (1 << 20);
}

// One stream: a first fragment, then fragments with neither end flag in
// descending order, each of which starts a walk over those already held.
void BM_DescendingFragmentsWithoutEnds(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::vector<uint8_t>> packets = {
      PeerFragment(1, 0, kFirstFragment, true, /*ordered=*/state.range(1) != 0)};
  for (int seq = count; seq >= 1; --seq)
    packets.push_back(PeerFragment(1, static_cast<uint16_t>(seq), 0, false));
  FeedHostilePackets(state, packets);
}
BENCHMARK(BM_DescendingFragmentsWithoutEnds)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {4000, 16000, 32000}, 4000, {0, 1}); })
    ->Unit(benchmark::kMillisecond);

// Every stream id below 1024 opened, then descending fragments without ends
// on all of them, round robin: the per-session and per-handler bounds. An
// unordered stream walks the held fragments at each one (at most the largest
// message); an ordered stream only when the lowest hole fills.
void BM_DescendingFragmentsOnManySessions(benchmark::State& state) {
  const int per_session = static_cast<int>(state.range(0));
  const bool ordered = state.range(1) != 0;
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t sid = 0; sid < kMaxStreamId; ++sid)
    packets.push_back(PeerFragment(sid, 0, kFirstFragment, true, ordered));
  for (int seq = per_session; seq >= 1; --seq) {
    for (uint32_t sid = 0; sid < kMaxStreamId; ++sid)
      packets.push_back(PeerFragment(sid, static_cast<uint16_t>(seq), 0, false));
  }
  FeedHostilePackets(state, packets);
}
BENCHMARK(BM_DescendingFragmentsOnManySessions)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {32, 256, 1024}, 32, {0, 1}); })
    ->Unit(benchmark::kMillisecond);

// Sixteen streams of tiny packets behind a gap that never closes, 32,000
// per stream: what stays cached is bounded, not 16 x 32,000 packets.
void BM_SixteenStreamsBehindAGap(benchmark::State& state) {
  const int per_stream = static_cast<int>(state.range(0));
  std::vector<std::vector<uint8_t>> packets;
  const uint8_t single = kFirstFragment | kLastFragment;
  for (uint32_t sid = 0; sid < 16; ++sid) packets.push_back(PeerFragment(sid, 0, single, true));
  for (int seq = 2; seq < per_stream + 2; ++seq) {
    for (uint32_t sid = 0; sid < 16; ++sid)
      packets.push_back(PeerFragment(sid, static_cast<uint16_t>(seq), single, false));
  }
  FeedHostilePackets(state, packets);
}
BENCHMARK(BM_SixteenStreamsBehindAGap)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {2000, 8000, 32000}, 2000); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace QZSctp
