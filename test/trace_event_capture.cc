#include "test/trace_event_capture.h"

#include <algorithm>
#include <mutex>

#include "rtc_base/event_tracer.h"
#include "rtc_base/trace_event.h"

namespace test {
namespace {

const unsigned char kEnabled = 1;

std::mutex g_mutex;
std::vector<std::string>* g_names = nullptr;

const unsigned char* EnableEveryCategory(const char*) { return &kEnabled; }

void RecordEvent(char phase, const unsigned char*, const char* name, unsigned long long, int,
                 const char**, const unsigned char*, const unsigned long long*, unsigned char) {
  if (phase == TRACE_EVENT_PHASE_END) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_names != nullptr) g_names->push_back(name);
}

}  // namespace

ScopedTraceEventCapture::ScopedTraceEventCapture() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_names = new std::vector<std::string>();
  }
  vrtc::SetupEventTracer(&EnableEveryCategory, &RecordEvent);
}

ScopedTraceEventCapture::~ScopedTraceEventCapture() {
  vrtc::SetupEventTracer(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_names;
  g_names = nullptr;
}

int ScopedTraceEventCapture::Count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(std::count(g_names->begin(), g_names->end(), name));
}

std::vector<std::string> ScopedTraceEventCapture::Names() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return *g_names;
}

}  // namespace test
