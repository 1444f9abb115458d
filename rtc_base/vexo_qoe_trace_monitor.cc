/*
 * Runs QoETrace as a self-rescheduling delayed message. The constructor posts the first message
 * one interval ahead, and each OnMessage logs the owner's text and posts the next one. A trace is
 * live only if it is enabled and given a queue. Otherwise queue_ stays null, and neither OnMessage
 * nor the destructor touches any queue.
 */
#include "rtc_base/vexo_qoe_trace_monitor.h"

#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {

const char* QoETrace::KindName(int32_t kind) {
  switch (kind) {
    case kNetWork:
      return "NetWork";
    case kMedia:
      return "Media";
    case kCodec:
      return "Codec";
    case kCapture:
      return "Capture";
    case kRender:
      return "Render";
    default:
      return "Unknow";
  }
}

uint32_t QoETrace::KindIntervalMs(int32_t kind) {
  switch (kind) {
    case kNetWork:
      return 1000;
    case kMedia:
      return 3000;
    case kCodec:
    case kCapture:
    case kRender:
      return 5000;
    default:
      return 10000;
  }
}

// The global switch is read once here and kept in enabled_.
QoETrace::QoETrace(int32_t kind, std::function<std::string()> text, MessageQueue* queue)
    : QoETrace(kind, std::move(text), queue,
               VexoGlobalConfig::GetInstance()->EnableDebugQoeTrace) {}

QoETrace::QoETrace(int32_t kind, std::function<std::string()> text, MessageQueue* queue,
                   bool enabled)
    : enabled_(enabled) {
  // Returning early leaves kind_ at 0 and interval_ms_ at its default, so interval_ms() on an
  // inactive trace reports 10000.
  if (queue == nullptr || !enabled_) return;
  kind_ = kind;
  interval_ms_ = KindIntervalMs(kind);
  text_ = std::move(text);
  queue_ = queue;
  queue_->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("QoETrace"), static_cast<int>(interval_ms_),
                      this);
}

QoETrace::~QoETrace() {
  // Removes the pending message so the queue does not dispatch to this destroyed handler.
  if (enabled_ && queue_ != nullptr) queue_->Clear(this);
}

void QoETrace::OnMessage(Message* /*msg*/) {
  if (!enabled_ || queue_ == nullptr) return;
  if (RTC_LOG_IS_ON(LS_INFO)) {
    // The text callback runs only when an info line would be written. An empty callback logs an
    // empty text.
    const std::string text = text_ ? text_() : std::string();
    RTC_LOG(LS_INFO) << "[" << KindName(kind_) << "] Trace: " << text;
  }
  // The message is re-posted on every dispatch, whether or not a line was logged, so the next one
  // comes one interval after this dispatch.
  queue_->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("OnMessage"), static_cast<int>(interval_ms_),
                      this);
}

}  // namespace rtc
