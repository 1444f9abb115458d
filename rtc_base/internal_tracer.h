// The in-process trace recorder: installs itself behind the trace-event hooks
// (rtc_base/event_tracer.h) and, while a capture runs, writes every event to
// a file in the JSON trace-event format that trace viewers load.
//
// A background thread, "EventTracingThread", collects the pending events
// every 100 ms and writes one JSON object per line; the file is a valid JSON
// document once the capture has stopped.
//
//   rtc::tracing::InitializeInternalTracer();
//   rtc::tracing::StartInternalTracingCapture("/sdcard/trace.json");
//   ... TRACE_EVENT0("vrtc", "Work") ...
//   rtc::tracing::StopInternalTracingCapture();
//   rtc::tracing::ShutdownInternalTracer();
//
// Categories whose names begin with "disabled-by-default-" are off; all
// others are on. Events emitted while no capture runs are dropped.
#ifndef RTC_BASE_INTERNAL_TRACER_H_
#define RTC_BASE_INTERNAL_TRACER_H_

#include <stdio.h>

namespace rtc {
namespace tracing {

// Creates the tracer and installs its hooks. Installing twice is fatal.
void InitializeInternalTracer();

// Opens `filename` for writing and starts a capture into it. False when no
// tracer is installed or the file cannot be opened (logged). A capture that
// is already running is fatal.
bool StartInternalTracingCapture(const char* filename);

// Starts a capture into an open file that the caller keeps and closes.
bool StartInternalTracingCaptureToFile(FILE* file);

// Ends the capture: the thread writes what is pending, closes the JSON array
// and returns. Nothing without a tracer or without a capture.
void StopInternalTracingCapture();

// Stops any capture, removes the hooks and destroys the tracer.
void ShutdownInternalTracer();

}  // namespace tracing
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_TRACER_H_
