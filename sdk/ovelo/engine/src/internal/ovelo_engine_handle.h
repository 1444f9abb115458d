// What an engine handle of the flat interface holds: the engine object and,
// from the first transport registration on, the callback adapter. Both are
// owned by the handle. Shared by the exports and their tests.
#ifndef SDK_OVELO_ENGINE_SRC_INTERNAL_OVELO_ENGINE_HANDLE_H_
#define SDK_OVELO_ENGINE_SRC_INTERNAL_OVELO_ENGINE_HANDLE_H_

#include "engine/include/ovelo_engine_interface.h"
#include "engine/src/audio_engine_impl.h"

struct OveloEngineHandle {
  OveloEngine::OveloEngineImpl* engine = nullptr;
  OveloEngine::OveloEngineTransportImplC* transport = nullptr;
};

#endif  // SDK_OVELO_ENGINE_SRC_INTERNAL_OVELO_ENGINE_HANDLE_H_
