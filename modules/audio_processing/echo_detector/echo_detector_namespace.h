// The namespace the residual echo detectors are compiled into.
//
// Both shared libraries build them. The audio engine's processing module
// already declares its own vrtc::ovelo::EchoDetector interface (other
// argument and metric types), so the engine's copy of the detectors lives one
// namespace further down, behind an adapter to that interface:
//
//   namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE {
//   class ResidualEchoDetector : public EchoDetector { ... };
//   }  // namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE
#ifndef MODULES_AUDIO_PROCESSING_ECHO_DETECTOR_ECHO_DETECTOR_NAMESPACE_H_
#define MODULES_AUDIO_PROCESSING_ECHO_DETECTOR_ECHO_DETECTOR_NAMESPACE_H_

#include "rtc_base/system/library_namespace.h"

#if defined(NORVANE_OVELO_ENGINE)
#define NORVANE_ECHO_DETECTOR_CORE_NAMESPACE vrtc::ovelo::echo_detector_core
#else
#define NORVANE_ECHO_DETECTOR_CORE_NAMESPACE vrtc
#endif

#endif  // MODULES_AUDIO_PROCESSING_ECHO_DETECTOR_ECHO_DETECTOR_NAMESPACE_H_
