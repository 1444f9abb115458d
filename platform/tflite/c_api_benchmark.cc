// Costs of the TensorFlow Lite stand-in: the recurrent test network beside
// Arm NN's reference backend on the same file, what the costliest model
// bytes can make it spend (create, allocate, invoke) at its caps, and the
// time and memory of models whose tensors all name one buffer or one name.
//
//   build-dev/norvane_platform_benchmarks --benchmark_filter=Gru
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/tflite/c_api.h"
#include "platform/tflite/internal/limits.h"
#include "platform/tflite/test/armnn_runner.h"
#include "platform/tflite/test/model_writer.h"
#include "platform/tflite/test/test_models.h"

namespace platform_tflite {
namespace {

constexpr double kHopSeconds = 256.0 / 16000.0;

// Per cent of the hop one call takes (CPU time). The report prints it with
// an "s" after it, as it prints every inverted rate.
benchmark::Counter HopPercent(const benchmark::State& state) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * kHopSeconds / 100.0,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Interpreter {
  explicit Interpreter(const std::string& model_bytes) : bytes(model_bytes) {
    model = TfLiteModelCreate(bytes.data(), bytes.size());
    interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
    if (interpreter) TfLiteInterpreterAllocateTensors(interpreter);
  }
  ~Interpreter() {
    TfLiteInterpreterDelete(interpreter);
    TfLiteModelDelete(model);
  }
  std::string bytes;
  TfLiteModel* model = nullptr;
  TfLiteInterpreter* interpreter = nullptr;
};

// One frame of the GRU mask network: copy in, invoke, copy out.
void BM_GruMaskInvoke(benchmark::State& state) {
  Interpreter run(ReadTestModel("gru_mask"));
  ModelExpectation expect;
  if (!run.interpreter || !LoadExpectation("gru_mask", &expect)) {
    state.SkipWithError("gru_mask did not load");
    return;
  }
  const ModelStep& step = expect.steps[0];
  std::vector<std::vector<float>> outputs = step.outputs;
  for (auto _ : state) {
    for (size_t i = 0; i < step.inputs.size(); ++i) {
      TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(run.interpreter, i), step.inputs[i].data(),
                                 step.inputs[i].size() * 4);
    }
    TfLiteInterpreterInvoke(run.interpreter);
    for (size_t j = 0; j < outputs.size(); ++j) {
      TfLiteTensorCopyToBuffer(TfLiteInterpreterGetOutputTensor(run.interpreter, j), outputs[j].data(),
                               outputs[j].size() * 4);
    }
  }
  state.counters["hop_percent"] = HopPercent(state);
}
BENCHMARK(BM_GruMaskInvoke);

void BM_GruMaskInvokeArmnnCpuRef(benchmark::State& state) {
  std::string error;
  auto armnn = ArmnnRunner::Load(TestModelPath("gru_mask"), &error);
  ModelExpectation expect;
  if (!armnn || !LoadExpectation("gru_mask", &expect)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::vector<float>> outputs;
  for (auto _ : state) armnn->Run(expect.steps[0].inputs, &outputs);
  state.counters["hop_percent"] = HopPercent(state);
}
BENCHMARK(BM_GruMaskInvokeArmnnCpuRef);

// Model bytes to a running interpreter, for the longest chain the operator
// cap allows: the cost grows with the file, and the file is capped.
void BM_CreateAndInvokeLongestChain(benchmark::State& state) {
  const std::string bytes = AddChainModel(kMaxOperators, 4);
  for (auto _ : state) {
    Interpreter run(bytes);
    if (!run.interpreter) {
      state.SkipWithError("refused");
      return;
    }
    TfLiteInterpreterInvoke(run.interpreter);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
  state.counters["model_bytes"] = bytes.size();
}
BENCHMARK(BM_CreateAndInvokeLongestChain)->Unit(benchmark::kMillisecond);

// A 400-byte file asking for 2^26 + 2^22 multiply-adds: refused before any
// tensor is allocated.
void BM_RefuseCostBeyondTheCap(benchmark::State& state) {
  const std::string bytes = FullyConnectedModel(17, 2048, 2048);
  // Every refusal prints a line; keep them out of the report.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDERR_FILENO);
  for (auto _ : state) {
    TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(TfLiteInterpreterCreate(model, nullptr));
    TfLiteModelDelete(model);
  }
  std::fflush(stderr);
  if (saved >= 0) dup2(saved, STDERR_FILENO);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  state.counters["model_bytes"] = bytes.size();
}
BENCHMARK(BM_RefuseCostBeyondTheCap);

// The costliest invoke a model may ask for: the cap's 2^26 multiply-adds
// (one FULLY_CONNECTED of 16 x 2048 x 2048), allocation included.
void BM_AllocateAndInvokeAtTheCostCap(benchmark::State& state) {
  const std::string bytes = FullyConnectedModel(16, 2048, 2048);
  for (auto _ : state) {
    Interpreter run(bytes);
    if (!run.interpreter) {
      state.SkipWithError("refused");
      return;
    }
    TfLiteInterpreterInvoke(run.interpreter);
  }
  state.counters["model_bytes"] = bytes.size();
}
BENCHMARK(BM_AllocateAndInvokeAtTheCostCap)->Unit(benchmark::kMillisecond)->Iterations(1);

// Heap bytes in use: the sanitizer's count in a sanitizer build (which
// answers malloc itself), glibc's otherwise.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
int64_t HeapBytesInUse() {
  if (__sanitizer_get_current_allocated_bytes) return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// 60,000 tensors naming one 64 KiB buffer (`shared_name`: one 64 KiB name):
// model bytes to an interpreter and back, and the heap bytes a live one
// holds. Each is held once, so time and memory follow the file's size; a
// copy per tensor would hold 3.9 GB.
void BM_CreateSharedModel(benchmark::State& state, bool shared_name) {
  const std::string bytes = shared_name ? SharedNameModel(60000, 1 << 16) : SharedBufferModel(60000, 16384);
  auto create = [&bytes] {
    TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
    TfLiteInterpreter* interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
    const bool created = interpreter != nullptr;
    TfLiteInterpreterDelete(interpreter);
    TfLiteModelDelete(model);
    return created;
  };
  // What a live model and interpreter hold on the heap.
  const int64_t before = HeapBytesInUse();
  TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
  TfLiteInterpreter* interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
  const int64_t held = HeapBytesInUse() - before;
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);
  if (!interpreter) {
    state.SkipWithError("refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(create());
  state.counters["model_bytes"] = bytes.size();
  state.counters["held_bytes"] = static_cast<double>(held);
}
BENCHMARK_CAPTURE(BM_CreateSharedModel, one_buffer, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateSharedModel, one_name, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace platform_tflite
