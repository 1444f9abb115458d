// Per-frame cost of the receive-side statistics and lip sync, and what a
// peer can make them cost: the decode and render feeds of the receive
// statistics proxy, the synchroniser's offset query per rendered frame, and
// the fuzzing steps over large adversarial inputs (cost per byte flat in the
// input's length).
#include <stdint.h>

#include <random>
#include <vector>

#include "api/video/i420_buffer.h"
#include "benchmark/benchmark.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"
#include "test/simulated_clock.h"
#include "video/receive_statistics_proxy.h"
#include "video/rtp_streams_synchronizer.h"
#include "video/test/receive_side_fuzz_targets.h"

namespace vrtc {
namespace {

// Runs one 720p frame per iteration through the proxy's feeds in the order called here: frame
// complete, pre-decode, decoded, decode-to-render sample, rendered. The pixel buffer is created
// once and shared by every frame, so its allocation is not timed.
void BM_DecodedAndRenderedFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::SimulatedClock clock(1000000);
  VideoReceiveStream::Config config(nullptr);
  ReceiveStatisticsProxy proxy(&config, &clock);
  const rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(1280, 720);
  uint32_t rtp = 0;
  for (auto _ : state) {
    // The render time is 20 ms after the clock and the NTP time 100 ms before it, so every frame
    // carries the same fixed timings.
    const VideoFrame frame = VideoFrame::Builder()
                                 .set_video_frame_buffer(buffer)
                                 .set_timestamp_rtp(rtp += 3000)
                                 .set_timestamp_ms(clock.NowMs() + 20)
                                 .set_ntp_time_ms(clock.NowNtpMs() - 100)
                                 .Build();
    // rtp steps by 3000, so the first argument is true on every 30th frame, when rtp is a multiple
    // of 90000.
    proxy.OnCompleteFrame(rtp % 90000 == 0, 4000, 0);
    proxy.OnPreDecode(kVideoCodecVP8, 40);
    proxy.OnDecodedFrame(frame, 40, 4, 0);
    proxy.AddDecodeToRenderSample();
    proxy.OnRenderedFrame(frame);
    // Each iteration advances the simulated clock 33 ms, whatever the real loop speed.
    clock.AdvanceMs(33);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodedAndRenderedFrame);

// A fixed stream for the synchroniser. Its playout position is always 1.5 s of media time at time
// 0, and its reports change only through SetReport.
class BenchmarkSyncable : public Syncable {
 public:
  BenchmarkSyncable(uint32_t ssrc, int rate_khz) : ssrc_(ssrc), rate_khz_(rate_khz) {}
  uint32_t id() const override { return ssrc_; }
  absl::optional<Info> GetInfo() const override { return info_; }
  bool GetPlayoutTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const override {
    *rtp_timestamp = static_cast<uint32_t>(1500 * rate_khz_);
    *time_ms = 0;
    return true;
  }
  void SetMinimumPlayoutDelay(int) override {}
  // The report's NTP time is a fixed base plus sender_ms, and its RTP time is sender_ms in the
  // stream's clock rate. Audio and video reports built with the same sender_ms therefore describe
  // the same instant.
  void SetReport(int64_t sender_ms) {
    Info info;
    const int64_t ntp_ms = int64_t{3900000000} * 1000 + sender_ms;
    info.capture_time_ntp_secs = static_cast<uint32_t>(ntp_ms / 1000);
    // Scales the millisecond remainder to the 32-bit NTP fraction, using about 2^32 / 1000 per
    // millisecond. For example, 500 ms gives about half the range.
    info.capture_time_ntp_frac = static_cast<uint32_t>((ntp_ms % 1000) * 4294967);
    info.capture_time_source_clock = static_cast<uint32_t>(sender_ms * rate_khz_);
    info.latest_received_capture_timestamp = info.capture_time_source_clock;
    // Each report is treated as received 50 ms after it was sent.
    info.latest_receive_time_ms = sender_ms + 50;
    info_ = info;
  }

 private:
  const uint32_t ssrc_;
  const int rate_khz_;
  absl::optional<Info> info_;
};

void BM_GetStreamSyncOffsetPerRenderedFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::SimulatedClock clock(1000000);
  BenchmarkSyncable audio(1, 48);
  BenchmarkSyncable video(2, 90);
  RtpStreamsSynchronizer sync(&video, &clock, StreamSynchronization::Settings());
  sync.ConfigureSync(&audio);
  // Two rounds of reports one second apart, each followed by Process, give both streams two
  // reports before timing starts.
  for (int64_t t : {0, 1000}) {
    audio.SetReport(t);
    video.SetReport(t);
    sync.Process();
  }
  uint32_t rtp = 90000;
  int64_t offset_ms = 0;
  double freq_khz = 0;
  // Each query moves the video RTP time forward by 3000 while the clock stays put. Only the offset
  // query is timed.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sync.GetStreamSyncOffsetInMs(rtp += 3000, clock.NowMs() + 10, &offset_ms, &freq_khz));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStreamSyncOffsetPerRenderedFrame);

// std::mt19937 with a fixed seed produces the same bytes on every run, so each size's result can
// be compared across runs.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// range(0) bytes of random records: the time per byte stays flat as the
// input grows (no state grows with it beyond the windows).
void BM_ProxyFuzzStepLargeInput(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) test::RunReceiveStatisticsProxy(bytes.data(), bytes.size());
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
// The sweep spans 4 KiB to 1 MiB, so a per-byte cost that grew with the input would show across
// the three sizes.
BENCHMARK(BM_ProxyFuzzStepLargeInput)->Apply([](benchmark::internal::Benchmark* b) {
  test::AddSweepArgs(b, {1 << 12, 1 << 16, 1 << 20}, 1 << 12);
});

void BM_SyncFuzzStepLargeInput(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // Uses a different seed from the proxy input. Bytes 0 and 3 are then overwritten, so the random
  // data cannot select another configuration of the target.
  std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(state.range(0)), 9);
  bytes[0] = 3;     // limited, trend detector on
  bytes[3] = 0x3f;  // the largest trend window the target allows
  for (auto _ : state) test::RunStreamSynchronization(bytes.data(), bytes.size());
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SyncFuzzStepLargeInput)->Apply([](benchmark::internal::Benchmark* b) {
  test::AddSweepArgs(b, {1 << 12, 1 << 16, 1 << 20}, 1 << 12);
});

}  // namespace
}  // namespace vrtc
