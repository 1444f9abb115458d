// Trace-event macros: scoped and instant events with up to two arguments.
//
// Events go to the hooks of rtc_base/event_tracer.h. With no tracer installed
// (or the category disabled) a macro costs one hook lookup and builds nothing.
//
//   void Decoder::Decode() {
//     TRACE_EVENT1("vrtc", "Decoder::Decode", "timestamp", frame.timestamp());
//     ...
//   }   // the scope's end event is emitted here
//
// Argument names must be string literals; text values are recorded by
// pointer, so they must outlive the capture (literals, static texts).
#ifndef RTC_BASE_TRACE_EVENT_H_
#define RTC_BASE_TRACE_EVENT_H_

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "rtc_base/event_tracer.h"

// Phase characters.
#define TRACE_EVENT_PHASE_BEGIN ('B')
#define TRACE_EVENT_PHASE_END ('E')
#define TRACE_EVENT_PHASE_INSTANT ('I')
#define TRACE_EVENT_PHASE_COUNTER ('C')

// Argument type codes.
#define TRACE_VALUE_TYPE_BOOL (static_cast<unsigned char>(1))
#define TRACE_VALUE_TYPE_UINT (static_cast<unsigned char>(2))
#define TRACE_VALUE_TYPE_INT (static_cast<unsigned char>(3))
#define TRACE_VALUE_TYPE_DOUBLE (static_cast<unsigned char>(4))
#define TRACE_VALUE_TYPE_POINTER (static_cast<unsigned char>(5))
#define TRACE_VALUE_TYPE_STRING (static_cast<unsigned char>(6))
#define TRACE_VALUE_TYPE_COPY_STRING (static_cast<unsigned char>(7))

#define TRACE_EVENT_FLAG_NONE (static_cast<unsigned char>(0))

namespace vrtc {
namespace trace_event_internal {

// One argument as a type code and 64 raw bits.
struct TraceValue {
  unsigned char type;
  unsigned long long bits;
};

inline TraceValue MakeTraceValue(bool value) {
  return {TRACE_VALUE_TYPE_BOOL, value ? 1ull : 0ull};
}
inline TraceValue MakeTraceValue(const char* value) {
  return {TRACE_VALUE_TYPE_STRING, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value))};
}
inline TraceValue MakeTraceValue(double value) {
  unsigned long long bits;
  memcpy(&bits, &value, sizeof(bits));
  return {TRACE_VALUE_TYPE_DOUBLE, bits};
}
inline TraceValue MakeTraceValue(const void* value) {
  return {TRACE_VALUE_TYPE_POINTER, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value))};
}
template <typename T,
          typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value,
                                  int>::type = 0>
TraceValue MakeTraceValue(T value) {
  if (std::is_signed<T>::value) {
    return {TRACE_VALUE_TYPE_INT, static_cast<unsigned long long>(static_cast<long long>(value))};
  }
  return {TRACE_VALUE_TYPE_UINT, static_cast<unsigned long long>(value)};
}

inline bool IsCategoryEnabled(const unsigned char* category_enabled) {
  return category_enabled != nullptr && *category_enabled != 0;
}

// Emits one event with `N` (0..2) arguments.
template <int N>
void AddEvent(char phase, const unsigned char* category_enabled, const char* name,
              const char* const* arg_names, const TraceValue* values) {
  // Zeroed so the unused slot of an argument-less event is never read
  // uninitialised (and the compiler need not prove it is not).
  const char* names[N > 0 ? N : 1] = {};
  unsigned char types[N > 0 ? N : 1] = {};
  unsigned long long bits[N > 0 ? N : 1] = {};
  for (int i = 0; i < N; ++i) {
    names[i] = arg_names[i];
    types[i] = values[i].type;
    bits[i] = values[i].bits;
  }
  EventTracer::AddTraceEvent(phase, category_enabled, name, 0, N, names, types, bits,
                             TRACE_EVENT_FLAG_NONE);
}

// Emits a begin event now (when the category is enabled) and the matching end
// event when it goes out of scope.
class ScopedTrace {
 public:
  ScopedTrace(const char* category, const char* name)
      : category_enabled_(EventTracer::GetCategoryEnabled(category)), name_(name) {
    if (IsCategoryEnabled(category_enabled_)) {
      AddEvent<0>(TRACE_EVENT_PHASE_BEGIN, category_enabled_, name_, nullptr, nullptr);
    }
  }
  template <typename A1>
  ScopedTrace(const char* category, const char* name, const char* arg1_name, A1&& arg1)
      : category_enabled_(EventTracer::GetCategoryEnabled(category)), name_(name) {
    if (IsCategoryEnabled(category_enabled_)) {
      const char* names[1] = {arg1_name};
      TraceValue values[1] = {MakeTraceValue(arg1)};
      AddEvent<1>(TRACE_EVENT_PHASE_BEGIN, category_enabled_, name_, names, values);
    }
  }
  template <typename A1, typename A2>
  ScopedTrace(const char* category, const char* name, const char* arg1_name, A1&& arg1,
              const char* arg2_name, A2&& arg2)
      : category_enabled_(EventTracer::GetCategoryEnabled(category)), name_(name) {
    if (IsCategoryEnabled(category_enabled_)) {
      const char* names[2] = {arg1_name, arg2_name};
      TraceValue values[2] = {MakeTraceValue(arg1), MakeTraceValue(arg2)};
      AddEvent<2>(TRACE_EVENT_PHASE_BEGIN, category_enabled_, name_, names, values);
    }
  }
  ~ScopedTrace() {
    if (IsCategoryEnabled(category_enabled_)) {
      AddEvent<0>(TRACE_EVENT_PHASE_END, category_enabled_, name_, nullptr, nullptr);
    }
  }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

 private:
  const unsigned char* const category_enabled_;
  const char* const name_;
};

}  // namespace trace_event_internal
}  // namespace vrtc

#define TRACE_EVENT_INTERNAL_CONCAT2_(a, b) a##b
#define TRACE_EVENT_INTERNAL_CONCAT_(a, b) TRACE_EVENT_INTERNAL_CONCAT2_(a, b)
#define TRACE_EVENT_INTERNAL_SCOPE_ TRACE_EVENT_INTERNAL_CONCAT_(trace_event_scope_, __LINE__)

#define TRACE_EVENT0(category, name) \
  ::vrtc::trace_event_internal::ScopedTrace TRACE_EVENT_INTERNAL_SCOPE_(category, name)
#define TRACE_EVENT1(category, name, arg1_name, arg1_val)                                 \
  ::vrtc::trace_event_internal::ScopedTrace TRACE_EVENT_INTERNAL_SCOPE_(category, name, \
                                                                        arg1_name, arg1_val)
#define TRACE_EVENT2(category, name, arg1_name, arg1_val, arg2_name, arg2_val) \
  ::vrtc::trace_event_internal::ScopedTrace TRACE_EVENT_INTERNAL_SCOPE_(        \
      category, name, arg1_name, arg1_val, arg2_name, arg2_val)

#define TRACE_EVENT_INSTANT0(category, name)                                                 \
  do {                                                                                       \
    const unsigned char* trace_event_enabled_ = ::vrtc::EventTracer::GetCategoryEnabled(category); \
    if (::vrtc::trace_event_internal::IsCategoryEnabled(trace_event_enabled_)) {             \
      ::vrtc::trace_event_internal::AddEvent<0>(TRACE_EVENT_PHASE_INSTANT, trace_event_enabled_, \
                                                name, nullptr, nullptr);                     \
    }                                                                                        \
  } while (0)

// A counter event: `name` with one "value" argument, told apart by `id`.
#define TRACE_COUNTER_ID1(category, name, id, value)                                          \
  do {                                                                                        \
    const unsigned char* trace_event_enabled_ = ::vrtc::EventTracer::GetCategoryEnabled(category); \
    if (::vrtc::trace_event_internal::IsCategoryEnabled(trace_event_enabled_)) {              \
      const char* trace_event_names_[1] = {"value"};                                          \
      const ::vrtc::trace_event_internal::TraceValue trace_event_value_ =                     \
          ::vrtc::trace_event_internal::MakeTraceValue(value);                                \
      unsigned char trace_event_types_[1] = {trace_event_value_.type};                        \
      unsigned long long trace_event_bits_[1] = {trace_event_value_.bits};                    \
      ::vrtc::EventTracer::AddTraceEvent(TRACE_EVENT_PHASE_COUNTER, trace_event_enabled_, name, \
                                         static_cast<unsigned long long>(id), 1,              \
                                         trace_event_names_, trace_event_types_,              \
                                         trace_event_bits_, TRACE_EVENT_FLAG_NONE);           \
    }                                                                                         \
  } while (0)

#endif  // RTC_BASE_TRACE_EVENT_H_

