/*
 * Bridges the process logger to the application's callback through a bounded queue and a delivery
 * thread of its own. Every OnLogMessage form goes through Enqueue, which takes mutex_. Enqueue
 * discards lines while no callback is set or the manager is stopping, and counts the lines past
 * kMaxQueuedLines as dropped. DeliveryLoop pops one line at a time and calls a copy of the
 * callback with the lock released. The destructor removes the sink, stops the event report, then
 * sets stopping_ and joins the thread.
 */
#include "vexo_native/VexoEngine/VContext/VexoLogManageImp.h"

#include <pthread.h>

#include <utility>

namespace VexoEngine {

VexoLogManageImp::VexoLogManageImp(IRtcContext* context, ReportServices* reports)
    : context_(context), reports_(reports) {
  // The thread starts in the constructor body, after every member is initialised, because
  // DeliveryLoop locks mutex_ and reads queue_ and stopping_ right away.
  delivery_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "vexo_log_cb");
    DeliveryLoop();
  });
}

VexoLogManageImp::~VexoLogManageImp() {
  // The sink is removed first so the logger stops calling Enqueue before the delivery thread is
  // stopped.
  if (registered_) rtc::RemoveLogSink(this);
  if (reports_) reports_->StopEventReport();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  delivery_.join();
}

bool VexoLogManageImp::initialize() {
  registerLogSink();
  startEventReport();
  return true;
}

void VexoLogManageImp::registerLogSink() {
  if (!registered_) {
    rtc::AddLogSink(this);
    registered_ = true;
  }
  rtc::SetLogSeverityThreshold(rtc::LS_INFO);
}

void VexoLogManageImp::startEventReport() {
  IRtcConfigManage* config = context_ ? context_->getConfigManage() : nullptr;
  const int32_t enabled = config ? config->getConfigInt("event_report_enable", 1) : 1;
  if (reports_) {
    if (enabled == 1) reports_->StartEventReport();
    reports_->StartDumpFileManage();
  }
}

void VexoLogManageImp::setEventCallback(const EventCallback& callback) {
  if (reports_) reports_->SetEventCallback(callback);
}

void VexoLogManageImp::setLogCallback(LogCallback callback) {
  LogCallback old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(callback_);
    callback_ = std::move(callback);
  }
  // `old` is destroyed here, outside the lock.
}

void VexoLogManageImp::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                                    const char* tag) {
  Enqueue(message, severity, tag);
}

void VexoLogManageImp::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  Enqueue(message, severity, nullptr);
}

void VexoLogManageImp::OnLogMessage(const std::string& message) {
  Enqueue(message, rtc::LS_INFO, nullptr);
}

uint64_t VexoLogManageImp::droppedLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void VexoLogManageImp::Enqueue(const std::string& message, int32_t severity, const char* tag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines logged while no callback is set are discarded rather than kept for a later callback.
    if (!callback_ || stopping_) return;
    if (queue_.size() >= kMaxQueuedLines) {
      ++dropped_;
      return;
    }
    queue_.push_back(Line{message, severity, tag ? std::string(tag) : std::string()});
  }
  // The notify comes after the lock is released, so the woken thread does not block straight away
  // on mutex_.
  wake_.notify_one();
}

void VexoLogManageImp::DeliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // stopping_ is checked before the queue, so lines still queued at destruction are never
    // delivered.
    if (stopping_) return;
    Line line = std::move(queue_.front());
    queue_.pop_front();
    // A copy: setLogCallback may replace the callback while this one runs.
    LogCallback callback = callback_;
    lock.unlock();
    if (callback) {
      try {
        callback(line.message, line.severity, line.tag);
      } catch (const std::exception& e) {
        // Not logged: the line would come straight back here.
        (void)e;
      }
    }
    // The lock is taken again before the wait's predicate reads stopping_ and queue_.
    lock.lock();
  }
}

}  // namespace VexoEngine
