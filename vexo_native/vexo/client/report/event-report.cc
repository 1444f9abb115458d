/*
 * Collects telemetry events and delivers them to an HTTP collection endpoint, either by handing
 * them to a durable queue object or by keeping flattened comma-separated records in an in-memory
 * list that a private worker thread flushes on a timer. start() reads device details and
 * configuration, picks one of the two paths and must run before report(), the send methods or the
 * timers have any effect. State such as the event list, callback and cache file is touched only by
 * tasks posted to the worker thread, while fields shared with callers sit behind mutex_. After
 * each flush the same thread uploads the new tail of today's local log file, remembering the
 * acknowledged byte offset in a small JSON file. The file also holds a stats monitor that raises
 * CPU-frequency events from fixed columns of a stats row, and a dump-file manager that
 * periodically deletes old dump files and reports write statistics.
 */
#include "vexo_native/vexo/client/report/event-report.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/dump_file_write.h"
#include "rtc_base/event.h"
#include "rtc_base/helpers.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/time_utils.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/http/http_client.h"
#include "vexo_native/vexo/client/signal/signal-sdp-utils.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"

namespace vexo {
namespace client {
namespace report {
namespace {

using config_manager::SDKConfigManager;

// Event types whose flattened record is also written to the info log on the in-memory path.
const char* const kLoggedTypes[] = {"rtcEvent", "rtcError", "perfStat", "operateEvent",
                                    "profileEvent"};

// The durable queue's cleaning: a record stays one line, so CR, LF and NUL
// become spaces.
std::string Clean(const std::string& item) {
  std::string out = item;
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// A negative limit reads the whole file; otherwise at most limit bytes are read and the result
// shrinks to what was read, e.g. limit 4096 on a 100-byte file gives 100 bytes. A file that cannot
// be opened gives an empty string, which callers treat as nothing to do.
std::string ReadWholeFile(const std::string& path, int64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  if (limit < 0) {
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string data(static_cast<size_t>(limit), '\0');
  in.read(&data[0], limit);
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

// Only 2xx counts as success: 204 passes, while 302 and 500 fail.
bool IsSuccessStatus(int status) { return status >= 200 && status < 300; }

// An integer configuration value read as the configuration manager reads
// one: empty gives `defaultValue`; a text without a leading number gives it
// too, logged as "get config err:".
int64_t ParseConfigInt(const std::string& key, const std::string& text, int64_t defaultValue) {
  if (text.empty()) return defaultValue;
  const char* begin = text.c_str();
  char* end = nullptr;
  // Reset so that ERANGE reflects this call alone.
  errno = 0;
  // Trailing text is ignored, so "30s" gives 30, while "abc" or an out-of-range number gives
  // defaultValue.
  const long long value = strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) {
    RTC_LOG(LS_INFO) << "get config err:" << key << " value:" << text;
    return defaultValue;
  }
  return value;
}

}  // namespace

// Only rtcError events whose first field appears here are graded by this table. The map is
// allocated once and never freed, so the returned reference stays valid even during static
// destruction.
const std::map<std::string, std::string>& EventCodeLevels() {
  static const std::map<std::string, std::string>* const table =
      new std::map<std::string, std::string>{
          {"10001001", "Error"}, {"10001002", "Error"}, {"10001003", "Error"},
          {"10004001", "Error"}, {"10004003", "Error"}, {"10004004", "Error"},
          {"10006006", "Error"}, {"10006009", "Error"}, {"31001001", "Error"},
          {"31001002", "Error"}, {"31001003", "Error"}, {"31001004", "Error"},
          {"31001008", "Error"}};
  return *table;
}

// The timing and timeout members are not set here, so they keep the struct's defaults; callers may
// pass their own services to the second constructor.
EventReportServices DefaultEventReportServices() {
  EventReportServices s;
  s.configString = [](const std::string& key) {
    return SDKConfigManager::instance().getConfigString(key);
  };
  s.configDir = [] { return SDKConfigManager::instance().getConfigDir(); };
  s.deviceInfoValue = [](const std::string& key) { return signal::GetDeviceInfoValue(key); };
  s.sdkGlobalValue = [](const std::string& key) { return signal::GetSdkGlobalValue(key); };
  s.dataGatherUrl = [] { return signal::GetDataGatherUrl(); };
  s.wallClockMillis = [] { return rtc::WallClockMillis(); };
  s.monotonicMicros = [] { return rtc::MonotonicMicros(); };
  s.newUuid = [] { return rtc::CreateRandomUuid(); };
  s.makeDurableQueue = [] { return std::make_unique<VexoEventReportV2>(); };
  return s;
}

int64_t ConfigIntFrom(const EventReportServices& services, const std::string& key,
                      int64_t defaultValue) {
  return ParseConfigInt(key, services.configString(key), defaultValue);
}

// --- EventReport.

const char EventReport::kDefaultLogServerHost[] = "https://log.norvane.example:443";

EventReport::EventReport() : EventReport(DefaultEventReportServices()) {}

EventReport::EventReport(EventReportServices services) : services_(std::move(services)) {}

// stop() halts the durable queue first. Pending delayed calls are cleared before the thread stops,
// so no timer lambda runs against a half-destroyed object, and the cache file is closed only after
// its writer thread is gone.
EventReport::~EventReport() {
  stop();
  invoker_.Clear();
  if (thread_) {
    thread_->Stop();
    threadPtr_ = nullptr;
    thread_.reset();
  }
  if (cacheFile_ != nullptr) fclose(cacheFile_);
  reportQueue_.reset();
}

// Only the exact text "true" enables a switch; "1" or "TRUE" do not.
bool EventReport::configOn(const std::string& key) const {
  return services_.configString(key) == "true";
}

// rtcEvent is always Warn. rtcError is graded by its first field through EventCodeLevels(),
// falling back to Warn when the code is unknown or there are no fields. Every other type is Info.
// Example: rtcError with fields {"31001002", ...} gives "Error".
std::string EventReport::levelOf(const std::string& type, const std::vector<std::string>& fields) {
  if (type == "rtcEvent") return "Warn";
  if (type == "rtcError" && !fields.empty()) {
    const auto& table = EventCodeLevels();
    const auto found = table.find(fields[0]);
    return found == table.end() ? "Warn" : found->second;
  }
  return "Info";
}

// Each item, the last included, is followed by a comma and the record ends in a newline, so fields
// {"a"} end the line with ",a,\n". Commas inside items are not escaped, so column positions hold
// only if the items contain none.
std::string EventReport::buildRecord(const std::string& type, const std::string& id,
                                     const std::string& time, const std::string& level,
                                     const std::vector<std::string>& device,
                                     const std::string& appId, const std::string& joinId,
                                     int32_t roomId, const std::string& userRoomId,
                                     int32_t peerId, const std::string& userId,
                                     const std::vector<std::string>& fields) {
  std::string record;
  auto item = [&record](const std::string& text) {
    record += text;
    record += ',';
  };
  item(type);
  item(id);
  item(time);
  item(level);
  // This empty column keeps every later column at a fixed position.
  item("");
  for (const std::string& d : device) item(d);
  item(appId);
  item(joinId);
  item(std::to_string(roomId));
  item(userRoomId);
  item(std::to_string(peerId));
  item(userId);
  for (const std::string& f : fields) item(f);
  record += '\n';
  return record;
}

// A repeat call returns early only while the durable queue is active; otherwise it re-reads device
// info and configuration each time. startMutex_ serialises this against stop().
void EventReport::start() {
  std::lock_guard<std::mutex> startLock(startMutex_);
  if (reportQueueEnabled_ && started_) return;
  RTC_LOG(LS_INFO) << "EventReport::start";
  std::string deviceType = services_.sdkGlobalValue("deviceType");
  // The SDK-wide value wins, and the device info value is used only when it is empty.
  if (deviceType.empty()) deviceType = services_.deviceInfoValue("deviceType");
  const std::string configDir = services_.configDir();
  std::string reportHost, reportPath;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceType_ = deviceType;
    osVersion_ = services_.deviceInfoValue("osVersion");
    deviceId_ = services_.deviceInfoValue("deviceId");
    sdkType_ = services_.deviceInfoValue("sdkType");
    sdkVersion_ = services_.deviceInfoValue("sdkVersion");
    deviceModel_ = services_.deviceInfoValue("deviceModel");
    configDir_ = configDir;
    cacheFilePath_ = configDir + "/rtcsdk_event.log";
  }
  started_ = true;
  cacheEnabled_ = false;
  logUploadEnabled_ = false;
  // For example "30" gives 30 seconds, and a missing value gives 60.
  int64_t interval = ConfigIntFrom(services_, "interval_eventReportSend", 60);
  // A period of zero or less would make the timer spin.
  if (interval <= 0) interval = 60;
  sendInterval_ = interval;

  const std::string logUrl = services_.configString("dev_log_upload_url");
  if (!logUrl.empty()) {
    std::string path;
    // The host is returned and the path is written into path.
    const std::string host = http::splitUrlHostAndPath(logUrl, path);
    std::lock_guard<std::mutex> lock(mutex_);
    logServerHost_ = host;
    logServerPath_ = path;
  }
  if (configOn("event_report_cache_disable")) cacheEnabled_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The report host is resolved only once per object, so later starts keep the first value even
    // if configuration changes.
    if (reportHost_.empty()) {
      std::string url = services_.dataGatherUrl();
      const std::string configured = services_.configString("event_report_http_host");
      if (!configured.empty()) url = configured;
      RTC_LOG(LS_INFO) << " getReportHttpHost:" << url;
      std::string path;
      reportHost_ = http::splitUrlHostAndPath(url, path);
      reportPath_ = path;
    }
    reportHost = reportHost_;
    reportPath = reportPath_;
  }
  // The worker thread is created once and reused across start/stop cycles; threadPtr_ mirrors
  // thread_.get().
  if (!thread_) {
    thread_ = rtc::Thread::Create();
    thread_->SetName("EventReport_thread", nullptr);
    thread_->Start();
    threadPtr_ = thread_.get();
  }
  // The choice of path is made once per start/stop cycle; stop() clears reportQueueDecided_ so the
  // next start re-reads event_report_v2_enable. An existing queue object is reused rather than
  // rebuilt.
  if (!reportQueueDecided_) {
    const bool durable = configOn("event_report_v2_enable");
    if (durable && !reportQueue_) reportQueue_ = services_.makeDurableQueue();
    reportQueueEnabled_ = durable && reportQueue_ != nullptr;
    reportQueueDecided_ = true;
  }
  if (reportQueueEnabled_) {
    VexoEventReportV2::Configuration config;
    // Without a config directory the queue gets an empty directory.
    config.directory = configDir.empty() ? std::string() : configDir + "/event_report_v2";
    config.host = reportHost;
    config.path = reportPath;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      config.sdk_version = sdkVersion_;
      config.sdk_type = sdkType_;
      config.device_type = deviceType_;
      config.device_model = deviceModel_;
      config.os_version = osVersion_;
      config.device_id = deviceId_;
      config.sdk_config_version = sdkConfigVersion_;
    }
    // Error codes come from the same table levelOf() uses, so both paths grade events alike.
    for (const auto& entry : EventCodeLevels()) {
      if (entry.second == "Error") config.error_codes.insert(entry.first);
    }
    config.new_id_callback = services_.newUuid;
    const auto wallClock = services_.wallClockMillis;
    // Event times are decimal epoch milliseconds, the same as on the in-memory path.
    config.event_time_callback = [wallClock] { return std::to_string(wallClock()); };
    cacheEnabled_ = false;
    if (!reportQueue_->initialize(config)) {
      // Refusing every event for the rest of the process would lose them
      // all; the in-memory list still carries them.
      RTC_LOG(LS_ERROR) << "EventReport V2 initialization failed";
      reportQueueEnabled_ = false;
    }
  }
  // Only the in-memory path reloads the on-disk cache, and only when caching is enabled, so it is
  // included in the next send.
  if (!reportQueueEnabled_) loadLocalEventFileCache();
}

void EventReport::report(const std::string& type, int32_t code, const std::string& appId,
                         const std::string& joinId, int32_t roomId, const std::string& userRoomId,
                         int32_t peerId, const std::string& userId,
                         const std::vector<std::string>& fields) {
  // The durable path receives code as well; the in-memory record does not contain it.
  if (reportQueueEnabled_) {
    reportQueue_->report(type, code, appId, joinId, roomId, userRoomId, peerId, userId, fields);
    return;
  }
  rtc::Thread* target = thread();
  // Events arriving before start() or without a worker thread are dropped.
  if (!started_ || target == nullptr) return;
  std::vector<std::string> items;
  std::vector<std::string> device;
  items.reserve(fields.size() + 1);
  for (const std::string& f : fields) items.push_back(Clean(f));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // rtcError records carry the configuration version as their final field.
    if (type == "rtcError") items.push_back(Clean(sdkConfigVersion_));
    device = {Clean(sdkVersion_), Clean(sdkType_),  Clean(deviceType_),
              Clean(deviceModel_), Clean(osVersion_), Clean(deviceId_)};
  }
  // The record is built on the caller's thread. levelOf() sees the raw fields, not the cleaned
  // ones.
  const std::string record =
      buildRecord(Clean(type), services_.newUuid(), std::to_string(services_.wallClockMillis()),
                  levelOf(type, fields), device, Clean(appId), Clean(joinId), roomId,
                  Clean(userRoomId), peerId, Clean(userId), items);
  if (std::find(std::begin(kLoggedTypes), std::end(kLoggedTypes), type) !=
      std::end(kLoggedTypes)) {
    RTC_LOG(LS_INFO) << record;
  }
  // The record is captured by value. The queue, callback and cache file are touched only on the
  // worker thread, so they need no lock. While a callback is set, records go only to it and are
  // neither queued nor sent.
  target->PostTask(RTC_FROM_HERE, [this, record] {
    if (eventCallback_) {
      eventCallback_(record);
      return;
    }
    // The list is bounded, and the oldest record is dropped once kMaxQueuedRecords is reached.
    if (eventQueue_.size() >= kMaxQueuedRecords) eventQueue_.pop_front();
    eventQueue_.push_back(record);
    if (cacheEnabled_) {
      // Opened lazily in append mode and kept open. The flush after each write pushes every record
      // to the OS before the next one arrives.
      if (cacheFile_ == nullptr) cacheFile_ = fopen(cacheFilePath_.c_str(), "ab");
      if (cacheFile_ != nullptr) {
        fwrite(record.data(), 1, record.size(), cacheFile_);
        fflush(cacheFile_);
      }
    }
  });
}

void EventReport::reportWithRoomInfo(const std::string& type, int32_t code,
                                     const RoomInfo& roomInfo,
                                     const std::vector<std::string>& fields) {
  report(type, code, roomInfo.appId, roomInfo.joinId, roomInfo.roomId, roomInfo.userRoomId,
         roomInfo.peerId, roomInfo.userId, fields);
}

// On the worker, the body is the file-loaded cache followed by the queued records in order. Both
// are cleared, and the cache file is emptied, only when sendAllData2() returns 0; otherwise they
// stay for the next tick, with the list still bounded. A log upload is attempted after every
// flush, whatever the outcome.
void EventReport::sendToServer() {
  rtc::Thread* target = thread();
  if (reportQueueEnabled_ || !started_ || target == nullptr) return;
  target->PostTask(RTC_FROM_HERE, [this] {
    std::string body;
    if (!localEventCache_.empty()) {
      RTC_LOG(LS_INFO) << "localEventCache =" << localEventCache_.size();
      body = localEventCache_;
    }
    for (const std::string& record : eventQueue_) body += record;
    if (sendAllData2(body) == 0) {
      localEventCache_.clear();
      eventQueue_.clear();
      if (cacheEnabled_) {
        if (cacheFile_ != nullptr) {
          fclose(cacheFile_);
          cacheFile_ = nullptr;
        }
        // Reopening with "wb" empties the file; the next record reopens it in append mode.
        FILE* truncate = fopen(cacheFilePath_.c_str(), "wb");
        if (truncate != nullptr) fclose(truncate);
      }
    }
    sendLocalLogFile();
  });
}

// Returns 0 only for a non-empty 2xx answer. It returns -1 for an empty body, an unset host, no
// response, an empty response or any other status. Host and path are copied under the lock because
// start() may rewrite them.
int32_t EventReport::sendAllData2(const std::string& body) {
  std::string host, path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host = reportHost_;
    path = reportPath_;
  }
  if (body.empty() || host.empty()) return -1;
  http::HttpClient client(http::HttpGeneration::kV0, host);
  client.set_compress(true);
  client.set_connection_timeout(services_.httpTimeoutSeconds);
  client.set_read_timeout(services_.httpTimeoutSeconds);
  client.set_write_timeout(services_.httpTimeoutSeconds);
  // "uk" gets a fresh UUID for every request.
  const http::HttpHeaders headers = {{"track", "vexo-client-sdk-event"},
                                     {"uk", services_.newUuid()},
                                     {"v", "1.2.0"},
                                     {"p", "kv-vexo"}};
  const http::HttpResult result = client.Post(path, headers, body, "application/json");
  if (!result.has_response) {
    RTC_LOG(LS_ERROR) << "EventReport sendAllData2 error:" << "network error:"
                      << http::HttpErrorName(http::HttpGeneration::kV0, result.error_code);
    return -1;
  }
  if (result.body.empty()) {
    RTC_LOG(LS_ERROR) << "EventReport sendAllData2 error:" << "response is null";
    return -1;
  }
  // A server error page is not an acknowledgement: keep the records.
  if (!IsSuccessStatus(result.status)) {
    RTC_LOG(LS_ERROR) << "EventReport sendAllData2 error:" << "status:" << result.status
                      << " body:" << result.body;
    return -1;
  }
  RTC_LOG(LS_INFO) << "EventReport sendAllData2 finish body:" << result.body;
  return 0;
}

// Sends at once, then arms the first tick after firstSendDelayMs. Clear() cancels any earlier
// pending tick, so repeated calls never stack timers.
void EventReport::startTimeSendServer() {
  if (reportQueueEnabled_) {
    reportQueue_->startTimeSendServer();
    return;
  }
  rtc::Thread* target = thread();
  if (!started_ || target == nullptr) return;
  RTC_LOG(LS_INFO) << "startTimeSendServer";
  sendToServer();
  invoker_.Clear();
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, target, [this] { onTimerTick(); },
                                    static_cast<uint32_t>(services_.firstSendDelayMs));
}

// The next tick is armed before sending, so the period runs from the start of each tick. The delay
// is sendInterval_ times msPerIntervalSecond, e.g. 60 × 1000 = 60000 ms. Ticks stop re-arming once
// started_ is false.
void EventReport::onTimerTick() {
  rtc::Thread* target = thread();
  if (!started_ || target == nullptr) return;
  invoker_.AsyncInvokeDelayed<void>(
      RTC_FROM_HERE, target, [this] { onTimerTick(); },
      static_cast<uint32_t>(sendInterval_.load() * services_.msPerIntervalSecond));
  sendToServer();
}

// Flushes now, cancels the periodic tick and schedules one last flush after lastSendDelayMs. That
// final flush catches records posted in between.
void EventReport::stopTimeSendServer() {
  if (reportQueueEnabled_) {
    reportQueue_->stopTimeSendServer();
    return;
  }
  rtc::Thread* target = thread();
  RTC_LOG(LS_INFO) << "stopTimeSendServer";
  sendToServer();
  invoker_.Clear();
  if (target == nullptr) return;
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, target, [this] { sendToServer(); },
                                    static_cast<uint32_t>(services_.lastSendDelayMs));
}

// The callback is swapped on the worker so it never races a posted report task; reports posted
// earlier still get the old handling. With no thread yet, it is set directly.
void EventReport::setEventCallback(std::function<void(const std::string&)> callback) {
  rtc::Thread* target = thread();
  if (target == nullptr) {
    eventCallback_ = std::move(callback);
    return;
  }
  target->PostTask(RTC_FROM_HERE, [this, callback = std::move(callback)]() mutable {
    eventCallback_ = std::move(callback);
  });
}

void EventReport::updateNetworkInfo(int32_t avgRttMs, float lossRatePercent) {
  rtc::Thread* target = thread();
  if (!started_ || target == nullptr) return;
  target->PostTask(RTC_FROM_HERE, [this, avgRttMs, lossRatePercent] {
    // Good means under 10 percent loss and under 500 ms RTT: 120 ms at 3.5 percent passes, 600 ms
    // does not.
    networkGood_ = lossRatePercent < 10 && avgRttMs < 500;
    sendLocalLogFile();
  });
}

// Only the durable queue is actually stopped here, yet reportQueueDecided_ is always reset so the
// next start() decides again.
void EventReport::stop() {
  std::lock_guard<std::mutex> startLock(startMutex_);
  if (reportQueueEnabled_ && reportQueueDecided_) {
    started_ = false;
    reportQueue_->stop();
  }
  reportQueueDecided_ = false;
}

void EventReport::loadLocalEventFileCache() {
  rtc::Thread* target = thread();
  if (!cacheEnabled_ || target == nullptr) return;
  // Reading the cache file on the worker orders it before any later posted report or send task.
  target->PostTask(RTC_FROM_HERE, [this] { loadFileCacheAndSend(); });
}

// A missing or empty file leaves localEventCache_ as it was.
void EventReport::loadFileCacheAndSend() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = cacheFilePath_;
  }
  RTC_LOG(LS_INFO) << " loadFileCacheAndSend:" << path;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || info.st_size == 0) return;
  std::string data;
  // When limiting is enabled and the file exceeds kCacheFileReadLimit, only the first limit bytes
  // are kept, cut back to the last newline so no partial record is sent. With no newline in that
  // prefix, nothing is kept.
  if (configOn("event_report_cache_filesize_limit_enable") && info.st_size > kCacheFileReadLimit) {
    data = ReadWholeFile(path, kCacheFileReadLimit);
    const size_t last = data.rfind('\n');
    data.resize(last == std::string::npos ? 0 : last + 1);
  } else {
    data = ReadWholeFile(path, -1);
  }
  // A non-empty read replaces any previous cache content rather than appending to it.
  if (!data.empty()) localEventCache_ = data;
}

void EventReport::setLogUploadEnabledForTesting(bool enabled) { logUploadEnabled_ = enabled; }

// Tasks run in posting order, so once the marker has run, every earlier post has run too. Returns
// whether that happened within timeoutMs, or true when there is no thread.
bool EventReport::flushForTesting(int timeoutMs) {
  rtc::Thread* target = thread();
  if (target == nullptr) return true;
  // A posted task, not Invoke: sends may overtake posted tasks.
  auto done = std::make_shared<rtc::Event>();
  target->PostTask(RTC_FROM_HERE, [done] { done->Set(); });
  return done->Wait(timeoutMs);
}

size_t EventReport::queuedRecordCountForTesting() {
  flushForTesting();
  rtc::Thread* target = thread();
  if (target == nullptr) return eventQueue_.size();
  return target->Invoke<size_t>(RTC_FROM_HERE, [this] { return eventQueue_.size(); });
}

// --- Log file upload.

std::string EventReport::todayDateKey() const {
  // Gives local midnight of today in epoch milliseconds as text, so 14:30 local maps to that day's
  // 00:00. tzset() picks up the current zone, and tm_isdst = -1 lets mktime decide daylight
  // saving.
  const time_t now = static_cast<time_t>(services_.wallClockMillis() / 1000);
  tzset();
  struct tm local;
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const time_t midnight = mktime(&local);
  return std::to_string(static_cast<int64_t>(midnight) * 1000);
}

std::string EventReport::todayLogFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string dir = configDir_.empty() ? services_.configDir() : configDir_;
  // The directory, the "vexo_logan/" folder and the date key are joined as they are.
  return dir + "vexo_logan/" + todayDateKey();
}

std::string EventReport::logPositionFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string dir = configDir_.empty() ? services_.configDir() : configDir_;
  return dir + "/rtcsdk_logsend.log";
}

// With a null buffer this is a size query: *outSize becomes the bytes from offset to end, 0 if
// offset is at or past the end, and the whole size if offset is negative. For a 1000-byte file,
// offset 300 gives 700 and offset 1200 gives 0. Otherwise it seeks and reads up to length bytes,
// storing the count. Returns 0 or -1, and *outSize is untouched on failure.
int32_t EventReport::readLogData(const char* path, int64_t offset, char* buffer, int64_t length,
                                 int64_t* outSize) {
  if (path == nullptr) {
    RTC_LOG(LS_ERROR) << "readLogData pchFilePath is NULL.";
    return -1;
  }
  if (outSize == nullptr) {
    RTC_LOG(LS_ERROR) << "readLogData ppData == NULL && llDataSize == NULL or ppData != NULL "
                         "&& llDataSize == NULL.";
    return -1;
  }
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    RTC_LOG(LS_ERROR) << "readLogData open file failed.";
    return -1;
  }
  int32_t result = 0;
  if (buffer == nullptr) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
      result = -1;
    } else {
      const int64_t size = static_cast<int64_t>(info.st_size);
      *outSize = offset >= size || offset < 0 ? (offset < 0 ? size : 0) : size - offset;
    }
  } else if (offset < 0 || length < 0 || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    result = -1;
  } else {
    *outSize = static_cast<int64_t>(fread(buffer, 1, static_cast<size_t>(length), file));
  }
  fclose(file);
  return result;
}

int64_t EventReport::getLocalLogFileSize() {
  int64_t size = 0;
  const std::string path = todayLogFilePath();
  if (readLogData(path.c_str(), 0, nullptr, 0, &size) != 0) {
    RTC_LOG(LS_ERROR) << "getLocalLogFileSize get file size failed.";
    return 0;
  }
  return size;
}

// The position file holds {"date":..., "pos":...}. pos counts only when date equals today's key,
// so a new day restarts at 0. A missing file, malformed JSON, a wrong date or a non-integer pos
// all give 0, and parse exceptions are caught.
int64_t EventReport::getLogDataSendPosition(const std::string& date) {
  const std::string text = ReadWholeFile(logPositionFilePath(), -1);
  if (text.empty()) return 0;
  try {
    const nlohmann::json value = nlohmann::json::parse(text);
    if (!value.is_object()) return 0;
    const auto d = value.find("date");
    if (d == value.end() || !d->is_string() || d->get<std::string>() != date) return 0;
    const auto pos = value.find("pos");
    if (pos == value.end() || !pos->is_number_integer()) return 0;
    return pos->get<int64_t>();
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "getLogDataSendPosition exception:" << e.what();
    return 0;
  }
}

// The whole file is overwritten. The date is JSON-encoded so any quotes in it are escaped.
void EventReport::setLogDataSendPosition(const std::string& date, int64_t offset) {
  const std::string path = logPositionFilePath();
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
      RTC_LOG(LS_ERROR) << "setLogDataSendPosition open file fail:" << path;
      return;
    }
    out << "{\"date\":" << nlohmann::json(date).dump() << ",\"pos\":" << offset << "}";
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "setLogDataSendPosition exception:" << e.what();
  }
}

// Posts the raw bytes to the log host at path + "/logan/upload.json". Returns -1 when there is no
// host, no data or a negative length.
int32_t EventReport::sendLogData(const char* data, int64_t length, const std::string& date) {
  std::string host, path, deviceId;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host = logServerHost_;
    path = logServerPath_;
    deviceId = deviceId_;
  }
  if (host.empty() || data == nullptr || length < 0) return -1;
  http::HttpClient client(http::HttpGeneration::kV0, host);
  const http::HttpHeaders headers = {{"platform", "2"},
                                     {"deviceId", deviceId},
                                     {"fileDate", date},
                                     {"unionId", "VEXO-LOG-REAL"},
                                     {"appId", "appid-android"}};
  const http::HttpResult result =
      client.Post(path + "/logan/upload.json", headers,
                  std::string(data, static_cast<size_t>(length)), "application/octet-stream");
  if (!result.has_response) {
    RTC_LOG(LS_ERROR) << "sendLogData :" << "network error:"
                      << http::HttpErrorName(http::HttpGeneration::kV0, result.error_code);
    return -1;
  }
  if (result.body.empty()) {
    RTC_LOG(LS_ERROR) << "sendLogData error:" << "response is null";
    return -1;
  }
  // As for events: only a 2xx answer means the bytes arrived.
  if (!IsSuccessStatus(result.status)) {
    RTC_LOG(LS_ERROR) << "sendLogData error:" << "status:" << result.status;
    return -1;
  }
  RTC_LOG(LS_INFO) << "sendLogData finish body:" << result.body;
  return 0;
}

// Called from worker-thread tasks. Uploads run at most once per send interval, in microseconds: 60
// × 1000 × 1000 = 60000000 µs for a 60-second interval. INT64_MIN marks that nothing has been
// attempted yet.
void EventReport::sendLocalLogFile() {
  if (!logUploadEnabled_ || !networkGood_) return;
  const int64_t now = services_.monotonicMicros();
  if (lastLogUploadTime_ != INT64_MIN &&
      now - lastLogUploadTime_ < sendInterval_.load() * services_.msPerIntervalSecond * 1000) {
    return;
  }
  // Stamped before the attempt, so a failed upload also waits a full interval.
  lastLogUploadTime_ = now;
  const std::string date = todayDateKey();
  const std::string path = todayLogFilePath();
  RTC_LOG(LS_INFO) << "sendLocalLogFile logfile:" << path;
  // Uploading resumes after the last acknowledged byte. Because the position moves only on
  // success, a failed chunk is sent again next time.
  const int64_t offset = getLogDataSendPosition(date);
  int64_t size = 0;
  if (readLogData(path.c_str(), offset, nullptr, 0, &size) != 0) {
    RTC_LOG(LS_ERROR) << "sendLocalLogFile get file size failed.";
    return;
  }
  if (size <= 0) {
    RTC_LOG(LS_INFO) << "sendLocalLogFile iDataSize <= 0 iDataSize:" << size;
    return;
  }
  std::string buffer;
  try {
    // The whole remaining tail goes into one buffer; an allocation failure skips this round
    // instead of throwing.
    buffer.assign(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    RTC_LOG(LS_ERROR) << "sendLocalLogFile malloc memory failed.";
    return;
  }
  int64_t read = 0;
  if (readLogData(path.c_str(), offset, &buffer[0], size, &read) != 0) {
    RTC_LOG(LS_ERROR) << "sendLocalLogFile readData failed.";
    return;
  }
  if (read <= 0) {
    RTC_LOG(LS_ERROR) << "sendLocalLogFile iRealReadSize  <= 0 iRealReadSize:" << read;
    return;
  }
  const int32_t result = sendLogData(buffer.data(), read, date);
  RTC_LOG(LS_INFO) << "sendLocalLogFile sendLogData iRet:" << result << " startPos:" << offset
                   << " iRealReadSize:" << read << " iDataSize:" << size;
  if (result == 0) {
    setLogDataSendPosition(date, offset + read);
  } else {
    RTC_LOG(LS_ERROR) << "sendLocalLogFile sendData failed.";
  }
}

// --- EventMonitor.

EventMonitor::EventMonitor()
    : EventMonitor(
          [](const std::string& key) {
            return SDKConfigManager::instance().getConfigString(key);
          },
          [] { return rtc::MonotonicMicros(); }) {}

// enable_log_getStats is read only once, at construction.
EventMonitor::EventMonitor(std::function<std::string(const std::string&)> configString,
                           std::function<int64_t()> monotonicMicros)
    : monotonicMicros_(std::move(monotonicMicros)),
      logStats_(configString("enable_log_getStats") == "true") {}

EventMonitor::~EventMonitor() = default;

// Two independent checks run on a row that must have exactly kRowSize columns: the script when
// scriptEnabled_ is set, and the CPU-frequency rule. The rule looks only at rows whose columns 13
// and 14 are outbound-rtp and audio, reading load from column 111 and trend from column 132.
void EventMonitor::monitorStat(const std::vector<std::string>& eventInfo) {
  auto joined = [&eventInfo] {
    std::string text;
    for (const std::string& item : eventInfo) text += item + ",";
    return text;
  };
  if (scriptEnabled_) {
    if (eventInfo.size() != kRowSize) {
      RTC_LOG(LS_ERROR) << "monitorStat error - EventMonitor DCHECK eventInfo size:"
                        << eventInfo.size() << ", which should be: " << kRowSize;
      return;
    }
    if (logStats_) RTC_LOG(LS_INFO) << " monitorStat: " << joined();
    if (!script_.evaluate(eventInfo)) {
      RTC_LOG(LS_ERROR) << "EventMonitor evaluate fail base:" << joined();
    }
  }
  if (!cpufreqRuleEnabled_ || eventInfo.size() != kRowSize) return;
  if (eventInfo[13] != "outbound-rtp" || eventInfo[14] != "audio") return;
  const std::string& loadText = eventInfo[111];
  const std::string& trendText = eventInfo[132];
  if (loadText.empty() || trendText.empty()) return;
  // atof gives 0 for text without a leading number.
  const double load = atof(loadText.c_str());
  const double trend = atof(trendText.c_str());
  // A down event is sent once on entering the down state; further matching rows send nothing while
  // it lasts. Going back up needs low load, a rising trend, a prior down and upHoldSeconds_
  // elapsed: with 10 seconds and a down at 5000000 µs, up is allowed only after 15000000 µs.
  if (load > downLoadThreshold_ && trend < -downTrendThreshold_) {
    if (cpufreqDownActive_ != 1) {
      cpufreqDownActive_ = 1;
      cpufreqDownTime_ = monotonicMicros_();
      if (eventFunction_) {
        eventFunction_("rtcEvent", "110015", "cpufreq_down", loadText + "," + trendText);
      }
    }
  } else if (load < upLoadThreshold_ && trend > -upTrendThreshold_ && cpufreqDownActive_ != 0 &&
             monotonicMicros_() - cpufreqDownTime_ > int64_t{upHoldSeconds_} * 1000000) {
    if (eventFunction_) {
      cpufreqDownActive_ = 0;
      eventFunction_("rtcEvent", "110016", "cpufreq_up", loadText + "|" + trendText);
    }
  }
}

}  // namespace report

namespace dump {

// Production wiring for the dump manager; another DumpFileManageServices can be passed to the
// second constructor.
DumpFileManageServices DefaultDumpFileManageServices() {
  DumpFileManageServices s;
  s.configString = [](const std::string& key) {
    return config_manager::SDKConfigManager::instance().getConfigString(key);
  };
  s.dataDirectory = [] { return signal::GetDataDirectory(); };
  s.fileWriteStat = [](int64_t* writeCost, int64_t* counter) {
    // The writer's statistics are process-wide; any writer reads them.
    rtc::DumpFileWrite writer(rtc::DumpFileWrite::kRtp);
    writer.getFileWriteStat(writeCost, counter);
  };
  s.postEvent = [](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    PostRtcEvent(type, code, fields);
  };
  return s;
}

DumpFileManage::DumpFileManage() : DumpFileManage(DefaultDumpFileManageServices()) {}

DumpFileManage::DumpFileManage(DumpFileManageServices services) : services_(std::move(services)) {}

// Pending ticks are cleared before the thread stops, so none runs during destruction.
DumpFileManage::~DumpFileManage() {
  invoker_.Clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
}

std::string DumpFileManage::dumpDirectory() const {
  const std::string data = services_.dataDirectory ? services_.dataDirectory() : std::string();
  // A relative or empty data directory would point the clean-up at the
  // process's working directory (or the root).
  if (data.empty() || data[0] != '/') return std::string();
  return data + "/dump_data";
}

int64_t DumpFileManage::dayCount() const {
  // Defaults to 5 days; text without a leading number also gives 5.
  return report::ParseConfigInt("dump_file_day_count",
                                services_.configString("dump_file_day_count"), 5);
}

void DumpFileManage::deleteOlderThan(int32_t days) {
  const std::string directory = dumpDirectory();
  // Skipping deletion here keeps the clean-up away from a relative or empty path.
  if (directory.empty()) {
    RTC_LOG(LS_ERROR) << "DumpFileManage no absolute data directory; nothing deleted";
    return;
  }
  signal::deleteFilesOlderThanDays(directory, days);
}

// With management disabled there is one immediate clean-up: a count below 1 gives 0 days, anything
// else gives min(count, kMaxDaysKept), so 3 gives 3. With management enabled, a count of 0 or less
// deletes with 0 days and starts no timer; otherwise the first tick comes after
// firstCleanupDelayMs.
void DumpFileManage::start() {
  const int64_t count = dayCount();
  const int32_t days =
      count < 1 ? 0 : static_cast<int32_t>(std::min<int64_t>(count, kMaxDaysKept));
  if (services_.configString("dump_file_manage_enable") != "true") {
    deleteOlderThan(days);
    return;
  }
  if (count <= 0) {
    deleteOlderThan(0);
    return;
  }
  rtc::Thread* target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_) {
      thread_ = rtc::Thread::Create();
      thread_->SetName("dump_file_thread", nullptr);
      thread_->Start();
    }
    target = thread_.get();
  }
  invoker_.Clear();
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, target, [this] { onTimerTick2(); },
                                    static_cast<uint32_t>(services_.firstCleanupDelayMs));
}

// Each tick re-reads the day count, deletes, re-arms itself after cleanupPeriodMs and posts a
// statistics report to the same thread.
void DumpFileManage::onTimerTick2() {
  rtc::Thread* target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = thread_.get();
  }
  if (target == nullptr) return;
  const int64_t count = dayCount();
  const int32_t days =
      count < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(count, kMaxDaysKept));
  deleteOlderThan(days);
  invoker_.Clear();
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, target, [this] { onTimerTick2(); },
                                    static_cast<uint32_t>(services_.cleanupPeriodMs));
  RTC_LOG(LS_INFO) << "DumpFileManage onTimerTick2";
  target->PostTask(RTC_FROM_HERE, [this] { reportStatistics(); });
}

// The fourth field is "cost|counter", e.g. 250 and 12 give "250|12". Missing services leave both
// at 0 or skip the post.
void DumpFileManage::reportStatistics() {
  int64_t writeCost = 0, counter = 0;
  if (services_.fileWriteStat) services_.fileWriteStat(&writeCost, &counter);
  std::vector<std::string> fields = {"1004", "dumpFile", "",
                                     std::to_string(writeCost) + "|" + std::to_string(counter)};
  if (services_.postEvent) services_.postEvent("profileEvent", 0, fields);
}

}  // namespace dump
}  // namespace client
}  // namespace vexo
