// Records the names of the trace events the code under test emits, and the
// ids and values of its counter events, from any thread, while the capture
// object lives. One capture at a time: it installs
// the process-wide tracer hooks and removes them when it goes.
//
//   test::ScopedTraceEventCapture trace;
//   stream.OnFrame(frame);
//   EXPECT_GE(trace.Count("IncomingVideoStream::OnFrame"), 1);
//   encoder.Encode(frame, nullptr);
//   for (const auto& counter : trace.Counters("EncodedFrameSize")) ...
#ifndef TEST_TRACE_EVENT_CAPTURE_H_
#define TEST_TRACE_EVENT_CAPTURE_H_

#include <stdint.h>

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
  // Every begin, instant or counter event's name, in the order they were
  // emitted.
  std::vector<std::string> Names() const;

  // One counter event with an integer value.
  struct Counter {
    unsigned long long id;
    int64_t value;
    bool operator==(const Counter& other) const { return id == other.id && value == other.value; }
  };
  // The counter events named `name` so far, in the order they were emitted.
  std::vector<Counter> Counters(const std::string& name) const;
};

}  // namespace test

#endif  // TEST_TRACE_EVENT_CAPTURE_H_
