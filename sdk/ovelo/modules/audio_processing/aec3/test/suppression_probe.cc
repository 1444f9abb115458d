/*
 * Exposes the shared suppression loop, compiled in the engine's namespace, through plain types.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/test/suppression_probe.h"

#include "sdk/ovelo/modules/audio_processing/aec3/test/suppression_cross_runner.h"

namespace ovelo_test {

SuppressionCrossOutput RunEngineSuppression(const SuppressionCrossInput& input) {
  return vrtc::ovelo::suppression_cross::Run(input);
}

}  // namespace ovelo_test
