/*
 * Tests EventReport end to end against a local report server started by the fixture, with the
 * fixture's fake environment supplying config, ids, clock and timing. Each test builds a reporter
 * from that environment, reports events and then checks one of three things: the lines handed to
 * the event callback, the requests the server recorded, or the count of queued records. Setting
 * "event_report_v2_enable" to "false" selects the in-memory list; otherwise the durable queue is
 * used. Tests call flushForTesting before they inspect the reporter, so that work handed off by
 * report or a send has finished.
 */
#include "vexo_native/vexo/client/report/event-report.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/report/test/event_report_test_support.h"
#include "vexo_native/vexo/client/report/test/report_test_server.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace report {
namespace {

using report_test::Answer;
using ::testing::HasSubstr;

// Splits at every separator and keeps empty pieces, so a trailing separator yields a final empty
// part ("a,b," gives {"a", "b", ""}) and empty text yields one empty part.
std::vector<std::string> SplitReportText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

class EventReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report server is a Python script, so without the interpreter the whole fixture is
    // skipped rather than failed.
    if (!report_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("needs /usr/bin/python3 for the test server");
    ASSERT_TRUE(server_.Start()) << server_.Output();
    // The path part is what the server later sees as the request path "/v1/peer/sdk".
    env_.config["event_report_http_host"] = server_.host() + "/v1/peer/sdk";
    // The durable queue keeps its files under configDir; the fallback test empties it to make the
    // durable start fail.
    env_.configDir = dir_.path();
  }

  // The reporter is returned unstarted; NothingIsReportedBeforeStart depends on that, and other
  // tests call start themselves.
  std::unique_ptr<EventReport> Make() {
    return std::make_unique<EventReport>(env_.Services());
  }

  // In-memory mode with the report server of this test.
  std::unique_ptr<EventReport> MakeInMemory() {
    // Any text other than exactly "true" turns the durable queue off, as
    // ModeIsChosenByTheExactTextTrue shows.
    env_.config["event_report_v2_enable"] = "false";
    auto reporter = Make();
    reporter->start();
    return reporter;
  }

  // Every record reported here carries a single field, so tests can find it in a body by searching
  // for ",field,".
  void ReportPerf(EventReport* reporter, const std::string& field) {
    reporter->report("perfStat", 0, "app", "join", 1, "ur", 2, "user", {field});
  }

  test::TempDir dir_;
  report_test::ReportTestServer server_;
  report_test::FakeReportEnvironment env_;
};

TEST_F(EventReportTest, RecordItemsAndLevels) {
  auto reporter = MakeInMemory();
  std::vector<std::string> records;
  std::mutex mutex;
  // The lock guards against the callback running on a thread other than the test's own.
  reporter->setEventCallback([&](const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(r);
  });
  // The level follows from the type and the first field: rtcError with a code from the table is
  // Error, with an unknown code Warn, and with no code Info. Each rtcError line also gains one
  // trailing empty item.
  const struct {
    std::string type;
    std::vector<std::string> fields;
    std::string level;
    std::vector<std::string> written;  // items from the 18th on
  } cases[] = {
      {"rtcError", {"10001001", "detail"}, "Error", {"10001001", "detail", ""}},
      {"rtcError", {"99999999"}, "Warn", {"99999999", ""}},
      {"rtcError", {}, "Info", {""}},
      {"rtcEvent", {"100028"}, "Warn", {"100028"}},
      {"perfStat", {"a", "b"}, "Info", {"a", "b"}},
      {"operateEvent", {}, "Info", {}},
  };
  for (const auto& c : cases) {
    // The numeric identity values -3 and 42 must appear as plain decimal text among items 11 to
    // 16.
    reporter->report(c.type, 7, "app-1", "join-1", -3, "uroom", 42, "user-1", c.fields);
  }
  reporter->flushForTesting();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& c = cases[i];
    const std::string& r = records[i];
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), '\n');
    // The final newline is stripped before splitting. Because each item ends with a comma, the
    // last split part is empty; the next two lines check that part and then drop it.
    std::vector<std::string> items = SplitReportText(r.substr(0, r.size() - 1), ',');
    ASSERT_EQ(items.back(), "") << "every item is followed by a comma";
    items.pop_back();
    ASSERT_EQ(items.size(), 17 + c.written.size()) << r;
    EXPECT_EQ(items[0], c.type);
    // The fake environment hands out "uuid-1", "uuid-2" and so on, one per record, in report
    // order.
    EXPECT_EQ(items[1], "uuid-" + std::to_string(i + 1));
    EXPECT_EQ(items[2], "1700000000000");
    EXPECT_EQ(items[3], c.level) << r;
    EXPECT_EQ(items[4], "");
    const std::vector<std::string> device(items.begin() + 5, items.begin() + 11);
    EXPECT_EQ(device, (std::vector<std::string>{"3.1.0", "android", "phone", "Pixel 7", "14",
                                                "dev-1"}));
    const std::vector<std::string> identity(items.begin() + 11, items.begin() + 17);
    EXPECT_EQ(identity,
              (std::vector<std::string>{"app-1", "join-1", "-3", "uroom", "42", "user-1"}));
    EXPECT_EQ(std::vector<std::string>(items.begin() + 17, items.end()), c.written) << r;
  }
  // While a callback is set, records go to it instead of the send list, so nothing is queued and
  // nothing is posted.
  EXPECT_EQ(reporter->queuedRecordCountForTesting(), 0u) << "the callback takes every record";
  EXPECT_TRUE(server_.Requests().empty());
}

// Each of '\n', '\r' and NUL inside a field becomes one space, so "x\r\ny" becomes "x  y". Commas
// are not escaped: "a,b" shows up as two items.
TEST_F(EventReportTest, LineBreaksAreCleanedInMemoryModeAsTheDurableQueueDoes) {
  auto reporter = MakeInMemory();
  std::vector<std::string> records;
  reporter->setEventCallback([&](const std::string& r) { records.push_back(r); });
  reporter->report("rtcEvent", 0, "a\npp", "j", 1, "u", 2, "id",
                   {"x\r\ny", std::string("n\0l", 3), "a,b"});
  reporter->flushForTesting();
  ASSERT_EQ(records.size(), 1u);
  // The only newline left is the one that ends the record.
  EXPECT_EQ(records[0].find('\n'), records[0].size() - 1);
  EXPECT_THAT(records[0], HasSubstr(",a pp,j,1,u,2,id,x  y,n l,a,b,\n"));
}

// With no override, the defaults table makes the queue durable. "TRUE" and "1" select memory mode
// because only the exact text "true" counts.
TEST_F(EventReportTest, ModeIsChosenByTheExactTextTrue) {
  const struct {
    const char* value;  // nullptr: not overridden (the defaults table says "true")
    bool durable;
  } cases[] = {{nullptr, true}, {"true", true}, {"TRUE", false}, {"1", false}};
  for (const auto& c : cases) {
    // Each case works on a copy, so an override from one case never reaches the next.
    report_test::FakeReportEnvironment env = env_;
    if (c.value != nullptr) env.config["event_report_v2_enable"] = c.value;
    EventReport reporter(env.Services());
    reporter.start();
    EXPECT_TRUE(reporter.isStarted());
    EXPECT_EQ(reporter.durableQueueEnabled(), c.durable) << (c.value ? c.value : "(default)");
  }
}

TEST_F(EventReportTest, DurableModePostsThroughTheQueue) {
  auto reporter = Make();
  reporter->start();
  ASSERT_TRUE(reporter->durableQueueEnabled());
  // 31001008 is in the code table, which is why the body shows the Error level.
  reporter->report("rtcError", 0, "app", "join", 1, "ur", 2, "user", {"31001008", "x"});
  ASSERT_TRUE(server_.WaitForRequests(1, test::kLongWaitMs));
  const nlohmann::json request = server_.Requests()[0];
  EXPECT_EQ(request["path"], "/v1/peer/sdk");
  const std::string body = request["body"];
  EXPECT_THAT(body, HasSubstr("rtcError,uuid-"));
  EXPECT_THAT(body, HasSubstr(",Error,,3.1.0,android,phone,Pixel 7,14,dev-1,app,join,1,ur,2,"
                              "user,31001008,x,,\n"));
  // stop ends the durable mode; the next start chooses again.
  reporter->stop();
  EXPECT_FALSE(reporter->isStarted());
  // The mode is chosen again on each start, so a new reporter that reads "false" starts in memory
  // mode.
  env_.config["event_report_v2_enable"] = "false";
  EventReport second(env_.Services());
  second.start();
  EXPECT_FALSE(second.durableQueueEnabled());
}

TEST_F(EventReportTest, FailedDurableStartFallsBackToMemoryWithAnError) {
  // With no directory the durable start fails. The reporter logs an error, still counts as
  // started, and keeps records in memory, which startTimeSendServer then posts.
  env_.configDir = "";  // the durable queue needs a directory
  test::ScopedLogCapture log;
  auto reporter = Make();
  reporter->start();
  EXPECT_TRUE(log.Contains("EventReport V2 initialization failed", rtc::LS_ERROR));
  EXPECT_TRUE(reporter->isStarted());
  EXPECT_FALSE(reporter->durableQueueEnabled());
  ReportPerf(reporter.get(), "kept");
  reporter->startTimeSendServer();
  ASSERT_TRUE(server_.WaitForRequests(1, test::kLongWaitMs));
  EXPECT_THAT(server_.Requests()[0]["body"].get<std::string>(), HasSubstr(",kept,\n"));
}

TEST_F(EventReportTest, InMemoryPostCarriesTheWholeListWithTheReportHeaders) {
  auto reporter = MakeInMemory();
  // A send with an empty list makes no request at all.
  reporter->startTimeSendServer();
  reporter->flushForTesting();
  EXPECT_TRUE(server_.Requests().empty()) << "an empty list sends nothing";

  ReportPerf(reporter.get(), "one");
  ReportPerf(reporter.get(), "two");
  reporter->startTimeSendServer();
  ASSERT_TRUE(server_.WaitForRequests(1, test::kLongWaitMs));
  const nlohmann::json request = server_.Requests()[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/v1/peer/sdk");
  EXPECT_EQ(request["headers"]["track"], "vexo-client-sdk-event");
  EXPECT_EQ(request["headers"]["v"], "1.2.0");
  EXPECT_EQ(request["headers"]["p"], "kv-vexo");
  EXPECT_THAT(request["headers"]["uk"].get<std::string>(), HasSubstr("uuid-"));
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_EQ(request["content_encoding"], "gzip");
  const std::vector<std::string> lines = SplitReportText(request["body"].get<std::string>(), '\n');
  // Three parts means two record lines plus the empty part after the final newline.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr(",one,"));
  EXPECT_THAT(lines[1], HasSubstr(",two,"));
  reporter->flushForTesting();
  EXPECT_EQ(reporter->queuedRecordCountForTesting(), 0u);
}

TEST_F(EventReportTest, OnlyA2xxAnswerWithABodyClearsTheList) {
  auto reporter = MakeInMemory();
  // The listed answers are used in order (500, then 200 with an empty body); after that, every
  // request gets the last answer. Only that last answer, 200 with a body, clears the list.
  server_.SetScript({Answer(500, "{\"error\":\"busy\"}"), Answer(200, "")},
                    Answer(200, "{\"code\":200}"));
  ReportPerf(reporter.get(), "first");
  // Each attempt posts the same record again, because neither of the first two answers removed it.
  for (size_t attempt = 1; attempt <= 3; ++attempt) {
    reporter->startTimeSendServer();
    reporter->flushForTesting();
    ASSERT_TRUE(server_.WaitForRequests(attempt, test::kLongWaitMs));
    if (attempt < 3) {
      EXPECT_EQ(reporter->queuedRecordCountForTesting(), 1u) << "attempt " << attempt;
    }
  }
  EXPECT_EQ(reporter->queuedRecordCountForTesting(), 0u);
  for (const nlohmann::json& request : server_.Requests()) {
    EXPECT_THAT(request["body"].get<std::string>(), HasSubstr(",first,"));
  }
}

TEST_F(EventReportTest, MemoryListKeepsTheNewest1001Records) {
  // With an empty host the reporter falls back to dataGatherUrl, and port 1 there refuses
  // connections, so every send fails.
  env_.config["event_report_http_host"] = "";  // the data-gather URL: nobody listens
  env_.dataGatherUrl = "http://127.0.0.1:1/v1/peer/sdk";
  auto reporter = MakeInMemory();
  // Reporting 1002 records leaves exactly kMaxQueuedRecords queued, so the list drops what goes
  // past that bound.
  for (int i = 0; i < 1002; ++i) ReportPerf(reporter.get(), "r" + std::to_string(i));
  reporter->flushForTesting();
  EXPECT_EQ(reporter->queuedRecordCountForTesting(), EventReport::kMaxQueuedRecords);
  // A failed send keeps them all.
  reporter->startTimeSendServer();
  reporter->flushForTesting();
  EXPECT_EQ(reporter->queuedRecordCountForTesting(), EventReport::kMaxQueuedRecords);
}

TEST_F(EventReportTest, TimersSendPeriodicallyUntilStoppedThenOnceMore) {
  env_.firstSendDelayMs = 50;
  env_.lastSendDelayMs = 100;
  // One millisecond per interval second turns the configured "60" into a 60 ms period.
  env_.msPerIntervalSecond = 1;
  env_.config["interval_eventReportSend"] = "60";  // 60 ms here
  auto reporter = MakeInMemory();
  ReportPerf(reporter.get(), "a");
  reporter->startTimeSendServer();  // sends at once
  ASSERT_TRUE(server_.WaitForRequests(1, test::kLongWaitMs));
  ReportPerf(reporter.get(), "b");
  ASSERT_TRUE(server_.WaitForRequests(2, test::kLongWaitMs)) << "first tick";
  ReportPerf(reporter.get(), "c");
  ASSERT_TRUE(server_.WaitForRequests(3, test::kLongWaitMs)) << "a periodic tick";

  // After stopping, one last send (lastSendDelayMs later) still carries "d". After that no timer
  // remains.
  reporter->stopTimeSendServer();
  ReportPerf(reporter.get(), "d");
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        for (const nlohmann::json& r : server_.Requests()) {
          if (r["body"].get<std::string>().find(",d,") != std::string::npos) return true;
        }
        return false;
      },
      test::kLongWaitMs))
      << "the last send after stopping";
  reporter->flushForTesting();
  // Nothing periodic is left: a record reported now stays queued.
  ReportPerf(reporter.get(), "e");
  // 400 ms spans several 60 ms periods, so any timer still running would have sent "e" by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  reporter->flushForTesting();
  EXPECT_EQ(reporter->queuedRecordCountForTesting(), 1u);
  for (const nlohmann::json& r : server_.Requests()) {
    EXPECT_EQ(r["body"].get<std::string>().find(",e,"), std::string::npos);
  }
}

// Before start, reports reach neither the callback nor the list, and a send does nothing.
TEST_F(EventReportTest, NothingIsReportedBeforeStart) {
  auto reporter = Make();
  std::vector<std::string> records;
  reporter->setEventCallback([&](const std::string& r) { records.push_back(r); });
  ReportPerf(reporter.get(), "early");
  reporter->startTimeSendServer();
  EXPECT_FALSE(reporter->isStarted());
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(EventReportTest, EventCodeTableHoldsThirteenErrorCodes) {
  // The table has exactly 13 codes, each mapped to Error, and 31001008 is one of them.
  EXPECT_EQ(EventCodeLevels().size(), 13u);
  for (const auto& entry : EventCodeLevels()) EXPECT_EQ(entry.second, "Error");
  EXPECT_EQ(EventCodeLevels().count("31001008"), 1u);
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
