// A stand-in for the engine's audio processing module until the real one is
// merged into this branch: capture is converted to the module's processing
// format (mono, 8/16/32/48 kHz) and handed straight back to the process
// transport on the caller's thread; render is accepted; nothing is
// processed and no volume is reported. Also the stand-in conversion
// RemixAndResample (audio/remix_resample.h) the transport uses.
//
//   std::unique_ptr<OveloEngine::OveloAudioProcessModule> module =
//       OveloEngine::CreateOveloAudioProcessModule();   // this stand-in
//
// To be removed when the processing module lands.
#ifndef SDK_OVELO_ENGINE_SRC_PROCESSING_MODULE_STAND_IN_H_
#define SDK_OVELO_ENGINE_SRC_PROCESSING_MODULE_STAND_IN_H_

#include "engine/include/ovelo_audio_process_module.h"

#endif  // SDK_OVELO_ENGINE_SRC_PROCESSING_MODULE_STAND_IN_H_
