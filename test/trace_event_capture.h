// Records the names of the trace events the code under test emits, from any
// thread, while the capture object lives. One capture at a time: it installs
// the process-wide tracer hooks and removes them when it goes.
//
//   test::ScopedTraceEventCapture trace;
//   stream.OnFrame(frame);
//   EXPECT_GE(trace.Count("IncomingVideoStream::OnFrame"), 1);
#ifndef TEST_TRACE_EVENT_CAPTURE_H_
#define TEST_TRACE_EVENT_CAPTURE_H_

#include <string>
#include <vector>

namespace test {

class ScopedTraceEventCapture {
 public:
  ScopedTraceEventCapture();
  ~ScopedTraceEventCapture();
  ScopedTraceEventCapture(const ScopedTraceEventCapture&) = delete;
  ScopedTraceEventCapture& operator=(const ScopedTraceEventCapture&) = delete;

  // Events named `name` that began (scoped) or happened (instant) so far.
  int Count(const std::string& name) const;
  // Every begin or instant event's name, in the order they were emitted.
  std::vector<std::string> Names() const;
};

}  // namespace test

#endif  // TEST_TRACE_EVENT_CAPTURE_H_
