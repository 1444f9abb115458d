/*
 * Tests QoETrace against a MessageQueue that no thread runs. A ManualMonotonicClock decides what
 * is due, and RunDue dispatches it on the test thread. The cases check each kind's name and
 * interval, that the text is asked for only when info logging is on, and that a disabled trace or
 * one without a queue posts nothing.
 */
#include "rtc_base/vexo_qoe_trace_monitor.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/null_socket_server.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace {

// A queue nobody runs: the test dispatches what is due on a manual clock.
class QoETraceTest : public ::testing::Test {
 protected:
  QoETraceTest()
      : clock_(50000), queue_(std::make_unique<NullSocketServer>(), /*init_queue=*/true) {
    // Delays are measured on clock_, so advancing it is what makes a trace's message due.
    queue_.SetClockForTesting(&clock_);
  }

  // Dispatches every message due now; returns how many ran.
  int RunDue() {
    int ran = 0;
    Message msg;
    // A zero wait returns only messages that are already due, so the loop ends once the queue
    // holds only future ones.
    while (queue_.Get(&msg, 0)) {
      queue_.Dispatch(&msg);
      ++ran;
    }
    return ran;
  }

  ManualMonotonicClock clock_;
  MessageQueue queue_;
};

TEST_F(QoETraceTest, EachKindTracesAtItsInterval) {
  struct Case {
    int32_t kind;
    const char* name;
    int64_t interval_ms;
  };
  const Case cases[] = {{0, "NetWork", 1000}, {1, "Media", 3000}, {2, "Codec", 5000},
                        {3, "Capture", 5000}, {4, "Render", 5000}, {7, "Unknow", 10000},
                        {-1, "Unknow", 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogCapture log(LS_INFO);
    int asked = 0;
    QoETrace trace(c.kind, [&] { return "text" + std::to_string(++asked); }, &queue_, true);
    EXPECT_EQ(trace.interval_ms(), c.interval_ms);
    // One millisecond short of the interval, nothing is due yet.
    clock_.AdvanceMs(c.interval_ms - 1);
    EXPECT_EQ(RunDue(), 0);
    for (int round = 1; round <= 3; ++round) {
      // The first round adds the missing millisecond. Each later round adds a full interval, since
      // every dispatch re-posts one interval ahead.
      clock_.AdvanceMs(round == 1 ? 1 : c.interval_ms);
      EXPECT_EQ(RunDue(), 1);
      EXPECT_TRUE(log.Contains(std::string("[") + c.name + "] Trace: text" +
                               std::to_string(round)));
    }
    // The text was asked for once per logged line: three times.
    EXPECT_EQ(asked, 3);
  }
  EXPECT_TRUE(queue_.empty());  // each trace removed its message when destroyed
}

TEST_F(QoETraceTest, TextIsAskedOnlyWhenTheLineIsLogged) {
  test::ScopedLogCapture log(LS_WARNING);
  int asked = 0;
  QoETrace trace(QoETrace::kNetWork, [&] { return std::string(++asked, 'x'); }, &queue_, true);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(RunDue(), 1);
  // Capturing from warning keeps info logging off, so the text callback never runs.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(queue_.size(), 1u);  // still re-posted
}

TEST_F(QoETraceTest, OffOrWithoutQueueNothingIsPosted) {
  QoETrace off(QoETrace::kMedia, [] { return std::string("x"); }, &queue_, false);
  EXPECT_FALSE(off.running());
  EXPECT_TRUE(queue_.empty());
  QoETrace no_queue(QoETrace::kMedia, [] { return std::string("x"); }, nullptr, true);
  EXPECT_FALSE(no_queue.running());
  // This is far beyond any interval, yet nothing is due, because neither trace posted a message.
  clock_.AdvanceMs(100000);
  EXPECT_EQ(RunDue(), 0);
}

}  // namespace
}  // namespace rtc
