// Where an event log writes its encoded records.
//
//   std::unique_ptr<vrtc::RtcEventLogOutput> out =
//       std::make_unique<vrtc::RtcEventLogOutputFile>(path);
//   if (out->IsActive()) out->Write(encoded_block);
#ifndef API_RTC_EVENT_LOG_OUTPUT_H_
#define API_RTC_EVENT_LOG_OUTPUT_H_

#include <string>

namespace vrtc {

class RtcEventLogOutput {
 public:
  virtual ~RtcEventLogOutput() = default;

  // False once the output has stopped for good.
  virtual bool IsActive() const = 0;
  // Writes the whole block or nothing; false when it was not written.
  virtual bool Write(const std::string& output) = 0;
  virtual void Flush() {}
};

}  // namespace vrtc

#endif  // API_RTC_EVENT_LOG_OUTPUT_H_
