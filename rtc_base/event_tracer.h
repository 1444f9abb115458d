// The two process-wide hooks through which trace events leave the code.
//
// Code never calls these directly; it uses the macros of
// rtc_base/trace_event.h. A tracer installs itself with SetupEventTracer; until
// then every category reads as disabled and no event is built.
//
//   vrtc::SetupEventTracer(&MyGetCategoryEnabled, &MyAddTraceEvent);
//   ...
//   vrtc::SetupEventTracer(nullptr, nullptr);   // uninstall
#ifndef RTC_BASE_EVENT_TRACER_H_
#define RTC_BASE_EVENT_TRACER_H_

namespace vrtc {

// Returns a pointer whose first byte is non-zero when `name` is enabled. The
// pointer must stay valid for the life of the process.
typedef const unsigned char* (*GetCategoryEnabledPtr)(const char* name);

// Records one event: phase character, the category's enabled pointer, the
// event name (not copied), an id, and `num_args` arguments given as parallel
// arrays of names, type codes and 64-bit values (see trace_event.h).
typedef void (*AddTraceEventPtr)(char phase,
                                 const unsigned char* category_enabled,
                                 const char* name,
                                 unsigned long long id,
                                 int num_args,
                                 const char** arg_names,
                                 const unsigned char* arg_types,
                                 const unsigned long long* arg_values,
                                 unsigned char flags);

// Installs both hooks (null removes them). Install before the events of
// interest are emitted; switching while other threads emit is allowed.
void SetupEventTracer(GetCategoryEnabledPtr get_category_enabled_ptr,
                      AddTraceEventPtr add_trace_event_ptr);

class EventTracer {
 public:
  // The installed hook's answer, or a pointer to a zero byte with no hook.
  static const unsigned char* GetCategoryEnabled(const char* name);

  // Forwards to the installed hook; does nothing with no hook.
  static void AddTraceEvent(char phase,
                            const unsigned char* category_enabled,
                            const char* name,
                            unsigned long long id,
                            int num_args,
                            const char** arg_names,
                            const unsigned char* arg_types,
                            const unsigned long long* arg_values,
                            unsigned char flags);
};

}  // namespace vrtc

#endif  // RTC_BASE_EVENT_TRACER_H_
