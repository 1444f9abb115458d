// Costs of the media dumps: enciphering PCM for a dump file, and what the
// receive path pays to hand an RTP packet to the rtpdump writer.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "rtc_base/dump_file_write.h"
#include "rtc_base/pcm_dump.h"
#include "test/temp_dir.h"

namespace {

// Bytes per call: 10 ms of 48 kHz mono (960), 10 ms of 44.1 kHz stereo
// (1764, not a whole number of blocks) and a large buffer.
void BM_DumpCipherStream(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> pcm(length, 0x5a);
  rtc::DumpCipherStream stream(rtc::DefaultDumpCipherKey(), rtc::DumpCipherVector{});
  std::string out;
  for (auto _ : state) {
    out.clear();
    stream.Update(pcm.data(), pcm.size(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(length));
}
BENCHMARK(BM_DumpCipherStream)->Arg(960)->Arg(1764)->Arg(65536);

// The caller's side of WriteRtpPacket: the copy, the queue push and the post
// to "dump_file_thread". Packets beyond the queue limit are dropped (and
// counted), which costs the same copy and lock.
void BM_DumpFileWriteEnqueue(benchmark::State& state) {
  test::TempDir dir("dump_benchmark");
  const std::vector<uint8_t> packet(static_cast<size_t>(state.range(0)), 0x80);
  int64_t dropped = 0;
  {
    rtc::DumpFileWrite writer(rtc::DumpFileWrite::kRtp);
    writer.SetFilePath(dir.path() + "/bench.rtp");
    uint32_t offset = 0;
    for (auto _ : state) {
      writer.WriteRtpPacket(rtc::DumpRtpPacket::Make(packet.data(), packet.size(), ++offset));
    }
    int64_t cost = 0;
    writer.getFileWriteStat(&cost, &dropped);
  }
  state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_DumpFileWriteEnqueue)->Arg(172)->Arg(1200);

}  // namespace

