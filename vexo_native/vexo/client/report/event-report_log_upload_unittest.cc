/*
 * Tests the reporter's daily log-file upload over a fake environment and a local HTTP test server
 * run with python3. One test checks the date key and log path in three time zones. The fixture
 * pins TZ to UTC0, points the log and event settings at the server, and starts a reporter over a
 * temporary configuration directory. The tests then cover the position file, readLogData and
 * getLocalLogFileSize, and the upload that updateNetworkInfo triggers. Uploads are counted from
 * the server's recorded requests to "/logs/logan/upload.json", and each step is followed by
 * flushForTesting so that work posted to the reporter's thread has run before anything is checked.
 */
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "test/scoped_env.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/report/event-report.h"
#include "vexo_native/vexo/client/report/test/event_report_test_support.h"
#include "vexo_native/vexo/client/report/test/report_test_server.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace report {
namespace {

std::string ReadPositionFile(const std::string& path) {
  // Reads the whole file as bytes; a missing file gives "".
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, bool append = false) {
  // Replaces the file's content, or appends with `append`.
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Two zones, each with a fixed wall clock: the date key is that zone's local
// midnight. 1700000000000 is 2023-11-14 22:13:20 UTC, which is already
// 2023-11-15 06:13:20 at UTC+8.
TEST(EventReportDateKeyTest, LocalMidnightOfTheCurrentDayInTwoZones) {
  const struct {
    const char* tz;
    const char* key;
  } cases[] = {{"UTC0", "1699920000000"}, {"CST-8", "1699977600000"},
               {"EST5", "1699938000000"}};
  report_test::FakeReportEnvironment env;
  env.configDir = "/cfg/";
  for (const auto& c : cases) {
    test::ScopedEnv zone("TZ", c.tz);
    // tzset makes the C library pick up the changed TZ; the call after the loop does the same once
    // ScopedEnv has restored it.
    tzset();
    EventReport reporter(env.Services());
    EXPECT_EQ(reporter.todayDateKey(), c.key) << c.tz;
    // The log file path is the configuration directory, then "vexo_logan/", then the date key.
    EXPECT_EQ(reporter.todayLogFilePath(), std::string("/cfg/vexo_logan/") + c.key) << c.tz;
  }
  tzset();
}

class EventReportLogUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test server is a python3 script, so these tests are skipped without it.
    if (!report_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("needs /usr/bin/python3 for the test server");
    ASSERT_TRUE(server_.Start()) << server_.Output();
    zone_ = std::make_unique<test::ScopedEnv>("TZ", "UTC0");
    tzset();
    // The log files sit under "<configDir>vexo_logan/": give the directory
    // with its trailing separator, as the engine does.
    env_.configDir = dir_.path() + "/";
    // The durable queue is turned off, and both the log-upload and event URLs point at the test
    // server.
    env_.config["event_report_v2_enable"] = "false";
    env_.config["dev_log_upload_url"] = server_.host() + "/logs";
    env_.config["event_report_http_host"] = server_.host() + "/v1/peer/sdk";
    // Today's log file is written by the tests into this directory.
    mkdir((dir_.path() + "/vexo_logan").c_str(), 0755);
    reporter_ = std::make_unique<EventReport>(env_.Services());
    reporter_->start();
    date_ = reporter_->todayDateKey();
    log_path_ = reporter_->todayLogFilePath();
  }
  void TearDown() override {
    // The reporter and its thread go before TZ is restored.
    reporter_.reset();
    zone_.reset();
    tzset();
  }

  size_t UploadCount() const {
    size_t n = 0;
    for (const nlohmann::json& r : server_.Requests()) {
      if (r["path"] == "/logs/logan/upload.json") ++n;
    }
    return n;
  }

  test::TempDir dir_;
  report_test::ReportTestServer server_;
  report_test::FakeReportEnvironment env_;
  std::unique_ptr<test::ScopedEnv> zone_;
  std::unique_ptr<EventReport> reporter_;
  std::string date_;
  std::string log_path_;
};

// The position is stored as {"date":...,"pos":...}; a missing file, another day's key, a pos given
// as a string, a non-object or unparsable text all read as 0, and only the parse failure is
// logged.
TEST_F(EventReportLogUploadTest, PositionFileFormAndItsRefusals) {
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 0) << "no file yet";
  reporter_->setLogDataSendPosition(date_, 1234);
  EXPECT_EQ(ReadPositionFile(reporter_->logPositionFilePath()),
            "{\"date\":\"" + date_ + "\",\"pos\":1234}");
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 1234);
  // Under UTC0 this key is 86400000 ms before the fake clock's day key, i.e. the previous day.
  EXPECT_EQ(reporter_->getLogDataSendPosition("1699833600000"), 0) << "yesterday";

  const std::string path = reporter_->logPositionFilePath();
  WriteFile(path, "{\"date\":\"" + date_ + "\",\"pos\":\"12\"}");
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 0) << "pos as a string";
  WriteFile(path, "[1,2]");
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 0);
  test::ScopedLogCapture log;
  WriteFile(path, "{\"date\":");
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 0);
  EXPECT_TRUE(log.Contains("getLogDataSendPosition exception:"));
}

TEST_F(EventReportLogUploadTest, ReadLogDataSizesAndReads) {
  WriteFile(log_path_, "0123456789");
  int64_t size = -1;
  // Without a buffer, offsets 0, 4 and 12 in a 10-byte file give 10, 6 and 0 bytes remaining;
  // reading 8 from offset 7 yields only "789".
  EXPECT_EQ(EventReport::readLogData(log_path_.c_str(), 0, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(EventReport::readLogData(log_path_.c_str(), 4, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(EventReport::readLogData(log_path_.c_str(), 12, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 0);
  char buffer[8] = {};
  EXPECT_EQ(EventReport::readLogData(log_path_.c_str(), 7, buffer, 8, &size), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), "789");
  test::ScopedLogCapture log;
  // A null path, a null outSize or a missing file each give -1.
  EXPECT_EQ(EventReport::readLogData(nullptr, 0, nullptr, 0, &size), -1);
  EXPECT_EQ(EventReport::readLogData(log_path_.c_str(), 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(EventReport::readLogData((log_path_ + ".none").c_str(), 0, nullptr, 0, &size), -1);
  EXPECT_TRUE(log.Contains("readLogData pchFilePath is NULL."));
  EXPECT_TRUE(log.Contains("readLogData open file failed."));

  EXPECT_EQ(reporter_->getLocalLogFileSize(), 10);
  // Once today's file is removed the size reads as 0 and the failure is logged.
  unlink(log_path_.c_str());
  EXPECT_EQ(reporter_->getLocalLogFileSize(), 0);
  EXPECT_TRUE(log.Contains("getLocalLogFileSize get file size failed."));
}

TEST_F(EventReportLogUploadTest, UploadsTheNewPartOfTodaysFileAndRemembersThePosition) {
  WriteFile(log_path_, "line one\n");
  // Off (as in the SDK): neither a request nor a position file.
  reporter_->updateNetworkInfo(100, 1.0f);
  reporter_->flushForTesting();
  EXPECT_EQ(UploadCount(), 0u);
  EXPECT_FALSE(Exists(reporter_->logPositionFilePath()));

  reporter_->setLogUploadEnabledForTesting(true);
  // An 800 ms round trip or 10% loss each mark the network as too poor, so no upload happens.
  reporter_->updateNetworkInfo(800, 1.0f);  // round trip too long
  reporter_->updateNetworkInfo(100, 10.0f);  // too lossy
  reporter_->flushForTesting();
  EXPECT_EQ(UploadCount(), 0u);

  reporter_->updateNetworkInfo(100, 1.0f);
  reporter_->flushForTesting();
  ASSERT_EQ(UploadCount(), 1u);
  nlohmann::json request = server_.Requests().back();
  EXPECT_EQ(request["body"], "line one\n");
  EXPECT_EQ(request["headers"]["platform"], "2");
  EXPECT_EQ(request["headers"]["deviceid"], "dev-1");
  EXPECT_EQ(request["headers"]["filedate"], date_);
  EXPECT_EQ(request["headers"]["unionid"], "VEXO-LOG-REAL");
  EXPECT_EQ(request["headers"]["appid"], "appid-android");
  EXPECT_EQ(request["headers"]["content-type"], "application/octet-stream");
  // 9 is the length of "line one\n", the bytes just accepted.
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 9);

  // Within the send interval nothing goes; after it, only the new bytes.
  WriteFile(log_path_, "line two\n", /*append=*/true);
  reporter_->updateNetworkInfo(100, 1.0f);
  reporter_->flushForTesting();
  EXPECT_EQ(UploadCount(), 1u);
  *env_.monotonicMicros += 60 * 1000000;
  reporter_->updateNetworkInfo(100, 1.0f);
  reporter_->flushForTesting();
  ASSERT_EQ(UploadCount(), 2u);
  EXPECT_EQ(server_.Requests().back()["body"], "line two\n");
  // The position moves from 9 to 18, the 9 bytes of "line two\n".
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 18);

  // A refused upload keeps the position; the bytes go again next time.
  WriteFile(log_path_, "three\n", /*append=*/true);
  // The server answers the next request with 500 and accepts the ones after it.
  server_.SetScript({report_test::Answer(500, "busy")}, report_test::Accept());
  *env_.monotonicMicros += 60 * 1000000;
  reporter_->updateNetworkInfo(100, 1.0f);
  reporter_->flushForTesting();
  EXPECT_EQ(UploadCount(), 3u);
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 18);
  *env_.monotonicMicros += 60 * 1000000;
  reporter_->updateNetworkInfo(100, 1.0f);
  reporter_->flushForTesting();
  ASSERT_EQ(UploadCount(), 4u);
  EXPECT_EQ(server_.Requests().back()["body"], "three\n");
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 24);
}

// A position stored under yesterday's key is ignored, so today's whole 6-byte file goes and
// position 6 is saved under today's key.
TEST_F(EventReportLogUploadTest, YesterdaysPositionRestartsAtZero) {
  WriteFile(log_path_, "today\n");
  reporter_->setLogDataSendPosition("1699833600000", 3);
  reporter_->setLogUploadEnabledForTesting(true);
  reporter_->updateNetworkInfo(10, 0.0f);
  reporter_->flushForTesting();
  ASSERT_EQ(UploadCount(), 1u);
  EXPECT_EQ(server_.Requests().back()["body"], "today\n");
  EXPECT_EQ(reporter_->getLogDataSendPosition(date_), 6);
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
