// The audio engine library's echo canceller as a quality-report component,
// made by the engine's own factory (the processing module's default) and
// driven as that module drives it: render frame (split bands), capture
// analysis (full band), capture processing (split bands).
//
// With two render channels the far end is played in stereo, panned: the
// first channel carries the far end, the second the same 6 dB lower, and the
// microphone hears the first loudspeaker through the fixture's echo path.
// The channels differ, so the canceller turns multichannel once its stereo
// detector's hysteresis has passed and rebuilds with the multichannel
// settings.
//
//   auto c = audio_quality::MakeEngineEchoCanceller3(48000, /*render_channels=*/2);
//   c->Process(far_block, mic_block);
//   double delay_ms = c->ReportedDelayMs();
//   auto m = audio_quality::MakeEngineModuleOwnEchoCanceller(16000);
#ifndef TOOLS_AUDIO_QUALITY_ENGINE_ECHO_CANCELLER3_COMPONENT_H_
#define TOOLS_AUDIO_QUALITY_ENGINE_ECHO_CANCELLER3_COMPONENT_H_

#include <memory>

#include "tools/audio_quality/quality_component.h"

namespace audio_quality {

std::unique_ptr<QualityComponent> MakeEngineEchoCanceller3(int rate, int render_channels);

// The engine's processing module built with no echo control factory and only
// its echo canceller section on: the canceller the module makes for itself,
// driven through the module's 16-bit calls (render, then capture), mono.
// Its ERL and delay are the module's statistics.
std::unique_ptr<QualityComponent> MakeEngineModuleOwnEchoCanceller(int rate);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_ENGINE_ECHO_CANCELLER3_COMPONENT_H_
