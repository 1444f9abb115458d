/*
 * Forwards trace queries and events to two process-wide function pointers set by SetupEventTracer;
 * with no hook installed, a category reads as disabled and events are dropped. Release stores pair
 * with acquire loads, so a thread that sees a hook also sees what was written before the hook was
 * installed.
 */
#include "rtc_base/event_tracer.h"

#include <atomic>

namespace vrtc {
namespace {

std::atomic<GetCategoryEnabledPtr> g_get_category_enabled{nullptr};
std::atomic<AddTraceEventPtr> g_add_trace_event{nullptr};

}  // namespace

void SetupEventTracer(GetCategoryEnabledPtr get_category_enabled_ptr,
                      AddTraceEventPtr add_trace_event_ptr) {
  g_get_category_enabled.store(get_category_enabled_ptr, std::memory_order_release);
  // The two stores are separate, so a concurrent caller may briefly see one new hook and one old
  // one.
  g_add_trace_event.store(add_trace_event_ptr, std::memory_order_release);
}

const unsigned char* EventTracer::GetCategoryEnabled(const char* name) {
  GetCategoryEnabledPtr hook = g_get_category_enabled.load(std::memory_order_acquire);
  if (hook != nullptr) return hook(name);
  // Static, so the returned pointer stays valid for the life of the process.
  static const unsigned char kDisabled = 0;
  return &kDisabled;
}

void EventTracer::AddTraceEvent(char phase,
                                const unsigned char* category_enabled,
                                const char* name,
                                unsigned long long id,
                                int num_args,
                                const char** arg_names,
                                const unsigned char* arg_types,
                                const unsigned long long* arg_values,
                                unsigned char flags) {
  AddTraceEventPtr hook = g_add_trace_event.load(std::memory_order_acquire);
  if (hook != nullptr) {
    hook(phase, category_enabled, name, id, num_args, arg_names, arg_types, arg_values, flags);
  }
}

}  // namespace vrtc
