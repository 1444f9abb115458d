#include "rtc_base/message_queue.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/location.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_dispatch_flags.h"
#include "rtc_base/threads_test_support.h"
#include "test/scoped_log_capture.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Far longer than any wait here may take on a slow machine: a wait that ends
// well before it was ended by what the test did, not by its own time-out.
constexpr int kQueueLongWaitMs = 60 * 1000;

// ---------------------------------------------------------------------------
// Location

TEST(LocationTest, TextFormAndDefault) {
  Location here("Connect", "p2p/port.cc:42");
  EXPECT_EQ(here.ToString(), "Connect@p2p/port.cc:42");
  Location unknown;
  EXPECT_STREQ(unknown.function_name(), "Unknown");
  EXPECT_STREQ(unknown.file_and_line(), "Unknown");
  EXPECT_EQ(unknown.ToString(), "Unknown@Unknown");
}

TEST(LocationTest, FromHereNamesTheCallingLine) {
  const int line = __LINE__ + 1;
  Location here = RTC_FROM_HERE;
  EXPECT_STREQ(here.function_name(), "TestBody");
  EXPECT_EQ(std::string(here.file_and_line()),
            std::string(__FILE__) + ":" + std::to_string(line));
}

TEST(LocationTest, TextFormIsCutAt255Characters) {
  static const std::string long_name(300, 'f');
  Location location(long_name.c_str(), "x.cc:1");
  EXPECT_EQ(location.ToString().size(), 255u);
}

TEST(LocationTest, EqualityAndHashFollowTheTexts) {
  // Two different pointers to equal texts are one location.
  static const char kFunction[] = "Tick";
  static const std::string copy = kFunction;
  Location a(kFunction, "a.cc:1");
  Location b(copy.c_str(), "a.cc:1");
  Location c(kFunction, "a.cc:2");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(LocationHash()(a), LocationHash()(b));
  EXPECT_EQ(LocationHash()(a),
            std::hash<std::string>()("Tick") ^ std::hash<std::string>()("a.cc:1"));
  std::unordered_set<Location, LocationHash> set = {a, b, c};
  EXPECT_EQ(set.size(), 2u);
}

// ---------------------------------------------------------------------------
// NullSocketServer

TEST(NullSocketServerTest, WaitTimesOutAndReturnsTrue) {
  NullSocketServer server;
  const int64_t start = MonotonicMillis();
  EXPECT_TRUE(server.Wait(50, true));
  EXPECT_GE(MonotonicMillis() - start, 50);
}

TEST(NullSocketServerTest, EarlierWakeUpEndsTheNextWaitAtOnce) {
  NullSocketServer server;
  server.WakeUp();
  const int64_t start = MonotonicMillis();
  EXPECT_TRUE(server.Wait(kQueueLongWaitMs, true));
  EXPECT_LT(MonotonicMillis() - start, kQueueLongWaitMs / 2) << "ended by its time-out, not the wake-up";
  // The wake-up was used up by that wait.
  EXPECT_TRUE(server.Wait(20, true));
  EXPECT_GE(MonotonicMillis() - start, 20);
}

TEST(NullSocketServerTest, WakeUpFromAnotherThreadEndsAnUnlimitedWait) {
  NullSocketServer server;
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.WakeUp();
  });
  EXPECT_TRUE(server.Wait(SocketServer::kForever, false));
  waker.join();
}

TEST(NullSocketServerTest, MakesNoSockets) {
  NullSocketServer server;
  EXPECT_EQ(server.CreateSocket(2, 2), nullptr);
  EXPECT_EQ(server.CreateAsyncSocket(2, 1), nullptr);
}

// ---------------------------------------------------------------------------
// Payloads

TEST(MessageDataTest, PayloadFormsOwnWhatTheySay) {
  struct Counted {
    explicit Counted(int* live) : live(live) { ++*live; }
    ~Counted() { --*live; }
    int* live;
  };
  int live = 0;
  {
    std::unique_ptr<MessageData> typed(WrapMessageData<std::string>("text"));
    EXPECT_EQ(UseMessageData<std::string>(typed.get()), "text");

    ScopedMessageData<Counted> scoped(new Counted(&live));
    EXPECT_EQ(live, 1);
    std::unique_ptr<Counted> released(scoped.Release());
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);

  struct Shared : RefCountInterface {
    explicit Shared(int* live) : counted(live) {}
    Counted counted;
  };
  {
    scoped_refptr<Shared> shared = make_ref_counted<Shared>(&live);
    {
      ScopedRefMessageData<Shared> holder(shared.get());
      shared = nullptr;
      EXPECT_EQ(live, 1);  // the message keeps it alive
    }
    EXPECT_EQ(live, 0);
  }

  { DisposeData<Counted> dispose(new Counted(&live)); }
  EXPECT_EQ(live, 0);
}

// ---------------------------------------------------------------------------
// MessageQueue, driven from the test's own thread.

// Counts its live instances, so tests can see which payloads were deleted.
class TrackedData : public MessageData {
 public:
  explicit TrackedData(int value) : value(value) { ++live; }
  ~TrackedData() override { --live; }
  const int value;
  static int live;
};
int TrackedData::live = 0;

class RecordingHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    delete msg->pdata;
  }
  std::vector<uint32_t> ids;
};

class MessageQueueTest : public ::testing::Test {
 protected:
  MessageQueueTest() : queue_(std::make_unique<NullSocketServer>(), /*init_queue=*/true) {}
  void SetUp() override { TrackedData::live = 0; }

  // Takes every message that is ready now and returns their ids.
  std::vector<uint32_t> DrainReady() {
    std::vector<uint32_t> ids;
    Message msg;
    while (queue_.Get(&msg, 0)) {
      ids.push_back(msg.message_id);
      delete msg.pdata;
    }
    return ids;
  }

  MessageQueue queue_;
  RecordingHandler handler_;
};

TEST_F(MessageQueueTest, ImmediateMessagesComeOutInPostOrder) {
  for (uint32_t id = 1; id <= 5; ++id) queue_.Post(RTC_FROM_HERE, &handler_, id);
  EXPECT_EQ(queue_.size(), 5u);
  EXPECT_THAT(DrainReady(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(MessageQueueTest, EqualTriggerTimesComeOutInPostOrder) {
  ManualMonotonicClock clock(100000);
  queue_.SetClockForTesting(&clock);
  const int64_t due = clock.NowMillis() + 10;
  for (uint32_t id : {7u, 3u, 9u, 1u}) queue_.PostAt(RTC_FROM_HERE, due, &handler_, id);
  queue_.PostAt(RTC_FROM_HERE, due - 1, &handler_, 100);
  clock.AdvanceMs(10);
  EXPECT_THAT(DrainReady(), ElementsAre(100, 7, 3, 9, 1));
}

TEST_F(MessageQueueTest, DueDelayedMessageQueuesBehindEarlierImmediateOnes) {
  ManualMonotonicClock clock(5000);
  queue_.SetClockForTesting(&clock);
  queue_.PostDelayed(RTC_FROM_HERE, 10, &handler_, 2);
  queue_.Post(RTC_FROM_HERE, &handler_, 1);
  clock.AdvanceMs(20);
  queue_.Post(RTC_FROM_HERE, &handler_, 3);
  // The delayed message became due after 1 was queued but is moved in only
  // when Get looks, which is after 3 was queued as well.
  EXPECT_THAT(DrainReady(), ElementsAre(1, 3, 2));
}

TEST_F(MessageQueueTest, DelayedMessagesArriveAtTheirTimes) {
  const int64_t start = MonotonicMillis();
  queue_.PostDelayed(RTC_FROM_HERE, 60, &handler_, 60);
  queue_.PostDelayed(RTC_FROM_HERE, 20, &handler_, 20);
  queue_.PostDelayed(RTC_FROM_HERE, 40, &handler_, 40);
  for (uint32_t expected : {20u, 40u, 60u}) {
    Message msg;
    ASSERT_TRUE(queue_.Get(&msg, MessageQueue::kForever));
    EXPECT_EQ(msg.message_id, expected);
    EXPECT_GE(MonotonicMillis() - start, static_cast<int64_t>(expected));
  }
}

TEST_F(MessageQueueTest, FiniteGetGivesUpAfterItsWait) {
  // Due long after either Get below: a Get that waited for it would return it.
  queue_.PostDelayed(RTC_FROM_HERE, kQueueLongWaitMs, &handler_, 1);
  Message msg;
  const int64_t start = MonotonicMillis();
  EXPECT_FALSE(queue_.Get(&msg, 50));
  EXPECT_GE(MonotonicMillis() - start, 50);

  // Zero polls once.
  EXPECT_FALSE(queue_.Get(&msg, 0));
  EXPECT_EQ(queue_.size(), 1u);
}

TEST_F(MessageQueueTest, GetDelayReportsTheNextMessage) {
  ManualMonotonicClock clock(1000);
  queue_.SetClockForTesting(&clock);
  EXPECT_EQ(queue_.GetDelay(), MessageQueue::kForever);
  queue_.PostDelayed(RTC_FROM_HERE, 300, &handler_, 1);
  EXPECT_EQ(queue_.GetDelay(), 300);
  clock.AdvanceMs(400);
  EXPECT_EQ(queue_.GetDelay(), 0);
  queue_.Post(RTC_FROM_HERE, &handler_, 2);
  EXPECT_EQ(queue_.GetDelay(), 0);
}

// The 32-bit form of PostAt names a time by the clock's low 32 bits; it must
// stay right once the clock is past 2^32 ms (49.7 days after boot).
TEST_F(MessageQueueTest, ThirtyTwoBitPostAtWorksPastTheWrap) {
  ManualMonotonicClock clock((int64_t{1} << 32) + 1000);
  queue_.SetClockForTesting(&clock);
  const uint32_t now32 = static_cast<uint32_t>(clock.NowMillis());
  queue_.PostAt(RTC_FROM_HERE, static_cast<uint32_t>(now32 + 50), &handler_, 1);
  EXPECT_EQ(queue_.GetDelay(), 50);
  EXPECT_THAT(DrainReady(), IsEmpty());
  clock.AdvanceMs(50);
  EXPECT_THAT(DrainReady(), ElementsAre(1));

  // A time just before the low half wraps round to zero again.
  clock.SetMs((int64_t{2} << 32) - 10);
  queue_.PostAt(RTC_FROM_HERE, static_cast<uint32_t>(20), &handler_, 2);
  EXPECT_EQ(queue_.GetDelay(), 30);

  // A 32-bit time already passed is due at once.
  queue_.Clear(nullptr);
  queue_.PostAt(RTC_FROM_HERE, static_cast<uint32_t>(static_cast<uint32_t>(clock.NowMillis()) - 5),
                &handler_, 3);
  EXPECT_EQ(queue_.GetDelay(), 0);
}

TEST(DelayedMessageTest, PostNumbersCompareAcrossTheirWrap) {
  Message msg;
  DelayedMessage before_wrap(0, 100, 0xFFFFFFFFu, msg);
  DelayedMessage after_wrap(0, 100, 0u, msg);
  EXPECT_TRUE(after_wrap.DueAfter(before_wrap));
  EXPECT_FALSE(before_wrap.DueAfter(after_wrap));
  DelayedMessage earlier(0, 99, 5u, msg);
  EXPECT_TRUE(before_wrap.DueAfter(earlier));
}

TEST_F(MessageQueueTest, DisposalIsNeverHandedOutAndDeletesItsObject) {
  struct Doomed {
    explicit Doomed(bool* deleted) : deleted(deleted) {}
    ~Doomed() { *deleted = true; }
    bool* deleted;
  };
  bool deleted = false;
  queue_.Dispose(new Doomed(&deleted));
  queue_.Post(RTC_FROM_HERE, &handler_, 5);
  Message msg;
  ASSERT_TRUE(queue_.Get(&msg, 0));
  EXPECT_EQ(msg.message_id, 5u);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(queue_.Get(&msg, 0));
}

TEST_F(MessageQueueTest, PeekKeepsTheMessageForTheNextGet) {
  queue_.Post(RTC_FROM_HERE, &handler_, 1);
  queue_.Post(RTC_FROM_HERE, &handler_, 2);
  Message msg;
  ASSERT_TRUE(queue_.Peek(&msg));
  EXPECT_EQ(msg.message_id, 1u);
  ASSERT_TRUE(queue_.Peek(&msg));
  EXPECT_EQ(msg.message_id, 1u);
  EXPECT_THAT(DrainReady(), ElementsAre(1, 2));
}

TEST_F(MessageQueueTest, ClearHandsOverPeekedThenImmediateThenDelayed) {
  RecordingHandler other;
  queue_.PostDelayed(RTC_FROM_HERE, 1000, &handler_, 30, new TrackedData(30));
  queue_.Post(RTC_FROM_HERE, &handler_, 10, new TrackedData(10));
  queue_.Post(RTC_FROM_HERE, &other, 99, new TrackedData(99));
  queue_.Post(RTC_FROM_HERE, &handler_, 20, new TrackedData(20));
  queue_.PostDelayed(RTC_FROM_HERE, 500, &handler_, 31, new TrackedData(31));
  queue_.PostDelayed(RTC_FROM_HERE, 500, &other, 98, new TrackedData(98));
  Message peeked;
  ASSERT_TRUE(queue_.Peek(&peeked));
  EXPECT_EQ(peeked.message_id, 10u);

  MessageList removed;
  queue_.Clear(&handler_, MQID_ANY, &removed);
  std::vector<uint32_t> ids;
  for (const Message& msg : removed) ids.push_back(msg.message_id);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], 10u);  // the peeked one
  EXPECT_EQ(ids[1], 20u);  // then the immediate ones
  // then the delayed ones, in heap storage order (the earliest first here)
  EXPECT_EQ(ids[2], 31u);
  EXPECT_EQ(ids[3], 30u);
  // Handed over, not deleted.
  EXPECT_EQ(TrackedData::live, 6);
  for (Message& msg : removed) delete msg.pdata;

  // The other handler's messages stay, delayed order intact.
  EXPECT_EQ(queue_.size(), 2u);
  EXPECT_THAT(DrainReady(), ElementsAre(99));
}

TEST_F(MessageQueueTest, ClearWithoutListDeletesDataAndMatchesIds) {
  queue_.Post(RTC_FROM_HERE, &handler_, 1, new TrackedData(1));
  queue_.Post(RTC_FROM_HERE, &handler_, 2, new TrackedData(2));
  queue_.PostDelayed(RTC_FROM_HERE, 1000, &handler_, 2, new TrackedData(3));
  queue_.Clear(&handler_, 2);
  EXPECT_EQ(TrackedData::live, 1);
  EXPECT_EQ(queue_.size(), 1u);
  queue_.Clear(nullptr);
  EXPECT_EQ(TrackedData::live, 0);
  EXPECT_TRUE(queue_.empty());
}

TEST_F(MessageQueueTest, PostsToAQuittingQueueAreDroppedWithTheirData) {
  queue_.Quit();
  EXPECT_TRUE(queue_.IsQuitting());
  EXPECT_FALSE(queue_.IsProcessingMessages());
  queue_.Post(RTC_FROM_HERE, &handler_, 1, new TrackedData(1));
  queue_.PostDelayed(RTC_FROM_HERE, 10, &handler_, 2, new TrackedData(2));
  EXPECT_EQ(TrackedData::live, 0);
  EXPECT_TRUE(queue_.empty());
  Message msg;
  EXPECT_FALSE(queue_.Get(&msg, MessageQueue::kForever));
  queue_.Restart();
  queue_.Post(RTC_FROM_HERE, &handler_, 3);
  EXPECT_THAT(DrainReady(), ElementsAre(3));
}

TEST_F(MessageQueueTest, TeardownDeletesPendingDataAndSignals) {
  struct Listener : sigslot::has_slots<> {
    void OnDestroyed() { ++calls; }
    int calls = 0;
  } listener;
  {
    MessageQueue queue(std::make_unique<NullSocketServer>(), true);
    queue.SignalQueueDestroyed.connect(&listener, &Listener::OnDestroyed);
    queue.Post(RTC_FROM_HERE, &handler_, 1, new TrackedData(1));
    queue.PostDelayed(RTC_FROM_HERE, 100, &handler_, 2, new TrackedData(2));
  }
  EXPECT_EQ(TrackedData::live, 0);
  EXPECT_EQ(listener.calls, 1);
}

TEST_F(MessageQueueTest, DestroyedHandlerIsClearedFromEveryQueue) {
  MessageQueue second(std::make_unique<NullSocketServer>(), true);
  RecordingHandler survivor;
  {
    RecordingHandler doomed;
    queue_.Post(RTC_FROM_HERE, &doomed, 1, new TrackedData(1));
    second.PostDelayed(RTC_FROM_HERE, 0, &doomed, 2, new TrackedData(2));
    queue_.Post(RTC_FROM_HERE, &survivor, 3);
  }
  EXPECT_EQ(TrackedData::live, 0);
  EXPECT_THAT(DrainReady(), ElementsAre(3));
  Message msg;
  EXPECT_FALSE(second.Get(&msg, 0));
}

TEST_F(MessageQueueTest, HandlerDestroyedFromInsideMessageDataIsClearedToo) {
  // Deleting one handler's data destroys a second handler, which clears
  // itself from every queue while the first clear is still walking them.
  struct OwningData : MessageData {
    explicit OwningData(MessageHandler* owned) : owned(owned) {}
    ~OwningData() override { delete owned; }
    MessageHandler* owned;
  };
  MessageQueue second(std::make_unique<NullSocketServer>(), true);
  auto* inner = new RecordingHandler();
  second.Post(RTC_FROM_HERE, inner, 7, new TrackedData(7));
  {
    RecordingHandler outer;
    queue_.Post(RTC_FROM_HERE, &outer, 1, new OwningData(inner));
  }
  EXPECT_EQ(TrackedData::live, 0);
  EXPECT_TRUE(queue_.empty());
  EXPECT_TRUE(second.empty());
}

TEST_F(MessageQueueTest, DispatchRunsTheHandler) {
  queue_.Post(RTC_FROM_HERE, &handler_, 4, new TrackedData(4));
  Message msg;
  ASSERT_TRUE(queue_.Get(&msg, 0));
  queue_.Dispatch(&msg);
  EXPECT_THAT(handler_.ids, ElementsAre(4));
  EXPECT_EQ(TrackedData::live, 0);
}

// ---------------------------------------------------------------------------
// Monitoring, on a manual clock.

// Advances the clock by the duration carried in each message, as if the
// handler took that long.
class TimedHandler : public MessageHandler {
 public:
  explicit TimedHandler(ManualMonotonicClock* clock) : clock_(clock) {}
  void OnMessage(Message* msg) override {
    clock_->AdvanceUs(UseMessageData<int64_t>(msg->pdata));
    delete msg->pdata;
  }

 private:
  ManualMonotonicClock* clock_;
};

class MessageQueueMonitoringTest : public ::testing::Test {
 protected:
  MessageQueueMonitoringTest() : clock_(1000), handler_(&clock_) {
    SetAllPostsTimeStamped(true);
    queue_ = std::make_unique<MessageQueue>(std::make_unique<NullSocketServer>(), true);
    SetAllPostsTimeStamped(false);
    queue_->SetClockForTesting(&clock_);
    Thread::Current()->SetName("monitor_test", nullptr);
  }

  void PostTimed(const Location& from, int64_t duration_us) {
    queue_->Post(from, &handler_, 0, WrapMessageData<int64_t>(duration_us));
  }
  // Takes and dispatches one message.
  void RunOne() {
    Message msg;
    ASSERT_TRUE(queue_->Get(&msg, 0));
    queue_->Dispatch(&msg);
  }

  ManualMonotonicClock clock_;
  TimedHandler handler_;
  std::unique_ptr<MessageQueue> queue_;
};

TEST_F(MessageQueueMonitoringTest, SlowDispatchIsLoggedFrom500Ms) {
  ::test::ScopedLogCapture log(LS_INFO);
  const Location slow = RTC_FROM_HERE_WITH_FUNCTION("SlowWork");
  PostTimed(slow, 499 * 1000);
  RunOne();
  EXPECT_THAT(log.LinesWith("Message took"), IsEmpty());
  PostTimed(slow, 500 * 1000);
  RunOne();
  auto lines = log.LinesWith("Message took");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text,
              HasSubstr("Message took 500ms to dispatch. Posted from: " + slow.ToString()));
  EXPECT_EQ(lines[0].severity, LS_INFO);
}

TEST_F(MessageQueueMonitoringTest, WindowPublishesMaximaAndPeriodicLineReportsThem) {
  ::test::ScopedLogCapture log(LS_SENSITIVE);
  const Location from = RTC_FROM_HERE_WITH_FUNCTION("Work");
  // Three posts at 1000 ms; taken at 1800 ms the first waited 800 ms with two
  // left behind it. The window opened at 0 and closes on the first take more
  // than 5000 ms later.
  PostTimed(from, 0);
  PostTimed(from, 0);
  PostTimed(from, 0);
  clock_.SetMs(1800);
  RunOne();
  EXPECT_EQ(queue_->GetPublishedMaxDelayMs(), 0);
  RunOne();
  RunOne();
  PostTimed(from, 0);  // posted at 1800
  clock_.SetMs(5001);  // 5001 - 0 > 5000: this take closes the window
  RunOne();
  EXPECT_EQ(queue_->GetPublishedMaxDelayMs(), 3201);
  EXPECT_EQ(queue_->GetPublishedMaxLength(), 2u);

  // The periodic line comes with the first dispatch more than 15 s after the
  // previous one (or after 0). Dispatching by hand leaves the window alone.
  EXPECT_THAT(log.LinesWith(" dispatch delay:"), IsEmpty());
  Message msg;
  msg.posted_from = from;
  clock_.SetMs(15001);
  queue_->Dispatch(&msg);
  auto periodic = log.LinesWith(" dispatch delay:");
  ASSERT_EQ(periodic.size(), 1u);
  EXPECT_THAT(periodic[0].text, HasSubstr(std::string(" line:") + from.file_and_line() +
                                          " dispatch delay:3201 tasks:2"));
  // Above 500 ms of delay the line is informational.
  EXPECT_EQ(periodic[0].severity, LS_INFO);

  clock_.SetMs(30001);  // exactly 15000 later: not yet
  queue_->Dispatch(&msg);
  EXPECT_EQ(log.LinesWith(" dispatch delay:").size(), 1u);
  clock_.SetMs(30002);
  queue_->Dispatch(&msg);
  EXPECT_EQ(log.LinesWith(" dispatch delay:").size(), 2u);

  // With no delay worth mentioning it is logged at the lowest severity.
  MessageQueue quiet(std::make_unique<NullSocketServer>(), true);
  quiet.SetClockForTesting(&clock_);
  log.Clear();
  quiet.Dispatch(&msg);
  periodic = log.LinesWith(" dispatch delay:0 tasks:0");
  ASSERT_EQ(periodic.size(), 1u);
  EXPECT_EQ(periodic[0].severity, LS_SENSITIVE);
}

TEST_F(MessageQueueMonitoringTest, StallLeadsToOneTopNReport) {
  ::test::ScopedLogCapture log(LS_INFO);
  testing::ScopedEventCapture events;
  queue_->EnableTopN(10, 5000);

  const Location slow = RTC_FROM_HERE_WITH_FUNCTION("SlowWork");
  const Location often = RTC_FROM_HERE_WITH_FUNCTION("FrequentWork");
  const Location rare = RTC_FROM_HERE_WITH_FUNCTION("RareWork");

  // A message posted at 1000 ms waits 6 s and is taken more than 5 s after the
  // window opened: a stall is recorded at 7001 ms.
  PostTimed(slow, 900);
  clock_.SetMs(7001);
  RunOne();
  EXPECT_EQ(queue_->GetPublishedMaxDelayMs(), 6001);

  // Dispatches are timed from now on; none ends past 7001 + 3000 yet.
  PostTimed(often, 100);
  PostTimed(often, 100);
  PostTimed(often, 100);
  PostTimed(rare, 50);
  for (int i = 0; i < 4; ++i) RunOne();
  clock_.SetMs(10001);
  PostTimed(often, 100);
  RunOne();  // ends at 10001 (+100 us): not more than 10001 ms
  EXPECT_THAT(log.LinesWith("[TaskTopN]"), IsEmpty());
  EXPECT_THAT(events.Events(), IsEmpty());

  // This one ends at 10002 ms: the report.
  clock_.SetMs(10002);
  PostTimed(slow, 900);
  RunOne();

  const std::string name = "monitor_test";
  auto counts = log.LinesWith("[TaskTopN] Count:");
  ASSERT_EQ(counts.size(), 3u);
  // Smallest first.
  EXPECT_THAT(counts[0].text, HasSubstr("[TaskTopN] Count:" + name + " TopN Function:" +
                                        rare.ToString() + " Call Time:1"));
  EXPECT_THAT(counts[2].text, HasSubstr("[TaskTopN] Count:" + name + " TopN Function:" +
                                        often.ToString() + " Call Time:4"));
  auto durations = log.LinesWith("[TaskTopN] Duration:");
  ASSERT_EQ(durations.size(), 3u);
  EXPECT_THAT(durations[0].text, HasSubstr("[TaskTopN] Duration:" + name + " TopN Function:" +
                                           rare.ToString() + " Duration:50 us"));
  EXPECT_THAT(durations[1].text, HasSubstr(" TopN Function:" + often.ToString() +
                                           " Duration:400 us"));
  EXPECT_THAT(durations[2].text, HasSubstr(" TopN Function:" + slow.ToString() +
                                           " Duration:1800 us"));

  const std::string report = rare.ToString() + ":1\n" + slow.ToString() + ":2\n" +
                             often.ToString() + ":4\n" + rare.ToString() + ":50 us\n" +
                             often.ToString() + ":400 us\n" + slow.ToString() + ":1800 us\n";
  auto all_events = events.Events();
  ASSERT_EQ(all_events.size(), 1u);
  EXPECT_EQ(all_events[0].type, "rtcEvent");
  EXPECT_EQ(all_events[0].code, 0);
  EXPECT_THAT(all_events[0].fields, ElementsAre("100013", report, name, "1004"));
  bool report_logged_as_error = false;
  for (const auto& line : log.LinesWith(slow.ToString() + ":1800 us")) {
    report_logged_as_error |= line.severity == LS_ERROR;
  }
  EXPECT_TRUE(report_logged_as_error);

  // No second report without a new stall.
  log.Clear();
  clock_.SetMs(20000);
  PostTimed(slow, 900);
  RunOne();
  EXPECT_THAT(log.LinesWith("[TaskTopN]"), IsEmpty());
  EXPECT_EQ(events.Events().size(), 1u);
}

TEST_F(MessageQueueMonitoringTest, TopNListsKeepTheLargestN) {
  ::test::ScopedLogCapture log(LS_INFO);
  testing::ScopedEventCapture events;
  queue_->EnableTopN(2, 5000);
  static const char* const kNames[] = {"One", "Two", "Three", "Four"};
  const Location locations[] = {
      RTC_FROM_HERE_WITH_FUNCTION(kNames[0]), RTC_FROM_HERE_WITH_FUNCTION(kNames[1]),
      RTC_FROM_HERE_WITH_FUNCTION(kNames[2]), RTC_FROM_HERE_WITH_FUNCTION(kNames[3])};

  PostTimed(locations[0], 1);
  clock_.SetMs(7001);
  RunOne();  // stall recorded, nothing timed yet
  // Location i runs i+1 times, each taking (i+1) * 10 us; "One" also runs
  // first, so it is listed before the others grow past it.
  for (int i = 0; i < 4; ++i) {
    for (int n = 0; n <= i; ++n) PostTimed(locations[i], (i + 1) * 10);
  }
  for (int i = 0; i < 10; ++i) RunOne();
  clock_.SetMs(20000);
  PostTimed(locations[3], 40);
  RunOne();

  auto counts = log.LinesWith("[TaskTopN] Count:");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_THAT(counts[0].text, HasSubstr(locations[2].ToString() + " Call Time:3"));
  EXPECT_THAT(counts[1].text, HasSubstr(locations[3].ToString() + " Call Time:5"));
  auto durations = log.LinesWith("[TaskTopN] Duration:");
  ASSERT_EQ(durations.size(), 2u);
  EXPECT_THAT(durations[0].text, HasSubstr(locations[2].ToString() + " Duration:90 us"));
  EXPECT_THAT(durations[1].text, HasSubstr(locations[3].ToString() + " Duration:200 us"));
}

TEST_F(MessageQueueMonitoringTest, WithoutTopNAStallIsNotRecorded) {
  ::test::ScopedLogCapture log(LS_INFO);
  testing::ScopedEventCapture events;
  const Location from = RTC_FROM_HERE_WITH_FUNCTION("Work");
  PostTimed(from, 1);
  clock_.SetMs(7001);
  RunOne();
  clock_.SetMs(20000);
  PostTimed(from, 1);
  RunOne();
  EXPECT_THAT(log.LinesWith("[TaskTopN]"), IsEmpty());
  EXPECT_THAT(events.Events(), IsEmpty());
}

// A queue made with the process-wide switch off stamps its posts, and so
// publishes its dispatch delay, only once switched on by itself.
TEST(MessageQueueDispatchMonitorTest, OwnSwitchStampsPostsWhateverTheProcessSwitch) {
  struct Case {
    bool process_switch;
    bool own_switch;
    int64_t published_delay_ms;
  } cases[] = {{false, false, 0}, {false, true, 5001}, {true, false, 5001}, {true, true, 5001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "process " << c.process_switch << " own " << c.own_switch);
    ManualMonotonicClock clock(1000);
    TimedHandler handler(&clock);
    SetAllPostsTimeStamped(c.process_switch);
    MessageQueue queue(std::make_unique<NullSocketServer>(), true);
    SetAllPostsTimeStamped(false);
    queue.SetClockForTesting(&clock);
    if (c.own_switch) queue.EnableDispatchMonitor();
    EXPECT_EQ(queue.IsDispatchMonitorEnabled(), c.process_switch || c.own_switch);
    queue.Post(RTC_FROM_HERE, &handler, 0, WrapMessageData<int64_t>(0));
    clock.SetMs(6001);  // a take more than 5 s after the window opened closes it
    Message msg;
    ASSERT_TRUE(queue.Get(&msg, 0));
    queue.Dispatch(&msg);
    EXPECT_EQ(queue.GetPublishedMaxDelayMs(), c.published_delay_ms);
  }
}

}  // namespace
}  // namespace rtc
