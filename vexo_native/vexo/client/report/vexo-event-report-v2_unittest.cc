/*
 * Tests for the event report queue, run against a local HTTP test server started per test. Each
 * test builds a VexoEventReportV2 from a Configuration (destination, device fields, id and time
 * callbacks) and a Timings (delays), calls initialize(), feeds records with report(), then waits
 * on stats() counters, the server's recorded requests, log text, or the "events.log" and
 * "ack.meta" files in the queue directory. Some tests fill the directory beforehand through
 * DurableEventStore, point the directory at a regular file so storage cannot open, or inject write
 * failures through FaultFileSystem. Each test ends with stop(), whose return value is checked
 * where the files are expected to be usable.
 */
#include "vexo_native/vexo/client/report/vexo-event-report-v2.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/report/internal/durable_event_store.h"
#include "vexo_native/vexo/client/report/test/fault_file_system.h"
#include "vexo_native/vexo/client/report/test/report_test_server.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace report {
namespace {

using report_test::Accept;
using report_test::Answer;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Returns the whole file as bytes; a missing file gives "".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Always returns at least one part: "a,b," gives {"a", "b", ""} and "" gives {""}.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Counts newline characters, which equals the record count of a body because each stored record
// ends with exactly one '\n'.
size_t CountLines(const std::string& body) {
  return static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
}

// A stored record line of `size` bytes, as the queue would write it.
std::string StoredRecord(int n, size_t size) {
  // The prefix plus 12 more commas gives 17 commas, the same field layout a queued record has, so
  // item 17 onward is the padding. `size` must exceed the prefix length plus one, or the unsigned
  // padding length wraps.
  std::string line = "perfStat,id" + std::to_string(n) + ",1,Info,,";
  while (std::count(line.begin(), line.end(), ',') < 17) line += ",";
  // Pads so the line including its final '\n' is exactly `size` bytes: with size 100 the 'r' run
  // fills the line to 99 characters before the newline.
  line += std::string(size - line.size() - 1, 'r');
  return line + "\n";
}

class VexoEventReportV2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report test server runs on python3, so without it the test is skipped before the server
    // is started.
    if (!report_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("needs /usr/bin/python3 for the test server");
    ASSERT_TRUE(server_.Start()) << server_.Output();
  }

  std::string directory() const { return dir_.path() + "/event_report_v2"; }

  VexoEventReportV2::Configuration Config() {
    VexoEventReportV2::Configuration config;
    config.directory = directory();
    config.host = server_.host();
    config.path = "/v1/peer/sdk";
    config.sdk_version = "3.1.0";
    config.sdk_type = "android";
    config.device_type = "phone";
    config.device_model = "Pixel 7";
    config.os_version = "14";
    config.device_id = "dev-1";
    config.sdk_config_version = "cfg-7";
    config.error_codes = {"10001001", "31001008"};
    // Each call returns the next number: "uuid-1", "uuid-2", and so on. The counter is atomic
    // because the callback may run on the queue's own thread.
    config.new_id_callback = [this] { return "uuid-" + std::to_string(++ids_); };
    // A fixed event time makes every record's third item "1700000000000", so bodies can be
    // compared as exact text.
    config.event_time_callback = [] { return std::string("1700000000000"); };
    return config;
  }

  static VexoEventReportV2::Timings Fast() {
    VexoEventReportV2::Timings timings;
    timings.persist_delay_ms = 20;
    timings.min_send_spacing_ms = 0;
    timings.retry_delay_ms = 300;
    timings.storage_retry_delay_ms = 200;
    // One hour: the periodic flush never fires within a test, so sends come only from the persist
    // and retry paths.
    timings.periodic_flush_ms = 3600 * 1000;
    return timings;
  }

  void ReportOne(VexoEventReportV2* queue, const std::string& field) {
    queue->report("perfStat", 0, "app", "join", 1, "ur", 2, "user", {field});
  }

  test::TempDir dir_;
  report_test::ReportTestServer server_;
  std::atomic<int> ids_{0};
};

// One report travels through storage to an acknowledged POST; the test checks the HTTP headers,
// the gzip body, the stored file layout and the final counters.
TEST_F(VexoEventReportV2Test, ReportIsStoredAndPostedWithTheReportHeaders) {
  VexoEventReportV2 queue(Fast(), nullptr);
  ASSERT_TRUE(queue.initialize(Config()));
  queue.report("rtcError", 5, "app", "join", 42, "uroom", -7, "user",
               {"10001001", std::string("a\r\nb\0c", 6)});
  ASSERT_TRUE(server_.WaitForRequests(1, test::kLongWaitMs));
  const nlohmann::json request = server_.Requests()[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/v1/peer/sdk");
  EXPECT_EQ(request["headers"]["track"], "vexo-client-sdk-event");
  EXPECT_THAT(request["headers"]["uk"].get<std::string>(), StartsWith("uuid-"));
  EXPECT_EQ(request["headers"]["v"], "1.2.0");
  EXPECT_EQ(request["headers"]["p"], "kv-vexo");
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_EQ(request["content_encoding"], "gzip");
  EXPECT_TRUE(request["gzip_ok"].get<bool>());

  // CR, LF and NUL inside an item are stored as spaces: one record, one line.
  const std::string body = request["body"];
  const std::vector<std::string> items = Split(body, ',');
  EXPECT_THAT(items, ElementsAre("rtcError", StartsWith("uuid-"), "1700000000000", "Error", "",
                                 "3.1.0", "android", "phone", "Pixel 7", "14", "dev-1", "app",
                                 "join", "42", "uroom", "-7", "user", "10001001", "a  b c",
                                 "cfg-7", "\n"));
  // The header key and the record id are separate draws from new_id_callback, so they differ.
  EXPECT_NE(items[1], request["headers"]["uk"]);

  // Acknowledged: "ack.meta" names the file's id and its end.
  ASSERT_TRUE(test::WaitUntil([&] { return queue.stats().sent == 1; }));
  const std::string log = ReadFile(directory() + "/events.log");
  // The log starts with one header line. header_end is the offset of the first byte after its
  // newline, and everything after that must equal the posted body byte for byte.
  const size_t header_end = log.find('\n') + 1;
  EXPECT_THAT(log.substr(0, header_end), StartsWith("VEXO_EVENTS_V2 uuid-"));
  EXPECT_EQ(log.substr(header_end), body);
  // Skips the 15-character "VEXO_EVENTS_V2 " prefix and drops the trailing newline. What remains
  // is the file id that ack.meta must repeat, followed by the full log length as the acknowledged
  // end.
  const std::string id = log.substr(15, header_end - 16);
  EXPECT_EQ(ReadFile(directory() + "/ack.meta"), id + " " + std::to_string(log.size()) + "\n");
  const VexoEventReportV2::Stats stats = queue.stats();
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_EQ(stats.pending_events, 0u);
  EXPECT_EQ(stats.pending_bytes, 0u);
  EXPECT_TRUE(queue.stop());
}

TEST_F(VexoEventReportV2Test, LevelsFollowTypeAndErrorCode) {
  VexoEventReportV2 queue(Fast(), nullptr);
  ASSERT_TRUE(queue.initialize(Config()));
  queue.report("rtcError", 0, "a", "j", 1, "u", 2, "x", {"31001008"});
  queue.report("rtcError", 0, "a", "j", 1, "u", 2, "x", {"999"});
  queue.report("rtcError", 0, "a", "j", 1, "u", 2, "x", {});
  queue.report("rtcEvent", 0, "a", "j", 1, "u", 2, "x", {"100028"});
  queue.report("perfStat", 0, "a", "j", 1, "u", 2, "x", {"v"});
  ASSERT_TRUE(test::WaitUntil([&] { return queue.stats().sent == 5; }, test::kLongWaitMs));
  std::string all;
  // The five records may arrive in one request or several, so all bodies are joined before
  // splitting into lines.
  for (const nlohmann::json& request : server_.Requests()) all += request["body"].get<std::string>();
  std::vector<std::string> tails;
  for (const std::string& line : Split(all, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string> items = Split(line, ',');
    // The tail keeps only item 0 (type), item 3 (level) and the items from 17 on. This isolates
    // the level choice and the trailing items without the fixed device fields.
    std::string tail = items[0] + "/" + items[3];
    for (size_t i = 17; i < items.size(); ++i) tail += "/" + items[i];
    tails.push_back(tail);
  }
  EXPECT_THAT(tails, ElementsAre("rtcError/Error/31001008/cfg-7/", "rtcError/Warn/999/cfg-7/",
                                 "rtcError/Info/cfg-7/", "rtcEvent/Warn/100028/",
                                 "perfStat/Info/v/"));
}

// Only a JSON object whose "code" is the integer 200 acknowledges a batch;
// anything else is a refusal and the same batch goes again after the retry
// delay.
TEST_F(VexoEventReportV2Test, OnlyCode200AcknowledgesOtherAnswersAreRetriedAfterTheDelay) {
  // Each refusal covers one way to miss "integer code 200": a string code, another integer, an
  // empty body, non-JSON, a fractional number, an array, a server error status, or a connection
  // reset.
  const nlohmann::json kRefusals[] = {
      Answer(200, "{\"code\":\"200\"}"), Answer(200, "{\"code\":201}"),
      Answer(200, ""),                   Answer(200, "not json"),
      Answer(200, "{\"code\":200.5}"),   Answer(200, "[200]"),
      Answer(500, "{\"code\":500}"),     nlohmann::json{{"reset", true}},
  };
  for (const nlohmann::json& refusal : kRefusals) {
    SCOPED_TRACE(refusal.dump());
    // A fresh directory per refusal, so no stored record or ack from an earlier iteration is
    // recovered.
    test::TempDir dir;
    const size_t before = server_.Requests().size();
    // The server answers the first request with the refusal and every later one with an
    // acceptance. That makes exactly two requests expected per iteration.
    server_.SetScript({refusal}, Accept());
    test::ScopedLogCapture log(rtc::LS_INFO);
    VexoEventReportV2 queue(Fast(), nullptr);
    VexoEventReportV2::Configuration config = Config();
    config.directory = dir.path() + "/q";
    ASSERT_TRUE(queue.initialize(config));
    ReportOne(&queue, "retry me");
    ASSERT_TRUE(test::WaitUntil([&] { return queue.stats().sent == 1; }, test::kLongWaitMs));
    const std::vector<nlohmann::json> requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before]["body"], requests[before + 1]["body"]);
    // The server's request times are in seconds; 0.3 matches retry_delay_ms = 300 from Fast().
    EXPECT_GE(requests[before + 1]["time"].get<double>() - requests[before]["time"].get<double>(),
              0.3);
    EXPECT_EQ(log.SeverityOf("[VexoEventReportV2] retry_scheduled events=1 delay_ms=300"),
              rtc::LS_WARNING);
    EXPECT_TRUE(log.Contains("send_result accepted=0")) << log.text();
    EXPECT_EQ(queue.stats().failed, 1u);
    EXPECT_TRUE(queue.stop());
  }
}

// Records found in the files at start are sent in batches of at most 200
// records and 262,144 bytes.
TEST_F(VexoEventReportV2Test, BatchesHoldAtMost200RecordsAnd262144Bytes) {
  const struct {
    int records;
    size_t size;
    std::vector<size_t> batches;
  } kCases[] = {{450, 100, {200, 200, 50}}, {20, 30000, {8, 8, 4}}};
  for (const auto& c : kCases) {
    test::TempDir dir;
    const std::string queue_dir = dir.path() + "/q";
    {
      // The listener's counts are not needed here, so every callback is empty.
      struct NoCounts : EventStoreListener {
        void OnRecovered(uint64_t, uint64_t) override {}
        void OnAcknowledged(uint64_t, uint64_t) override {}
        void OnAppended(uint64_t, uint64_t) override {}
        void OnDropped(uint64_t) override {}
      } listener;
      auto files = CreatePosixEventStoreFileSystem();
      DurableEventStore store(files.get(), queue_dir, [] { return std::string("seed"); },
                              &listener);
      ASSERT_TRUE(store.OpenAndRestore());
      std::deque<std::string> batch;
      for (int i = 0; i < c.records; ++i) batch.push_back(StoredRecord(i, c.size));
      // The inner block ends before the queue is created, which closes the store first so that
      // initialize() recovers these records from disk.
      ASSERT_TRUE(store.Append(&batch));
    }
    const size_t before = server_.Requests().size();
    VexoEventReportV2 queue(Fast(), nullptr);
    VexoEventReportV2::Configuration config = Config();
    config.directory = queue_dir;
    ASSERT_TRUE(queue.initialize(config));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return queue.stats().sent == static_cast<uint64_t>(c.records); },
        test::kLongWaitMs));
    EXPECT_EQ(queue.stats().recovered, static_cast<uint64_t>(c.records));
    std::vector<size_t> batches;
    std::string all;
    const std::vector<nlohmann::json> requests = server_.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      batches.push_back(CountLines(requests[i]["body"]));
      EXPECT_LE(requests[i]["body"].get<std::string>().size(), 262144u);
      all += requests[i]["body"].get<std::string>();
    }
    EXPECT_EQ(batches, c.batches);
    std::string expected;
    for (int i = 0; i < c.records; ++i) expected += StoredRecord(i, c.size);
    // All batches joined must reproduce the stored lines in their original order, with none lost
    // or repeated.
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(queue.stop());
  }
}

// With the files unusable nothing leaves memory, so the memory limits show.
TEST_F(VexoEventReportV2Test, MemoryQueueLimitDropsAndCountsRecords) {
  const std::string blocked = dir_.path() + "/not_a_directory";
  // A regular file where the directory should be keeps the store from opening, so every accepted
  // record stays in memory.
  std::ofstream(blocked) << "x";
  VexoEventReportV2::Configuration config = Config();
  config.directory = blocked;
  {
    // Default timings are used. No flush can happen anyway, because the store never opens.
    VexoEventReportV2 queue;
    ASSERT_TRUE(queue.initialize(config));
    // 1025 reports against a 1024-record memory limit: the last one is dropped and counted.
    for (int i = 0; i < 1025; ++i) ReportOne(&queue, "n" + std::to_string(i));
    const VexoEventReportV2::Stats stats = queue.stats();
    EXPECT_EQ(stats.accepted, 1024u);
    EXPECT_EQ(stats.dropped, 1u);
    EXPECT_EQ(stats.memory_count, 1024u);
    queue.stop();
  }
  {
    VexoEventReportV2 queue;
    ASSERT_TRUE(queue.initialize(config));
    const std::string big(60000, 'b');
    // Each record is a little over 60000 bytes, so 17 fit under 1048576 bytes and the 18th is
    // dropped.
    for (int i = 0; i < 18; ++i) ReportOne(&queue, big);  // 17 fit into 1 MiB
    ReportOne(&queue, std::string(65536, 'c'));           // one item too long
    queue.report("perfStat", 0, "app", "join", 1, "ur", 2, "user",
                 {std::string(40000, 'd'), std::string(30000, 'e')});  // record too long
    const VexoEventReportV2::Stats stats = queue.stats();
    EXPECT_EQ(stats.accepted, 17u);
    EXPECT_EQ(stats.dropped, 3u);
    EXPECT_LE(stats.memory_bytes, 1048576u);
    queue.stop();
  }
}

TEST_F(VexoEventReportV2Test, InitializeRefusesIncompleteOrConflictingConfigurations) {
  using Edit = std::function<void(VexoEventReportV2::Configuration*)>;
  const Edit kRefused[] = {
      [](VexoEventReportV2::Configuration* c) { c->directory.clear(); },
      [](VexoEventReportV2::Configuration* c) { c->host.clear(); },
      [](VexoEventReportV2::Configuration* c) { c->path.clear(); },
      [](VexoEventReportV2::Configuration* c) { c->new_id_callback = nullptr; },
      [](VexoEventReportV2::Configuration* c) { c->event_time_callback = nullptr; },
      [](VexoEventReportV2::Configuration* c) { c->device_id = std::string(70000, 'i'); },
  };
  for (const Edit& edit : kRefused) {
    VexoEventReportV2 queue;
    VexoEventReportV2::Configuration config = Config();
    edit(&config);
    EXPECT_FALSE(queue.initialize(config));
    EXPECT_EQ(queue.stats().accepted, 0u);
  }

  // Records left in memory tie a later start to the same directory, host and path.
  const std::string blocked = dir_.path() + "/blocked";
  std::ofstream(blocked) << "x";
  VexoEventReportV2::Configuration config = Config();
  config.directory = blocked;
  VexoEventReportV2 queue;
  ASSERT_TRUE(queue.initialize(config));
  EXPECT_TRUE(queue.initialize(config));  // already running
  ReportOne(&queue, "kept in memory");
  // stop() reports false when the store never opened, and the record stays in memory.
  EXPECT_FALSE(queue.stop());  // the files never opened
  for (const Edit& edit : {Edit([](VexoEventReportV2::Configuration* c) { c->directory += "2"; }),
                           Edit([](VexoEventReportV2::Configuration* c) { c->host += "1"; }),
                           Edit([](VexoEventReportV2::Configuration* c) { c->path += "/x"; })}) {
    VexoEventReportV2::Configuration other = config;
    edit(&other);
    // While records wait in memory, a restart with another directory, host or path is refused.
    EXPECT_FALSE(queue.initialize(other));
  }
  EXPECT_TRUE(queue.initialize(config));
  // The earlier record survived stop() and the repeated initialize().
  EXPECT_EQ(queue.stats().memory_count, 1u);
  EXPECT_EQ(queue.stats().pending_events, 1u);
  queue.stop();
}

TEST_F(VexoEventReportV2Test, StopDuringASlowRequestReturnsPromptlyAndKeepsTheBatch) {
  // The server holds every answer for 120 seconds before accepting it.
  server_.SetScript({}, {{"delay", 120}, {"status", 200}, {"body", "{\"code\":200}"}});
  VexoEventReportV2::Timings timings = Fast();
  timings.http_timeout_s = 300;  // only stop() can end the request
  test::ScopedLogCapture log(rtc::LS_INFO);
  {
    VexoEventReportV2 queue(timings, nullptr);
    ASSERT_TRUE(queue.initialize(Config()));
    ReportOne(&queue, "slow");
    ASSERT_TRUE(server_.WaitForRequests(1, test::kLongWaitMs));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.stop());
    // stop() has to abort the request in flight rather than wait out the 120-second delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(queue.stats().sent, 0u);
  }
  EXPECT_TRUE(log.Contains("send_result accepted=0 status=-1")) << log.text();
  EXPECT_TRUE(log.Contains("stopping=1"));
  EXPECT_TRUE(log.Contains("[VexoEventReportV2] stopped saved=1 accepted=1 sent=0"));
  // The batch was never acknowledged, so ack.meta is empty and the record stays in events.log for
  // the next run.
  EXPECT_EQ(ReadFile(directory() + "/ack.meta"), "");

  // The next run sends the same batch.
  server_.SetScript({}, Accept());
  VexoEventReportV2 queue(Fast(), nullptr);
  ASSERT_TRUE(queue.initialize(Config()));
  ASSERT_TRUE(test::WaitUntil([&] { return queue.stats().sent == 1; }, test::kLongWaitMs));
  const std::vector<nlohmann::json> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"], requests[1]["body"]);
  EXPECT_EQ(queue.stats().recovered, 1u);
}

TEST_F(VexoEventReportV2Test, PeriodicFlushWaitsFor200RecordsOrThePeriod) {
  VexoEventReportV2::Timings timings = Fast();
  // A one-hour persist delay keeps reports in memory, so only the 200-record threshold or the
  // flush calls move them.
  timings.persist_delay_ms = 3600 * 1000;
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoEventReportV2 queue(timings, nullptr);
  // Called before initialize(), so it is logged as ignored with reason not_accepting.
  queue.startTimeSendServer();
  EXPECT_TRUE(log.Contains("[VexoEventReportV2] startTimeSendServer ignored=1 "
                           "reason=not_accepting"));
  ASSERT_TRUE(queue.initialize(Config()));
  queue.startTimeSendServer();
  EXPECT_TRUE(log.Contains("[VexoEventReportV2] startTimeSendServer periodic_before=0 "
                           "periodic_after=1 flush_requested=1 period_s=3600 pending_events=0 "
                           "pending_bytes=0"))
      << log.text();
  for (int i = 0; i < 199; ++i) ReportOne(&queue, "p" + std::to_string(i));
  // 199 records must not trigger a send; the 300 ms wait gives any send time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_.Requests().size(), 0u);
  EXPECT_EQ(queue.stats().memory_count, 199u);
  ReportOne(&queue, "the 200th");
  ASSERT_TRUE(test::WaitUntil([&] { return queue.stats().sent == 200; }, test::kLongWaitMs));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(CountLines(server_.Requests()[0]["body"]), 200u);

  // Stopping the periodic flush flushes what waits at once.
  ReportOne(&queue, "after");
  // Turning the periodic flush off also requests an immediate flush of the one waiting record.
  queue.stopTimeSendServer();
  EXPECT_TRUE(log.Contains("[VexoEventReportV2] stopTimeSendServer periodic_before=1 "
                           "periodic_after=0 flush_requested=1 pending_events=1"));
  ASSERT_TRUE(test::WaitUntil([&] { return queue.stats().sent == 201; }, test::kLongWaitMs));
  queue.stop();
}

TEST_F(VexoEventReportV2Test, StorageFaultsAreRetriedAndNothingIsLost) {
  auto files = std::make_shared<report_test::FaultFileSystem>();
  std::atomic<int> failures{0};
  // The hook runs around each file operation. `after` is false before the operation, so returning
  // kFail there fails the write before any bytes are written.
  files->SetHook([&](report_test::FaultOp op, const std::string& path, bool after) {
    // The first two appends to "events.log" find the disk full.
    if (op == report_test::FaultOp::kWrite && !after && path == directory() + "/events.log" &&
        failures < 2) {
      ++failures;
      return report_test::FaultAction::kFail;
    }
    return report_test::FaultAction::kProceed;
  });
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoEventReportV2 queue(Fast(), files);
  ASSERT_TRUE(queue.initialize(Config()));
  ReportOne(&queue, "first");
  ReportOne(&queue, "second");
  ASSERT_TRUE(test::WaitUntil([&] { return queue.stats().sent == 2; }, test::kLongWaitMs));
  // Both injected failures are counted. The records are kept and written on a later storage retry.
  EXPECT_EQ(queue.stats().storage_errors, 2u);
  EXPECT_EQ(log.SeverityOf("[VexoEventReportV2] storage_error operation=append_or_compact "
                           "total=1"),
            rtc::LS_WARNING);
  std::string all;
  for (const nlohmann::json& request : server_.Requests()) all += request["body"].get<std::string>();
  // Exactly two lines were sent across all requests: each record reached the server once despite
  // the failed writes.
  EXPECT_EQ(CountLines(all), 2u);
  EXPECT_TRUE(queue.stop());
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
