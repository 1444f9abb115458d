// Cost per 10 ms block of the hot routines: the detector, the 48 <-> 16 kHz
// chains, the QMF bank, the 128/256-point real FFTs and the vector against
// the plain MaxAbs. The budget of each is well under 1 % of 10 ms.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "common_audio/rdft.h"
#include "common_audio/signal_processing/internal/vector_kernels.h"
#include "common_audio/signal_processing/real_fft.h"
#include "common_audio/signal_processing/resample.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "common_audio/vad/include/vrtc_vad.h"
#include "common_audio/wav_file.h"

namespace {

// The seed is fixed, so every call returns the same sequence, with values drawn from -amplitude to
// amplitude inclusive.
std::vector<int16_t> Noise(size_t n, int amplitude) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> dist(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& x : v)
    x = static_cast<int16_t>(dist(rng));
  return v;
}

void BM_Vad10ms(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  // Each frame covers 10 ms, for example 160 samples at 16000 Hz. The input holds 100 such frames,
  // one second.
  const size_t length = static_cast<size_t>(rate / 100);
  const std::vector<int16_t> audio = Noise(length * 100, 3000);
  VadInst* vad = VrtcVad_Create();
  VrtcVad_Init(vad);
  size_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VrtcVad_Process(vad, rate, &audio[frame * length], length));
    // Cycles through the 100 frames so the detector sees changing input rather than one repeated
    // block.
    frame = (frame + 1) % 100;
  }
  VrtcVad_Free(vad);
}
BENCHMARK(BM_Vad10ms)->Arg(16000)->Arg(48000);

void BM_Resample48To16(benchmark::State& state) {
  const std::vector<int16_t> in = Noise(480, 20000);
  int16_t out[160];
  VrtcSplState48khzTo16khz resampler;
  VrtcSpl_ResetResample48khzTo16khz(&resampler);
  // Scratch space sized by the library's constant; the resampler state carries over from iteration
  // to iteration.
  int32_t scratch[kVrtcSplResample48khzTo16khzScratch];
  for (auto _ : state) {
    VrtcSpl_Resample48khzTo16khz(in.data(), out, &resampler, scratch);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_Resample48To16);

void BM_Resample16To48(benchmark::State& state) {
  const std::vector<int16_t> in = Noise(160, 20000);
  int16_t out[480];
  VrtcSplState16khzTo48khz resampler;
  VrtcSpl_ResetResample16khzTo48khz(&resampler);
  int32_t scratch[kVrtcSplResample16khzTo48khzScratch];
  for (auto _ : state) {
    VrtcSpl_Resample16khzTo48khz(in.data(), out, &resampler, scratch);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_Resample16To48);

void BM_AnalysisQmf32kHz(benchmark::State& state) {
  const std::vector<int16_t> in = Noise(320, 20000);
  int16_t low[160], high[160];
  // Filter states for the two band filters, zeroed once and carried across iterations.
  int32_t s1[6] = {0}, s2[6] = {0};
  for (auto _ : state) {
    VrtcSpl_AnalysisQMF(in.data(), 320, low, high, s1, s2);
    benchmark::DoNotOptimize(low[0]);
  }
}
BENCHMARK(BM_AnalysisQmf32kHz);

void BM_FixedPointRealFft(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  RealFFT* fft = VrtcSpl_CreateRealFFT(order);
  const std::vector<int16_t> in = Noise(1u << order, 10000);
  // Room for n + 2 outputs, for example 130 for order 7.
  std::vector<int16_t> out((1u << order) + 2);
  for (auto _ : state) {
    VrtcSpl_RealForwardFFT(fft, in.data(), out.data());
    benchmark::DoNotOptimize(out[0]);
  }
  VrtcSpl_FreeRealFFT(fft);
}
BENCHMARK(BM_FixedPointRealFft)->Arg(7)->Arg(8);

void BM_FloatRdft(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // ip[0] and ip[1] start at zero, so the first call builds the twiddle and cosine tables in w and
  // later calls reuse them.
  size_t ip[2 + 32] = {0};
  float w[kVrtcRdftMaxSize / 2];
  std::vector<float> a(n, 0.25f);
  for (auto _ : state) {
    // The array is transformed in place again on each iteration; only the cost is measured.
    Vrtc_rdft(n, 1, a.data(), ip, w);
    benchmark::DoNotOptimize(a[0]);
  }
}
BENCHMARK(BM_FloatRdft)->Arg(128)->Arg(256);

void BM_MaxAbsValueW16(benchmark::State& state) {
  const std::vector<int16_t> in = Noise(480, 32767);
  // Argument 0 measures the plain routine and 1 the SSE2 routine, which the label reports.
  const bool vector = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vector ? vrtc_spl_internal::MaxAbsValueW16Sse2(in.data(), 480)
                                    : vrtc_spl_internal::MaxAbsValueW16Plain(in.data(), 480));
  }
  state.SetLabel(vector ? "sse2" : "plain");
}
BENCHMARK(BM_MaxAbsValueW16)->Arg(0)->Arg(1);

// What a hostile file can make the header parser cost: 4 MiB of empty
// chunks between "fmt " and "data", each skipped on its own.
void BM_WavHeaderManyChunks(benchmark::State& state) {
  const size_t chunks = static_cast<size_t>(state.range(0));
  // The length is given explicitly so exactly these header bytes are taken from the literal.
  std::string bytes = std::string(
      "RIFF\xff\xff\xff\x7f"
      "WAVE"
      "fmt ",
      16);
  const char fmt[] = {16, 0,    0, 0, 1, 0, 1,  0, static_cast<char>(0x80), 0x3E, 0, 0,
                      0,  0x7D, 0, 0, 2, 0, 16, 0};
  bytes.append(fmt, sizeof(fmt));
  for (size_t i = 0; i < chunks; ++i)
    bytes.append("junk\0\0\0\0", 8);
  bytes.append("data\x04\0\0\0\x01\0\x02\0", 12);
  for (auto _ : state) {
    // Reads the buffer as a file in memory, and a new reader parses the whole header on each
    // iteration.
    FILE* file = fmemopen(&bytes[0], bytes.size(), "rb");
    vrtc::WavReader reader(file);
    benchmark::DoNotOptimize(reader.num_samples());
  }
  // Counts the full buffer per iteration so throughput reflects the header bytes the parser goes
  // through.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WavHeaderManyChunks)->Arg(1 << 19);

}  // namespace
