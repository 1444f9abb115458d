// The whole audio processing module as a quality-report component, in the
// production configuration: high-pass filter, echo canceller, high noise
// suppression, voice detection, residual echo detector, and the SDK's
// defaults (gain control list forcing fixed digital 15/6 with the limiter,
// howling detection off). Cut at a stage, the module runs the stages up to
// and including it only, so the report can show what each one does to the
// same fixture.
//
//   auto c = audio_quality::MakeProcessingModule(16000);
//   c->Process(far_block, mic_block);
//   auto hpf_and_aec = audio_quality::MakeProcessingModule(
//       16000, audio_quality::ModuleStage::kEchoCanceller);
#ifndef TOOLS_AUDIO_QUALITY_PROCESSING_MODULE_COMPONENT_H_
#define TOOLS_AUDIO_QUALITY_PROCESSING_MODULE_COMPONENT_H_

#include <memory>

#include "tools/audio_quality/quality_component.h"

namespace audio_quality {

// The capture stages in the order the module runs them.
enum class ModuleStage {
  kHighPass,
  kEchoCanceller,
  kNoiseSuppression,
  kGainControlNoLimiter,  // the gain control with its limiter off
  kAll,                   // the production module: gain control with its limiter
};

std::unique_ptr<QualityComponent> MakeProcessingModule(int rate,
                                                       ModuleStage last = ModuleStage::kAll);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_PROCESSING_MODULE_COMPONENT_H_
