/*
 * Checks that every log from RtcEventLogFactory refuses to start, takes records, and runs the stop
 * callback at once, and that records carry their creation time.
 */
#include "api/rtc_event_log/rtc_event_log_factory.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

class CountingOutput : public RtcEventLogOutput {
 public:
  bool IsActive() const override { return true; }
  bool Write(const std::string&) override {
    ++writes;
    return true;
  }
  int writes = 0;
};

class PlayoutEvent : public RtcEvent {
 public:
  Type GetType() const override { return Type::AudioPlayout; }
  bool IsConfigEvent() const override { return false; }
};

TEST(RtcEventLogFactoryTest, EveryEncodingYieldsTheNullLog) {
  // A null task-queue factory is enough: the factory only stores the pointer.
  RtcEventLogFactory factory(nullptr);
  for (auto encoding : {RtcEventLog::EncodingType::Legacy,
                        RtcEventLog::EncodingType::NewFormat}) {
    std::unique_ptr<RtcEventLog> log = factory.CreateRtcEventLog(encoding);
    ASSERT_NE(log, nullptr);
    auto output = std::make_unique<CountingOutput>();
    EXPECT_FALSE(log->StartLogging(std::move(output), 100));
    log->Log(std::make_unique<PlayoutEvent>());
    bool stopped = false;
    // The base StopLogging overload calls the null log's StopLogging, then the callback, on this
    // thread.
    log->StopLogging([&stopped] { stopped = true; });
    EXPECT_TRUE(stopped);  // at once, on this thread
  }
}

TEST(RtcEventLogFactoryTest, EventsCarryTheirCreationTime) {
  PlayoutEvent first;
  PlayoutEvent second;
  EXPECT_GT(first.timestamp_us(), 0);
  // GE, not GT: two records made back to back may share a microsecond.
  EXPECT_GE(second.timestamp_us(), first.timestamp_us());
}

}  // namespace
}  // namespace vrtc
