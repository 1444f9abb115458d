// Test only: the engine's echo canceller classes behind a plain interface,
// for benchmarks built against the SDK's headers that time both libraries
// in one run.
//
//   auto runner = ovelo_test::MakeEngineErleRunner(/*capture_channels=*/1);
//   runner->ProcessBlock();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_BENCH_PROBE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_BENCH_PROBE_H_

#include <cstddef>
#include <memory>

namespace ovelo_test {

class Aec3BlockRunner {
 public:
  virtual ~Aec3BlockRunner() = default;
  virtual void ProcessBlock() = 0;
};

// One Filter and one Adapt of a 13-partition filter.
std::unique_ptr<Aec3BlockRunner> MakeEngineFilterAdaptRunner(size_t render_channels);
// One block of the engine's subtractor (engine configuration and options).
std::unique_ptr<Aec3BlockRunner> MakeEngineSubtractorRunner(size_t capture_channels);
// One update of the engine's combined ERLE estimator, past its start-up.
std::unique_ptr<Aec3BlockRunner> MakeEngineErleRunner(size_t capture_channels);

}  // namespace ovelo_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_BENCH_PROBE_H_
