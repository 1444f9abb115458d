// The audio engine library's processing module as a quality-report
// component: made by CreateOveloAudioProcessModule with the facade's default
// OveloAudioProcessingConfig (pre-amplifier, the engine's echo canceller,
// noise suppression, transient suppression, gain controllers 1 and 2 all as
// production sets them) and driven as the engine drives it: each 10 ms the
// far end to ProcessRender, then the microphone to ProcessCapture. The
// processed frame comes back on the module's task queue; Process waits for
// it (with a deadline) and writes it over the microphone block.
//
//   auto c = audio_quality::MakeEngineProcessingModule(16000);
//   c->Process(far_block, mic_block);   // mic_block now holds the output
#ifndef TOOLS_AUDIO_QUALITY_ENGINE_PROCESSING_MODULE_COMPONENT_H_
#define TOOLS_AUDIO_QUALITY_ENGINE_PROCESSING_MODULE_COMPONENT_H_

#include <memory>

#include "tools/audio_quality/quality_component.h"

namespace audio_quality {

// Mono at `rate`. A frame that does not come back within the deadline
// leaves the block silent and is counted by LostFrames.
std::unique_ptr<QualityComponent> MakeEngineProcessingModule(int rate);

// Frames the component's module did not return in time (0 for any other
// component).
int LostFrames(const QualityComponent& component);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_ENGINE_PROCESSING_MODULE_COMPONENT_H_
