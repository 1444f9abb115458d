// This project's echo canceller as a quality-report component: mono 10 ms
// blocks through vrtc::AudioBuffer, the band split and vrtc::EchoCanceller3,
// driven as the processing module drives it (inspect, split, remove, merge).
//
// With `linear_only` the suppressor is transparent (the screen-sharing
// setting), so the output is the linear filter's alone: what the filter
// removes, apart from what the suppressor hides.
//
//   auto c = audio_quality::MakeEchoCanceller3(16000);
//   c->Process(far_block, mic_block);
#ifndef TOOLS_AUDIO_QUALITY_ECHO_CANCELLER3_COMPONENT_H_
#define TOOLS_AUDIO_QUALITY_ECHO_CANCELLER3_COMPONENT_H_

#include <memory>

#include "tools/audio_quality/quality_component.h"

namespace audio_quality {

std::unique_ptr<QualityComponent> MakeEchoCanceller3(int rate, bool linear_only = false);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_ECHO_CANCELLER3_COMPONENT_H_
