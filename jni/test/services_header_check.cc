// Compiles the bridge services' natives after the declarations javac -h
// writes from the Java classes: a name or parameter type that differs is a
// conflicting declaration of a C function and fails the build.
#include "com_norvane_vexo_core_CallSessionFileRotatingLogSink.h"
#include "com_norvane_vexo_core_Histogram.h"
#include "com_norvane_vexo_core_JniCommon.h"
#include "com_norvane_vexo_core_Logging.h"
#include "com_norvane_vexo_core_NetworkMonitor.h"
#include "com_norvane_vexo_core_RtcCertificatePem.h"
#include "com_norvane_vexo_core_TurnCustomizer.h"

// NOLINTBEGIN: the check is these files
#include "jni/android_network_monitor.cc"
#include "jni/call_session_log_sink_jni.cc"
#include "jni/logging_jni.cc"
#include "jni/pc/rtc_certificate.cc"
#include "jni/pc/turn_customizer.cc"
// NOLINTEND
