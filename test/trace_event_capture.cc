/*
 * Captures trace events by installing process-wide tracer hooks that enable every category and
 * copy each event's name, and each integer counter's id and value, into two global lists. The
 * constructor allocates the lists before installing the hooks, and the destructor removes the
 * hooks before freeing them. Recording and every query take g_mutex, so events from any thread and
 * reads by the test do not race. Queries return copies.
 */
#include "test/trace_event_capture.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "rtc_base/event_tracer.h"
#include "rtc_base/trace_event.h"

namespace test {
namespace {

// One flag handed out for every category, so every event is enabled.
const unsigned char kEnabled = 1;

std::mutex g_mutex;
std::vector<std::string>* g_names = nullptr;
// The counter events with an integer value, each under its name.
std::vector<std::pair<std::string, ScopedTraceEventCapture::Counter>>* g_counters = nullptr;

const unsigned char* EnableEveryCategory(const char*) { return &kEnabled; }

void RecordEvent(char phase, const unsigned char*, const char* name, unsigned long long id,
                 int num_args, const char**, const unsigned char* arg_types,
                 const unsigned long long* arg_values, unsigned char) {
  // End events are dropped, so a scoped event is counted once, by its begin.
  if (phase == TRACE_EVENT_PHASE_END) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  // An event arriving after the destructor freed the lists is ignored.
  if (g_names == nullptr) return;
  g_names->push_back(name);
  // Only counters whose first argument is a signed or unsigned integer are kept; the raw value is
  // cast to int64_t.
  if (phase == TRACE_EVENT_PHASE_COUNTER && num_args >= 1 &&
      (arg_types[0] == TRACE_VALUE_TYPE_INT || arg_types[0] == TRACE_VALUE_TYPE_UINT)) {
    g_counters->push_back({name, {id, static_cast<int64_t>(arg_values[0])}});
  }
}

}  // namespace

ScopedTraceEventCapture::ScopedTraceEventCapture() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_names = new std::vector<std::string>();
    g_counters = new std::vector<std::pair<std::string, Counter>>();
  }
  // Installed after the lists exist, so the first event already finds somewhere to go.
  vrtc::SetupEventTracer(&EnableEveryCategory, &RecordEvent);
}

ScopedTraceEventCapture::~ScopedTraceEventCapture() {
  // Hooks are removed first, so no new event targets the lists being freed below.
  vrtc::SetupEventTracer(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_names;
  g_names = nullptr;
  delete g_counters;
  g_counters = nullptr;
}

int ScopedTraceEventCapture::Count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(std::count(g_names->begin(), g_names->end(), name));
}

std::vector<std::string> ScopedTraceEventCapture::Names() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return *g_names;
}

std::vector<ScopedTraceEventCapture::Counter> ScopedTraceEventCapture::Counters(
    const std::string& name) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<Counter> counters;
  for (const auto& named : *g_counters) {
    if (named.first == name) counters.push_back(named.second);
  }
  return counters;
}

}  // namespace test
