// An event-log output that writes into a file, optionally up to a byte limit.
// It stops for good (closing the file) when a block would pass the limit or a
// write fails; a block that brings the total exactly to the limit is written.
//
//   vrtc::RtcEventLogOutputFile out(path);          // no limit
//   vrtc::RtcEventLogOutputFile capped(fopen(path, "wb"), /*max_size_bytes=*/100);
//   capped.Write(block_of_60);   // true
//   capped.Write(block_of_41);   // false: closed, IsActive() now false
//
// Used by one thread at a time.
#ifndef API_RTC_EVENT_LOG_OUTPUT_FILE_H_
#define API_RTC_EVENT_LOG_OUTPUT_FILE_H_

#include <stdint.h>
#include <stdio.h>

#include <limits>
#include <string>

#include "api/rtc_event_log_output.h"
#include "rtc_base/system/file_wrapper.h"

namespace vrtc {

class RtcEventLogOutputFile final : public RtcEventLogOutput {
 public:
  static constexpr uint64_t kMaxReasonableFileSize =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

  // Opens `file_name` for writing from its start, without a limit.
  explicit RtcEventLogOutputFile(const std::string& file_name);
  // Takes ownership of `file` (may be null). 0 means no limit.
  RtcEventLogOutputFile(FILE* file, uint64_t max_size_bytes);
  // A limit above kMaxReasonableFileSize is lowered to it (with an error
  // log): a caller's size must not end the process.
  RtcEventLogOutputFile(FileWrapper file, uint64_t max_size_bytes);
  ~RtcEventLogOutputFile() override;

  RtcEventLogOutputFile(const RtcEventLogOutputFile&) = delete;
  RtcEventLogOutputFile& operator=(const RtcEventLogOutputFile&) = delete;

  bool IsActive() const override;
  bool Write(const std::string& output) override;
  void Flush() override {}

  uint64_t written_bytes() const { return written_bytes_; }

 private:
  const uint64_t max_size_bytes_;
  uint64_t written_bytes_ = 0;
  FileWrapper file_;
};

}  // namespace vrtc

#endif  // API_RTC_EVENT_LOG_OUTPUT_FILE_H_
