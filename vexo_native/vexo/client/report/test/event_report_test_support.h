// A fixed world for the event reporter's tests: configuration keys with the
// defaults table's values, device facts, a fixed wall clock, a monotonic
// clock the test moves, numbered ids and short durable-queue delays.
//
//   report_test::FakeReportEnvironment env;
//   env.config["event_report_v2_enable"] = "false";
//   env.configDir = dir.path();
//   EventReport reporter(env.Services());
#ifndef VEXO_CLIENT_REPORT_TEST_EVENT_REPORT_TEST_SUPPORT_H_
#define VEXO_CLIENT_REPORT_TEST_EVENT_REPORT_TEST_SUPPORT_H_

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "vexo_native/vexo/client/report/event-report.h"

namespace report_test {

// Each Services() call copies the maps and plain fields into its lambdas, so later edits to config
// or device do not reach an EventReport already built from them. Only monotonicMicros and ids stay
// shared through their shared_ptr.
struct FakeReportEnvironment {
  // Keys missing from this map read back as an empty string through configString, the same as a
  // key set to "".
  std::map<std::string, std::string> config = {
      {"event_report_v2_enable", "true"},
      {"event_report_cache_disable", "false"},
      {"event_report_cache_filesize_limit_enable", "true"},
      {"event_report_http_host", ""},
      {"dev_log_upload_url", ""},
      {"interval_eventReportSend", "60"},
  };
  std::string configDir;
  std::map<std::string, std::string> device = {
      {"deviceType", "phone"}, {"osVersion", "14"},      {"deviceId", "dev-1"},
      {"sdkType", "android"},  {"sdkVersion", "3.1.0"}, {"deviceModel", "Pixel 7"}};
  std::string dataGatherUrl = "https://gather.norvane.example:443/v1/peer/sdk";
  int64_t wallClockMillis = 1700000000000;
  // This is a shared atomic, so a test can move the clock after Services() and the reporter sees
  // the change. For example, storing 2000000 moves it one second past the starting 1000000
  // microseconds.
  std::shared_ptr<std::atomic<int64_t>> monotonicMicros =
      std::make_shared<std::atomic<int64_t>>(1000000);
  // The counter is increased before it is read, so the first newUuid gives "uuid-1" and the next
  // "uuid-2". Copies of the environment share this counter.
  std::shared_ptr<std::atomic<int>> ids = std::make_shared<std::atomic<int>>(0);
  int64_t firstSendDelayMs = 20000;
  int64_t lastSendDelayMs = 10000;
  int64_t msPerIntervalSecond = 1000;

  vexo::client::report::EventReportServices Services() const {
    using vexo::client::report::VexoEventReportV2;
    vexo::client::report::EventReportServices s;
    const auto cfg = config;
    s.configString = [cfg](const std::string& key) {
      const auto found = cfg.find(key);
      return found == cfg.end() ? std::string() : found->second;
    };
    const std::string dir = configDir;
    s.configDir = [dir] { return dir; };
    const auto dev = device;
    s.deviceInfoValue = [dev](const std::string& key) {
      const auto found = dev.find(key);
      return found == dev.end() ? std::string() : found->second;
    };
    // Every global lookup yields an empty string.
    s.sdkGlobalValue = [](const std::string&) { return std::string(); };
    const std::string gather = dataGatherUrl;
    s.dataGatherUrl = [gather] { return gather; };
    const int64_t wall = wallClockMillis;
    s.wallClockMillis = [wall] { return wall; };
    const auto mono = monotonicMicros;
    s.monotonicMicros = [mono] { return mono->load(); };
    const auto counter = ids;
    s.newUuid = [counter] { return "uuid-" + std::to_string(++*counter); };
    // Each call builds a fresh queue with short timings and a null file system, which the
    // VexoEventReportV2 constructor replaces with the POSIX one.
    s.makeDurableQueue = [] {
      VexoEventReportV2::Timings timings;
      timings.persist_delay_ms = 20;
      timings.min_send_spacing_ms = 0;
      timings.retry_delay_ms = 300;
      timings.storage_retry_delay_ms = 200;
      return std::make_unique<VexoEventReportV2>(timings, nullptr);
    };
    s.firstSendDelayMs = firstSendDelayMs;
    s.lastSendDelayMs = lastSendDelayMs;
    s.msPerIntervalSecond = msPerIntervalSecond;
    return s;
  }
};

}  // namespace report_test

#endif  // VEXO_CLIENT_REPORT_TEST_EVENT_REPORT_TEST_SUPPORT_H_
