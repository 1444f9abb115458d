// Cost per media packet of the Reed-Solomon code: encoding a k = 50, m = 5
// group of 1,202-byte blocks, decoding with 1, 5, 10 and (a peer's worst)
// 127 erasures, each with the 16-byte table lookups and with the byte table;
// the whole group encoder; and what crafted repair packets make the
// reassembly spend.
//
//   norvane_modules_benchmarks --benchmark_filter=Rs
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/reed_solomon/gf256.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_code.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace RSFEC {
namespace {

constexpr int kBlockSize = 1202;

std::vector<std::vector<uint8_t>> RandomBlocks(int count, int size) {
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> blocks(count, std::vector<uint8_t>(size));
  for (auto& block : blocks) {
    for (auto& b : block) b = static_cast<uint8_t>(rng());
  }
  return blocks;
}

// Arg 0: 1 for the 16-byte lookups, 0 for the byte table.
void BM_RsEncode(benchmark::State& state) {
  GfSetVectorLookupsForTesting(state.range(0) == 1);
  const int k = 50, m = 5;
  auto data = RandomBlocks(k, kBlockSize);
  std::vector<RsBlock> blocks(k);
  for (int j = 0; j < k; ++j) blocks[j].block = data[j].data();
  std::vector<uint8_t> out(m * kBlockSize);
  for (auto _ : state) {
    RsEncode(RsParams{k, m, kBlockSize}, blocks.data(), out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k);
  state.SetLabel(GfVectorLookupsEnabled() ? "pshufb" : "scalar");
  GfSetVectorLookupsForTesting(true);
}
BENCHMARK(BM_RsEncode)->Arg(0)->Arg(1);

// Args: erasures, lookups. k + m = 255 rows for the 127-erasure case.
void BM_RsDecode(benchmark::State& state) {
  const int erasures = static_cast<int>(state.range(0));
  GfSetVectorLookupsForTesting(state.range(1) == 1);
  const int k = erasures > 10 ? 128 : 50;
  const int m = erasures > 10 ? 127 : 10;
  auto data = RandomBlocks(k, kBlockSize);
  std::vector<RsBlock> encode_blocks(k);
  for (int j = 0; j < k; ++j) encode_blocks[j].block = data[j].data();
  std::vector<uint8_t> repair(m * kBlockSize);
  RsEncode(RsParams{k, m, kBlockSize}, encode_blocks.data(), repair.data());
  // Slots as a receiver fills them: the repair rows first, then the data
  // that arrived.
  std::vector<uint8_t> slots(static_cast<size_t>(k) * kBlockSize);
  std::vector<RsBlock> blocks(k);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < k; ++i) {
      uint8_t* slot = slots.data() + static_cast<size_t>(i) * kBlockSize;
      if (i < erasures) {
        memcpy(slot, repair.data() + i * kBlockSize, kBlockSize);
        blocks[i] = RsBlock{slot, static_cast<uint8_t>(k + i)};
      } else {
        memcpy(slot, data[i].data(), kBlockSize);
        blocks[i] = RsBlock{slot, static_cast<uint8_t>(i)};
      }
    }
    state.ResumeTiming();
    if (RsDecode(RsParams{k, m, kBlockSize}, blocks.data()) != kRsOk) {
      state.SkipWithError("decode failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k);
  state.SetLabel(GfVectorLookupsEnabled() ? "pshufb" : "scalar");
  GfSetVectorLookupsForTesting(true);
}
BENCHMARK(BM_RsDecode)
    ->Args({1, 0})->Args({1, 1})
    ->Args({5, 0})->Args({5, 1})
    ->Args({10, 0})->Args({10, 1})
    ->Args({127, 1});

// The group encoder as the sender runs it: packet copies into blocks, the
// code, the headers.
void BM_RsFecEncodeGroup(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  RSFec coder(RSFec::kSender, 0, 1, 2);
  std::vector<vrtc::RtpPacket> group;
  for (int i = 0; i < 50; ++i) {
    const std::string bytes = vrtc::fec_test::MediaPacket(1, static_cast<uint16_t>(i), false,
                                                          kBlockSize - 14, i);
    vrtc::RtpPacket packet;
    packet.Parse(vrtc::fec_test::Bytes(bytes), bytes.size());
    group.push_back(packet);
  }
  size_t payloads = 0;
  for (auto _ : state) {
    coder.Encode(group, 50, 5);
    payloads += coder.TakeEncodedPayloads().size();
  }
  benchmark::DoNotOptimize(payloads);
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_RsFecEncodeGroup);

// A peer's worst for the reassembly: 1,000 groups (the most the key span
// allows), each naming 255 protected packets, and media packets each of
// which is tried against every group. Reported per packet received.
void BM_RsFecReassemblyAdversarial(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock(1000);
  size_t packets = 0;
  for (auto _ : state) {
    RSFec coder(RSFec::kReceiver, 1, 1, 2, &clock);
    for (int g = 0; g < 1000; ++g) {
      // Extended header: key g, base 0, k = 254, m = 1, index 254, a
      // 32-byte mask of 253 bits (k = 1 + the mask bits) and a 64-byte block.
      std::string payload(8 + 32 + 64, '\0');
      payload[0] = static_cast<char>(g >> 8);
      payload[1] = static_cast<char>(g);
      payload[4] = static_cast<char>(254);
      payload[5] = static_cast<char>(254);
      payload[6] = 1;
      payload[7] = 32;
      for (int b = 8; b < 40; ++b) payload[b] = static_cast<char>(0xFF);
      payload[39] = static_cast<char>(0xF8);
      std::string bytes = vrtc::fec_test::MediaPacket(2, static_cast<uint16_t>(g), false, 0, 0);
      bytes += payload;
      vrtc::RtpPacketReceived packet;
      packet.Parse(vrtc::fec_test::Bytes(bytes), bytes.size());
      coder.OnReceivedPacket(packet);
    }
    for (int seq = 0; seq < 200; ++seq) {
      const std::string bytes =
          vrtc::fec_test::MediaPacket(1, static_cast<uint16_t>(seq), false, 1000, seq);
      vrtc::RtpPacketReceived packet;
      packet.Parse(vrtc::fec_test::Bytes(bytes), bytes.size());
      coder.OnReceivedPacket(packet);
    }
    packets += 1200;
  }
  state.SetItemsProcessed(packets);
}
BENCHMARK(BM_RsFecReassemblyAdversarial);

}  // namespace
}  // namespace RSFEC
