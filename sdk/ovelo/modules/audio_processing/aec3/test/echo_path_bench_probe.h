// Test only: the engine's suppression gain with the suppression filter, and
// its residual echo estimate, behind the plain runner interface of
// aec3_bench_probe.h, for benchmarks built against the SDK's headers.
//
//   auto runner = ovelo_test::MakeEngineSuppressionRunner(/*capture_channels=*/2);
//   runner->ProcessBlock();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_PATH_BENCH_PROBE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_PATH_BENCH_PROBE_H_

#include <cstddef>
#include <memory>

#include "sdk/ovelo/modules/audio_processing/aec3/test/aec3_bench_probe.h"

namespace ovelo_test {

// One suppression gain computation and one suppression filter pass over
// three bands (48 kHz), the gain shared by the capture channels.
std::unique_ptr<Aec3BlockRunner> MakeEngineSuppressionRunner(size_t capture_channels);
// One residual echo estimate with a usable linear estimate.
std::unique_ptr<Aec3BlockRunner> MakeEngineResidualEchoRunner(size_t capture_channels);

}  // namespace ovelo_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_PATH_BENCH_PROBE_H_
