// The namespace a shared source file is compiled into.
//
// A few of this tree's sources serve both shared libraries: the SDK library
// builds them as they read, and the audio engine library builds them a second
// time with NORVANE_OVELO_ENGINE defined, inside its own nested namespaces
// (rtc::ovelo, vrtc::ovelo). Their log and check calls then reach the
// engine's runtime, whose severities and line format differ from the SDK's,
// and the two copies never share a symbol. Such a file opens its namespace
// through the macro and closes it with a plain brace:
//
//   #include "rtc_base/system/library_namespace.h"
//
//   namespace NORVANE_NAMESPACE(rtc) {
//   int64_t TimestampAligner::TranslateTimestamp(...) { ... }
//   }  // namespace rtc
//
// Code that must name a qualified function from a macro spells it
// ::NORVANE_NAMESPACE(rtc)::Name, which follows the including file's build.
#ifndef RTC_BASE_SYSTEM_LIBRARY_NAMESPACE_H_
#define RTC_BASE_SYSTEM_LIBRARY_NAMESPACE_H_

#if defined(NORVANE_OVELO_ENGINE)
#define NORVANE_NAMESPACE(outer) outer::ovelo
#else
#define NORVANE_NAMESPACE(outer) outer
#endif

#endif  // RTC_BASE_SYSTEM_LIBRARY_NAMESPACE_H_
