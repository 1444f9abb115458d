// VexoEngine::VexoLogManageImp: connects the process-wide logger to the
// application's log callback and starts the reporting services.
//
//   VexoEngine::VexoLogManageImp logs(&context, reports);
//   logs.registerLogSink();                    // lines at info and above
//   logs.setLogCallback([](const std::string& m, int32_t sev, const std::string& tag) {...});
//   RTC_LOG(LS_WARNING) << "x";                // the callback sees ("x...", 3, "")
//
// The logger calls its sinks under its spin lock, and the application's
// callback may be slow or wait on a thread that is logging. So the sink only
// queues the line (a bounded queue; lines that do not fit are counted and
// dropped) and a thread of the manager's own calls the callback, one line at
// a time, in the order logged.
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOLOGMANAGEIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOLOGMANAGEIMP_H_

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"

namespace VexoEngine {

class VexoLogManageImp : public IRtcLogManage, public rtc::LogSink {
 public:
  static constexpr size_t kMaxQueuedLines = 4096;

  // `context` and `reports` are borrowed.
  VexoLogManageImp(IRtcContext* context, ReportServices* reports);
  // Removes the sink (when added), stops the event report, then the
  // delivery thread; lines still queued are dropped.
  ~VexoLogManageImp() override;

  // registerLogSink, then startEventReport. True.
  bool initialize() override;
  // Adds the sink once at information severity; sets the threshold to
  // information every time.
  void registerLogSink() override;
  // The event report when "event_report_enable" is 1; the dump-file
  // clean-up always.
  void startEventReport() override;
  void setEventCallback(const EventCallback& callback) override;
  // Replaces the callback; an empty one stops delivery (queued lines are
  // dropped when they come up).
  void setLogCallback(LogCallback callback) override;

  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                    const char* tag) override;
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  void OnLogMessage(const std::string& message) override;

  // Lines dropped because the queue was full.
  uint64_t droppedLines() const;

 private:
  struct Line {
    std::string message;
    int32_t severity;
    std::string tag;
  };

  void Enqueue(const std::string& message, int32_t severity, const char* tag);
  void DeliveryLoop();

  IRtcContext* const context_;
  ReportServices* const reports_;
  bool registered_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  LogCallback callback_;
  std::deque<Line> queue_;
  uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread delivery_;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOLOGMANAGEIMP_H_
