/*
 * Records trace events emitted through the event tracer hooks and streams them as a JSON trace
 * file from a background thread. The installed hooks check a process-wide active flag, then queue
 * each event under a lock in the single EventLogger. Every 100 ms the logging thread swaps the
 * queue out and writes it, so formatting and file I/O never hold the lock. Calls go Initialize,
 * then Start/Stop pairs, then Shutdown, which unhooks the tracer before deleting the logger.
 */
#include "rtc_base/internal_tracer.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "rtc_base/atomic_ops.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/event_tracer.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"

namespace rtc {
namespace tracing {
namespace {

// The collection period of the logging thread.
constexpr int kLoggingIntervalMs = 100;

// Categories whose names begin with this text get an empty enabled string from
// InternalGetCategoryEnabled.
constexpr char kDisabledTracePrefix[] = "disabled-by-default-";

class EventLogger final {
 public:
  // The thread is only created here; Start runs it.
  EventLogger()
      : logging_thread_(&EventLogger::ThreadFunc, this, "EventTracingThread", kLowPriority),
        shutdown_event_(false, false) {}
  ~EventLogger() { RTC_DCHECK(!logging_thread_.IsRunning()); }

  void AddTraceEvent(const char* name, const unsigned char* category_enabled, char phase,
                     int num_args, const char** arg_names, const unsigned char* arg_types,
                     const unsigned long long* arg_values, uint64_t timestamp, int pid,
                     PlatformThreadId thread_id) {
    std::vector<TraceArg> args(num_args);
    for (int i = 0; i < num_args; ++i) {
      TraceArg& arg = args[i];
      arg.name = arg_names[i];
      arg.type = arg_types[i];
      arg.value.as_uint = arg_values[i];
      // Copied texts may be gone by the time the thread writes them.
      if (arg.type == TRACE_VALUE_TYPE_COPY_STRING) {
        const char* text = arg.value.as_string;
        const size_t length = strlen(text);
        // The copy belongs to the queued event and is freed with delete[] by FreeCopiedTexts once
        // written, or when Start drops stale events.
        char* copy = new char[length + 1];
        memcpy(copy, text, length + 1);
        arg.value.as_string = copy;
      }
    }
    RecursiveLockScope lock(&lock_);
    trace_events_.push_back({name, reinterpret_cast<const char*>(category_enabled), phase,
                             std::move(args), timestamp, pid, thread_id});
  }

  void Log() {
    RTC_DCHECK(output_file_);
    fprintf(output_file_, "{ \"traceEvents\": [\n");
    bool has_logged_event = false;
    while (true) {
      // Wait returns true once Stop sets the event, otherwise false after 100 ms; either way the
      // queue is drained below, so events queued before Stop are still written.
      const bool shutting_down = shutdown_event_.Wait(kLoggingIntervalMs);
      std::vector<TraceEvent> events;
      {
        RecursiveLockScope lock(&lock_);
        // Swapping leaves an empty queue for producers and lets the events be formatted and
        // written without the lock.
        trace_events_.swap(events);
      }
      for (TraceEvent& e : events) {
        const std::string args_str = ArgsToText(e.args);
        // Every event after the first starts with a comma, giving a valid JSON array: " { ... }"
        // then ",{ ... }".
        fprintf(output_file_,
                "%s{ \"name\": \"%s\", \"cat\": \"%s\", \"ph\": \"%c\", \"ts\": %" PRIu64
                ", \"pid\": %d, \"tid\": %d%s}\n",
                has_logged_event ? "," : " ", e.name, e.category_enabled, e.phase,
                e.timestamp, e.pid, e.tid, args_str.c_str());
        has_logged_event = true;
        FreeCopiedTexts(&e.args);
      }
      // Leaving only after the drain puts the last batch in the file before the closing "]}".
      if (shutting_down) break;
    }
    fprintf(output_file_, "]}\n");
    // A file passed in by the caller stays open; only a file opened by StartInternalTracingCapture
    // is closed.
    if (output_file_owned_) fclose(output_file_);
    output_file_ = nullptr;
  }

  void Start(FILE* file, bool owned) {
    RTC_DCHECK(file);
    output_file_ = file;
    output_file_owned_ = owned;
    {
      RecursiveLockScope lock(&lock_);
      // Events left from an earlier capture are dropped, with their copied texts freed, so the new
      // file holds only events of this capture.
      for (TraceEvent& e : trace_events_) FreeCopiedTexts(&e.args);
      trace_events_.clear();
    }
    // The flag must go from 0 to 1 here; starting a capture that is already running fails this
    // check.
    RTC_CHECK_EQ(0, rtc::AtomicOps::CompareAndSwap(&g_event_logging_active, 0, 1));

    logging_thread_.Start();
    TRACE_EVENT_INSTANT0("vrtc", "EventLogger::Start");
  }

  void Stop() {
    // Emitted while the flag is still set so that it reaches the file.
    TRACE_EVENT_INSTANT0("vrtc", "EventLogger::Stop");
    // Only the caller that switches the capture off stops the thread.
    if (rtc::AtomicOps::CompareAndSwap(&g_event_logging_active, 1, 0) == 0) return;
    shutdown_event_.Set();
    logging_thread_.Stop();
  }

  static int32_t volatile g_event_logging_active;

 private:
  struct TraceArg {
    const char* name;
    unsigned char type;
    union {
      unsigned long long as_uint;
      long long as_int;
      double as_double;
      const void* as_pointer;
      const char* as_string;
    } value;
  };

  struct TraceEvent {
    const char* name;
    const char* category_enabled;
    char phase;
    std::vector<TraceArg> args;
    uint64_t timestamp;
    int pid;
    PlatformThreadId tid;
  };

  static void FreeCopiedTexts(std::vector<TraceArg>* args) {
    for (TraceArg& arg : *args) {
      if (arg.type == TRACE_VALUE_TYPE_COPY_STRING) {
        delete[] arg.value.as_string;
        arg.value.as_string = nullptr;
      }
    }
  }

  // Double quotes and backslashes get a backslash; control characters, which
  // JSON does not allow raw in a string, become \u00XX.
  static std::string QuoteText(const char* text) {
    std::string quoted = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\\' || c == '"') {
        quoted += '\\';
        quoted += static_cast<char>(c);
      } else if (c < 0x20) {
        char escaped[8];
        snprintf(escaped, sizeof(escaped), "\\u%04x", c);
        quoted += escaped;
      } else {
        quoted += static_cast<char>(c);
      }
    }
    quoted += '"';
    return quoted;
  }

  static std::string ValueToText(const TraceArg& arg) {
    // Numbers are cut to 31 characters.
    char number[32];
    switch (arg.type) {
      case TRACE_VALUE_TYPE_BOOL:
        return arg.value.as_uint != 0 ? "true" : "false";
      case TRACE_VALUE_TYPE_UINT:
        snprintf(number, sizeof(number), "%llu", arg.value.as_uint);
        return number;
      case TRACE_VALUE_TYPE_INT:
        snprintf(number, sizeof(number), "%lld", arg.value.as_int);
        return number;
      case TRACE_VALUE_TYPE_DOUBLE:
        snprintf(number, sizeof(number), "%f", arg.value.as_double);
        return number;
      case TRACE_VALUE_TYPE_POINTER:
        snprintf(number, sizeof(number), "\"%p\"", arg.value.as_pointer);
        return number;
      case TRACE_VALUE_TYPE_STRING:
      case TRACE_VALUE_TYPE_COPY_STRING:
        return QuoteText(arg.value.as_string);
      default:
        return "";
    }
  }

  static std::string ArgsToText(const std::vector<TraceArg>& args) {
    if (args.empty()) return "";
    // Two args a=1 and b="x" give , "args": { "a": 1, "b": "x" }, appended after the tid field.
    std::string text = ", \"args\": {";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) text += ",";
      text += " \"";
      text += args[i].name;
      text += "\": ";
      text += ValueToText(args[i]);
    }
    text += " }";
    return text;
  }

  static void ThreadFunc(void* param) { static_cast<EventLogger*>(param)->Log(); }

  RecursiveLock lock_;
  std::vector<TraceEvent> trace_events_;
  PlatformThread logging_thread_;
  Event shutdown_event_;
  FILE* output_file_ = nullptr;
  bool output_file_owned_ = false;
};

// Set to 1 for the length of a capture; every trace hook call reads it to drop events cheaply when
// no capture runs.
int32_t volatile EventLogger::g_event_logging_active = 0;

EventLogger* volatile g_event_logger = nullptr;

const unsigned char* InternalGetCategoryEnabled(const char* name) {
  const char* prefix_ptr = &kDisabledTracePrefix[0];
  const char* name_ptr = name;
  // Check whether name contains the default-disabled prefix.
  while (*prefix_ptr == *name_ptr && *prefix_ptr != '\0') {
    ++prefix_ptr;
    ++name_ptr;
  }
  // The loop stops at the first differing character or at the prefix's end, and only reaching the
  // end means the prefix matched. For example, "disabled-by-default-net" maps to "" while "vrtc"
  // maps to itself.
  return reinterpret_cast<const unsigned char*>(*prefix_ptr == '\0' ? "" : name);
}

void InternalAddTraceEvent(char phase, const unsigned char* category_enabled,
                           const char* name, unsigned long long /*id*/, int num_args,
                           const char** arg_names, const unsigned char* arg_types,
                           const unsigned long long* arg_values, unsigned char /*flags*/) {
  // Fast path: no capture, nothing to record.
  if (rtc::AtomicOps::AcquireLoad(&EventLogger::g_event_logging_active) == 0) return;
  EventLogger* logger = rtc::AtomicOps::AcquireLoadPtr(&g_event_logger);
  if (logger == nullptr) return;
  logger->AddTraceEvent(name, category_enabled, phase, num_args, arg_names, arg_types,
                        arg_values, static_cast<uint64_t>(rtc::MonotonicMicros()), 1,
                        rtc::CurrentThreadId());
}

}  // namespace

void InitializeInternalTracer() {
  // Fails if a logger already exists; the new one is installed only when the slot was null.
  RTC_CHECK(rtc::AtomicOps::CompareAndSwapPtr(
                &g_event_logger, static_cast<EventLogger*>(nullptr), new EventLogger()) ==
            nullptr);
  vrtc::SetupEventTracer(InternalGetCategoryEnabled, InternalAddTraceEvent);
}

bool StartInternalTracingCapture(const char* filename) {
  EventLogger* logger = rtc::AtomicOps::AcquireLoadPtr(&g_event_logger);
  if (logger == nullptr) return false;
  FILE* file = fopen(filename, "w");
  if (file == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to open trace file '" << filename << "' for writing.";
    return false;
  }
  logger->Start(file, true);
  return true;
}

bool StartInternalTracingCaptureToFile(FILE* file) {
  EventLogger* logger = rtc::AtomicOps::AcquireLoadPtr(&g_event_logger);
  if (logger == nullptr || file == nullptr) return false;
  logger->Start(file, false);
  return true;
}

void StopInternalTracingCapture() {
  EventLogger* logger = rtc::AtomicOps::AcquireLoadPtr(&g_event_logger);
  if (logger != nullptr) logger->Stop();
}

void ShutdownInternalTracer() {
  // The capture is stopped first so that the logging thread no longer uses the logger when it is
  // deleted.
  StopInternalTracingCapture();
  EventLogger* old_logger = rtc::AtomicOps::AcquireLoadPtr(&g_event_logger);
  RTC_DCHECK(old_logger);
  RTC_CHECK(rtc::AtomicOps::CompareAndSwapPtr(
                &g_event_logger, old_logger, static_cast<EventLogger*>(nullptr)) ==
            old_logger);
  // Unhooked before the logger goes, so no new event can reach it.
  vrtc::SetupEventTracer(nullptr, nullptr);
  delete old_logger;
}

}  // namespace tracing
}  // namespace rtc
