// The whole audio processing module as a quality-report component, in the
// production configuration: high-pass filter, echo canceller, high noise
// suppression, voice detection, residual echo detector, and the SDK's
// defaults (gain control list forcing fixed digital 15/6 with the limiter,
// howling detection off).
//
//   auto c = audio_quality::MakeProcessingModule(16000);
//   c->Process(far_block, mic_block);
#ifndef TOOLS_AUDIO_QUALITY_PROCESSING_MODULE_COMPONENT_H_
#define TOOLS_AUDIO_QUALITY_PROCESSING_MODULE_COMPONENT_H_

#include <memory>

#include "tools/audio_quality/quality_component.h"

namespace audio_quality {

std::unique_ptr<QualityComponent> MakeProcessingModule(int rate);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_PROCESSING_MODULE_COMPONENT_H_
