// The legacy echo cancellers as quality-report components: the
// floating-point canceller and the mobile echo controller on 10 ms mono
// blocks, fed the far end and the reported device delay as the processing
// module feeds them.
//
//   std::unique_ptr<QualityComponent> c = MakeLegacyAec(16000);
//   c->Process(far_block, mic_block);
#ifndef TOOLS_AUDIO_QUALITY_LEGACY_ECHO_COMPONENTS_H_
#define TOOLS_AUDIO_QUALITY_LEGACY_ECHO_COMPONENTS_H_

#include <memory>

#include "tools/audio_quality/quality_component.h"

namespace audio_quality {

// 8 or 16 kHz (one band).
std::unique_ptr<QualityComponent> MakeLegacyAec(int rate);
// 8 or 16 kHz.
std::unique_ptr<QualityComponent> MakeMobileEchoControl(int rate);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_LEGACY_ECHO_COMPONENTS_H_
