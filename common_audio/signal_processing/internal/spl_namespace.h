// The namespace the signal-processing routines are compiled into.
//
// The SDK library keeps them global, as their callers name them. The audio
// engine library builds the same sources a second time with
// NORVANE_OVELO_ENGINE defined (see rtc_base/system/library_namespace.h),
// and there they must live in the engine's namespace: their fatal checks then
// reach the engine's runtime, and the two copies never share a symbol.
// Engine code inside vrtc::ovelo calls them unqualified, as SDK code does.
//
//   NORVANE_SPL_NAMESPACE_BEGIN
//   int16_t VrtcSpl_NormW32(int32_t value) { ... }
//   NORVANE_SPL_NAMESPACE_END
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_SPL_NAMESPACE_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_SPL_NAMESPACE_H_

#if defined(NORVANE_OVELO_ENGINE)
#define NORVANE_SPL_NAMESPACE_BEGIN \
  namespace vrtc {                  \
  namespace ovelo {
#define NORVANE_SPL_NAMESPACE_END \
  }                               \
  }
#else
#define NORVANE_SPL_NAMESPACE_BEGIN
#define NORVANE_SPL_NAMESPACE_END
#endif

#endif  // COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_SPL_NAMESPACE_H_
