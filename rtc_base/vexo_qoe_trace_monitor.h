// A periodic trace line for one part of the media stack, written while the
// configuration switch "enable_debug_qoe_trace" is on.
//
// The owner supplies the text; the trace asks for it on the owner's message
// queue at a fixed interval per kind (network 1 s, media 3 s, codec, capture
// and render 5 s, anything else 10 s) and logs "[<kind>] Trace: <text>":
//
//   rtc::QoETrace trace(rtc::QoETrace::kNetWork,
//                       [this] { return StatsText(); }, network_thread);
//   // every second on network_thread: "[NetWork] Trace: rtt=40 loss=0"
//
// The trace stops when it is destroyed (its pending message is removed), so
// the owner destroys it on the queue's thread or while the queue is idle.
#ifndef RTC_BASE_VEXO_QOE_TRACE_MONITOR_H_
#define RTC_BASE_VEXO_QOE_TRACE_MONITOR_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "rtc_base/message_handler.h"

namespace rtc {

class MessageQueue;

class QoETrace : public MessageHandler {
 public:
  enum Kind : int32_t {
    kNetWork = 0,
    kMedia = 1,
    kCodec = 2,
    kCapture = 3,
    kRender = 4,
  };

  // "NetWork", "Media", "Codec", "Capture", "Render"; "Unknow" for others.
  static const char* KindName(int32_t kind);
  // 1000, 3000, 5000, 5000, 5000; 10000 for others.
  static uint32_t KindIntervalMs(int32_t kind);

  // Enabled from "enable_debug_qoe_trace" of the global configuration.
  QoETrace(int32_t kind, std::function<std::string()> text, MessageQueue* queue);
  // With the switch given, for owners that have read it already and tests.
  QoETrace(int32_t kind, std::function<std::string()> text, MessageQueue* queue, bool enabled);
  ~QoETrace() override;
  QoETrace(const QoETrace&) = delete;
  QoETrace& operator=(const QoETrace&) = delete;

  void OnMessage(Message* msg) override;

  // Whether the trace runs: enabled and given a queue.
  bool running() const { return enabled_ && queue_ != nullptr; }
  uint32_t interval_ms() const { return interval_ms_; }

 private:
  int32_t kind_ = 0;
  uint32_t interval_ms_ = 10000;
  MessageQueue* queue_ = nullptr;
  bool enabled_ = false;
  std::function<std::string()> text_;
};

}  // namespace rtc

#endif  // RTC_BASE_VEXO_QOE_TRACE_MONITOR_H_
