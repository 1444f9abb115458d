// The SDK's process-wide event reporting: the event reporter that carries
// event records to the report server (through the durable queue of
// vexo-event-report-v2.h, or an in-memory list posted by a timer), the
// incremental upload of the daily log file, the event monitor that evaluates
// statistics rows, and the dump-file manager that keeps the media dump
// directory from growing without bound.
//
//   EventReport& reporter = EventReport::instance();
//   reporter.start();                       // reads device facts and configuration
//   reporter.report("rtcEvent", 0, app_id, join_id, room_id, user_room_id,
//                   peer_id, user_id, {"100028", "offer"});
//   reporter.startTimeSendServer();         // after joining
//   ...
//   reporter.stopTimeSendServer();          // when leaving
//
//   DumpFileManage::instance().start();     // old dump files go
//   EventMonitor::instance().monitorStat(row);   // 199 texts per row
//
// One record is one line: every item followed by "," and the line ended by
// "\n" (see EventReport::buildRecord). The reporter's in-memory list, its
// timers and the log upload run on "EventReport_thread"; report() may be
// called from any thread.
#ifndef VEXO_CLIENT_REPORT_EVENT_REPORT_H_
#define VEXO_CLIENT_REPORT_EVENT_REPORT_H_

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rtc_base/async_invoker.h"
#include "rtc_base/thread.h"
#include "vexo_native/vexo/client/report/MonitorScript.h"
#include "vexo_native/vexo/client/report/event_report_interface.h"
#include "vexo_native/vexo/client/report/vexo-event-report-v2.h"
#include "vexo_native/vexo/common/singleton.h"

namespace vexo {
namespace client {
namespace report {

// The event-code table: code text to level text ("Error" for all thirteen).
const std::map<std::string, std::string>& EventCodeLevels();

// What the reporter reads of the SDK around it. DefaultEventReportServices()
// gives the real ones (configuration manager, SDK globals, system clocks);
// tests replace members. The delays are the product's unless changed.
struct EventReportServices {
  // A configuration key's value ("" when unknown) and the configuration
  // directory the configuration manager was initialised with.
  std::function<std::string(const std::string& key)> configString;
  std::function<std::string()> configDir;
  std::function<std::string(const std::string& key)> deviceInfoValue;
  std::function<std::string(const std::string& key)> sdkGlobalValue;
  std::function<std::string()> dataGatherUrl;
  std::function<int64_t()> wallClockMillis;
  std::function<int64_t()> monotonicMicros;
  std::function<std::string()> newUuid;
  // Makes the durable queue when that mode is chosen.
  std::function<std::unique_ptr<VexoEventReportV2>()> makeDurableQueue;

  int64_t firstSendDelayMs = 20000;  // startTimeSendServer to the first tick
  int64_t lastSendDelayMs = 10000;   // stopTimeSendServer to its last send
  int64_t msPerIntervalSecond = 1000;  // sendInterval is given in seconds
  int httpTimeoutSeconds = 10;
};
EventReportServices DefaultEventReportServices();

// Reads an integer configuration value the way the configuration manager
// does: empty gives `defaultValue`; a text without a leading number gives it
// too, logged as "get config err:".
int64_t ConfigIntFrom(const EventReportServices& services, const std::string& key,
                      int64_t defaultValue);

class EventReport : public vexo::common::singleton<EventReport>, public EventReportInterface {
 public:
  // The built-in log-upload server (the setting "dev_log_upload_url"
  // overrides it).
  static const char kDefaultLogServerHost[];
  static constexpr size_t kMaxQueuedRecords = 1001;
  static constexpr int64_t kCacheFileReadLimit = 1048576;

  // A separate reporter over `services`, for tests; the instance uses the
  // default services.
  explicit EventReport(EventReportServices services);
  ~EventReport() override;

  void start();
  // Builds one record and hands it on (see the file comment). `code` is not
  // written: callers put the event code into the first field.
  void report(const std::string& type, int32_t code, const std::string& appId,
              const std::string& joinId, int32_t roomId, const std::string& userRoomId,
              int32_t peerId, const std::string& userId,
              const std::vector<std::string>& fields) override;
  // The room client's identity record.
  struct RoomInfo {
    std::string appId;
    int32_t roomId = 0;
    int32_t peerId = 0;
    std::string userId;
    std::string userRoomId;
    std::string joinId;
  };
  void reportWithRoomInfo(const std::string& type, int32_t code, const RoomInfo& roomInfo,
                          const std::vector<std::string>& fields);

  void startTimeSendServer();
  void stopTimeSendServer();
  // In-memory mode: the function receives every record instead of the list.
  void setEventCallback(std::function<void(const std::string& record)> callback);
  // Records whether the network is good enough for log upload and runs an
  // upload step.
  void updateNetworkInfo(int32_t avgRttMs, float lossRatePercent);
  bool isStarted() const { return started_.load(); }
  void stop();
  // Whether records currently go to the durable queue.
  bool durableQueueEnabled() const { return reportQueueEnabled_.load(); }

  // --- Log file upload.
  // Size of today's log file, 0 when it cannot be read.
  int64_t getLocalLogFileSize();
  // Without `buffer`: the bytes from `offset` to the end (0 at or past it);
  // with one: reads up to `length` bytes from `offset`. 0 or -1.
  static int32_t readLogData(const char* path, int64_t offset, char* buffer, int64_t length,
                             int64_t* outSize);
  int64_t getLogDataSendPosition(const std::string& date);
  void setLogDataSendPosition(const std::string& date, int64_t offset);
  int32_t sendLogData(const char* data, int64_t length, const std::string& date);
  // The local midnight of the current day in ms since the epoch, as text.
  std::string todayDateKey() const;
  std::string todayLogFilePath() const;
  std::string logPositionFilePath() const;

  // No SDK operation turns the upload on; tests do.
  void setLogUploadEnabledForTesting(bool enabled);
  // Waits until what was posted to "EventReport_thread" so far has run;
  // false when that took longer than `timeoutMs`.
  bool flushForTesting(int timeoutMs = 60000);
  size_t queuedRecordCountForTesting();

  // The record line for these items (no cleaning).
  static std::string buildRecord(const std::string& type, const std::string& id,
                                 const std::string& time, const std::string& level,
                                 const std::vector<std::string>& device,
                                 const std::string& appId, const std::string& joinId,
                                 int32_t roomId, const std::string& userRoomId, int32_t peerId,
                                 const std::string& userId,
                                 const std::vector<std::string>& fields);
  // "Info"; "Warn" for "rtcEvent"; for "rtcError" with fields, the first
  // field's level in the event-code table or "Warn".
  static std::string levelOf(const std::string& type, const std::vector<std::string>& fields);

 private:
  friend class vexo::common::singleton<EventReport>;
  EventReport();

  bool configOn(const std::string& key) const;
  void sendToServer();
  int32_t sendAllData2(const std::string& body);
  void onTimerTick();
  void sendLocalLogFile();
  void loadLocalEventFileCache();
  void loadFileCacheAndSend();
  rtc::Thread* thread() const { return threadPtr_.load(); }

  const EventReportServices services_;

  // Written by start, read by report on any thread.
  mutable std::mutex mutex_;
  std::string deviceType_, deviceModel_, deviceId_, osVersion_, sdkType_, sdkVersion_;
  std::string sdkConfigVersion_;
  std::string reportHost_, reportPath_;
  std::string logServerHost_ = kDefaultLogServerHost;
  std::string logServerPath_;
  std::string cacheFilePath_;
  std::string configDir_;
  std::atomic<int64_t> sendInterval_{60};

  std::atomic<bool> started_{false};
  std::atomic<bool> cacheEnabled_{false};
  std::atomic<bool> logUploadEnabled_{false};
  std::atomic<bool> reportQueueEnabled_{false};
  bool reportQueueDecided_ = false;  // under startMutex_
  std::mutex startMutex_;
  std::unique_ptr<VexoEventReportV2> reportQueue_;

  // "EventReport_thread" only.
  std::deque<std::string> eventQueue_;
  std::string localEventCache_;
  std::function<void(const std::string&)> eventCallback_;
  bool networkGood_ = true;
  int64_t lastLogUploadTime_ = INT64_MIN;
  FILE* cacheFile_ = nullptr;

  std::unique_ptr<rtc::Thread> thread_;
  std::atomic<rtc::Thread*> threadPtr_{nullptr};
  rtc::AsyncInvoker invoker_;
};

// Watches statistics rows: script rules and the CPU-frequency rule, both off
// until turned on (no SDK operation does; see the setters).
class EventMonitor : public vexo::common::singleton<EventMonitor>, public EventMonitorInterface {
 public:
  using EventFunction = std::function<void(const std::string& type, const std::string& code,
                                           const std::string& name, const std::string& detail)>;

  // `configString` answers "enable_log_getStats"; `monotonicMicros` times the
  // CPU rule's hold.
  EventMonitor(std::function<std::string(const std::string&)> configString,
               std::function<int64_t()> monotonicMicros);
  ~EventMonitor() override;

  void monitorStat(const std::vector<std::string>& eventInfo);
  void evaluate(const std::vector<std::string>& values) override { monitorStat(values); }

  MonitorScript& script() { return script_; }
  void setScriptEnabled(bool on) { scriptEnabled_ = on; }
  void setCpufreqRuleEnabled(bool on) { cpufreqRuleEnabled_ = on; }
  void setEventFunction(EventFunction function) { eventFunction_ = std::move(function); }
  bool cpufreqDownActive() const { return cpufreqDownActive_ == 1; }

 private:
  friend class vexo::common::singleton<EventMonitor>;
  EventMonitor();

  const std::function<int64_t()> monotonicMicros_;
  EventFunction eventFunction_;
  MonitorScript script_;
  std::atomic<bool> scriptEnabled_{false};
  int32_t cpufreqDownActive_ = 0;
  int64_t cpufreqDownTime_ = 0;
  bool cpufreqRuleEnabled_ = false;
  float downLoadThreshold_ = 0.8f;
  float upLoadThreshold_ = 0.6f;
  float downTrendThreshold_ = 0.3f;
  float upTrendThreshold_ = 0.2f;
  int32_t upHoldSeconds_ = 30;
  bool logStats_ = false;
};

}  // namespace report

namespace dump {

// What the dump-file manager reads of the SDK around it.
struct DumpFileManageServices {
  std::function<std::string(const std::string& key)> configString;
  // The application data directory (the dump directory is "<it>/dump_data").
  std::function<std::string()> dataDirectory;
  // The dump writer's statistics since the previous query.
  std::function<void(int64_t* writeCost, int64_t* counter)> fileWriteStat;
  // The process-wide event hook.
  std::function<void(const std::string& type, int32_t code, std::vector<std::string>& fields)>
      postEvent;
  int64_t firstCleanupDelayMs = 60000;
  int64_t cleanupPeriodMs = 1200000;
};
DumpFileManageServices DefaultDumpFileManageServices();

class DumpFileManage : public vexo::common::singleton<DumpFileManage> {
 public:
  static constexpr int32_t kMaxDaysKept = 15;

  explicit DumpFileManage(DumpFileManageServices services);
  ~DumpFileManage() override;

  void start();
  void onTimerTick2();
  // The directory cleaned: "<data directory>/dump_data", or "" when the data
  // directory is not an absolute path.
  std::string dumpDirectory() const;
  bool hasThread() const { return thread_ != nullptr; }

 private:
  friend class vexo::common::singleton<DumpFileManage>;
  DumpFileManage();

  int64_t dayCount() const;
  void deleteOlderThan(int32_t days);
  void reportStatistics();

  const DumpFileManageServices services_;
  std::mutex mutex_;
  std::unique_ptr<rtc::Thread> thread_;
  rtc::AsyncInvoker invoker_;
};

}  // namespace dump
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_REPORT_EVENT_REPORT_H_
