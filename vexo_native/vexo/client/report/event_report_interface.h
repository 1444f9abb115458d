// What the room statistics hand their rows to: the event reporter, which
// queues one event line per row for the report server, and the event monitor,
// which evaluates its rules over the 199 values of every "base" row.
//
//   void Tick(EventReportInterface* report, EventMonitorInterface* monitor) {
//     monitor->evaluate(row);
//     report->report("base", 0, app_id, session_id, room_id, user_room_id,
//                    peer_id, user_id, row);
//   }
//
// Neither call fails toward its caller. The process-wide reporter and monitor
// implement these; tests give recording ones.
#ifndef VEXO_CLIENT_REPORT_EVENT_REPORT_INTERFACE_H_
#define VEXO_CLIENT_REPORT_EVENT_REPORT_INTERFACE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace vexo {
namespace client {
namespace report {

class EventReportInterface {
 public:
  virtual ~EventReportInterface() = default;
  // One event line: the six identity fields, then `values` in order.
  virtual void report(const std::string& level, int32_t code, const std::string& appId,
                      const std::string& sessionId, int32_t roomId, const std::string& userRoomId,
                      int32_t peerId, const std::string& userId,
                      const std::vector<std::string>& values) = 0;
};

class EventMonitorInterface {
 public:
  // The length every evaluated row must have.
  static constexpr size_t kRowSize = 199;

  virtual ~EventMonitorInterface() = default;
  virtual void evaluate(const std::vector<std::string>& values) = 0;
};

}  // namespace report
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_REPORT_EVENT_REPORT_INTERFACE_H_
