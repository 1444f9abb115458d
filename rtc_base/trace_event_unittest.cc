/*
 * Installs recording hooks through SetupEventTracer, so that each trace macro's calls land in a
 * vector of RecordedEvent. The tests then check phases, names, argument type codes and raw values,
 * and that a disabled category or a removed tracer emits nothing. The hooks reach the fixture's
 * vector through the global g_events, which SetUp sets before installing them and TearDown clears
 * after removing them.
 */
#include "rtc_base/trace_event.h"

#include <string.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

struct RecordedEvent {
  char phase;
  std::string name;
  std::vector<std::string> arg_names;
  std::vector<unsigned char> arg_types;
  std::vector<unsigned long long> arg_values;
};

// Free hook functions cannot capture the fixture, so the recorder writes through this pointer,
// which is null outside a test.
std::vector<RecordedEvent>* g_events = nullptr;
const unsigned char kEnabled = 1;
const unsigned char kDisabled = 0;

const unsigned char* TestGetCategoryEnabled(const char* name) {
  // Every category except "off" reads as enabled; the flags are globals, so the returned pointers
  // stay valid after the call.
  return strcmp(name, "off") == 0 ? &kDisabled : &kEnabled;
}

void TestAddTraceEvent(char phase, const unsigned char*, const char* name, unsigned long long,
                       int num_args, const char** arg_names, const unsigned char* arg_types,
                       const unsigned long long* arg_values, unsigned char) {
  // Names are copied into strings, but the values are kept as raw bits, so string arguments stay
  // pointers.
  RecordedEvent event{phase, name, {}, {}, {}};
  for (int i = 0; i < num_args; ++i) {
    event.arg_names.push_back(arg_names[i]);
    event.arg_types.push_back(arg_types[i]);
    event.arg_values.push_back(arg_values[i]);
  }
  g_events->push_back(event);
}

class TraceEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events = &events_;
    SetupEventTracer(&TestGetCategoryEnabled, &TestAddTraceEvent);
  }
  void TearDown() override {
    SetupEventTracer(nullptr, nullptr);
    g_events = nullptr;
  }
  std::vector<RecordedEvent> events_;
};

TEST_F(TraceEventTest, ScopeEmitsBeginWithArgumentsAndEnd) {
  const char* file = "a.cc:1";
  {
    TRACE_EVENT2("vrtc", "Work", "src_file_and_line", file, "count", 3);
    // The begin event is emitted at construction, before the scope ends.
    ASSERT_EQ(events_.size(), 1u);
  }
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].phase, 'B');
  EXPECT_EQ(events_[0].name, "Work");
  EXPECT_THAT(events_[0].arg_names, ::testing::ElementsAre("src_file_and_line", "count"));
  EXPECT_EQ(events_[0].arg_types[0], TRACE_VALUE_TYPE_STRING);
  // A string argument is recorded by address, so the bits equal file's pointer itself.
  EXPECT_EQ(reinterpret_cast<const char*>(events_[0].arg_values[0]), file);
  EXPECT_EQ(events_[0].arg_types[1], TRACE_VALUE_TYPE_INT);
  EXPECT_EQ(events_[0].arg_values[1], 3u);
  EXPECT_EQ(events_[1].phase, 'E');
  EXPECT_TRUE(events_[1].arg_names.empty());
}

TEST_F(TraceEventTest, ArgumentTypeCodes) {
  {
    TRACE_EVENT2("vrtc", "Types", "flag", true, "ratio", 0.5);
  }
  {
    TRACE_EVENT1("vrtc", "Unsigned", "size", 7u);
  }
  TRACE_EVENT_INSTANT0("vrtc", "Instant");
  // Each of the two scopes gives a begin and an end event (indices 0 to 3), and the instant event
  // comes last, at index 4.
  ASSERT_EQ(events_.size(), 5u);
  EXPECT_EQ(events_[0].arg_types[0], TRACE_VALUE_TYPE_BOOL);
  EXPECT_EQ(events_[0].arg_values[0], 1u);
  EXPECT_EQ(events_[0].arg_types[1], TRACE_VALUE_TYPE_DOUBLE);
  EXPECT_EQ(events_[2].arg_types[0], TRACE_VALUE_TYPE_UINT);
  EXPECT_EQ(events_[4].phase, 'I');
  EXPECT_EQ(events_[4].name, "Instant");
}

TEST_F(TraceEventTest, DisabledCategoryAndMissingTracerEmitNothing) {
  {
    TRACE_EVENT0("off", "Hidden");
  }
  EXPECT_TRUE(events_.empty());
  // With no tracer installed, the lookup yields a flag that reads 0, so the scope below emits
  // nothing.
  SetupEventTracer(nullptr, nullptr);
  EXPECT_EQ(*EventTracer::GetCategoryEnabled("vrtc"), 0);
  {
    TRACE_EVENT0("vrtc", "NoTracer");
  }
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace vrtc
