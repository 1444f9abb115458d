/*
 * Writes event-log blocks into an owned file, adding up the bytes written and closing the file for
 * good once a block would pass the limit or a write fails; IsActive is false after that. The path
 * and FILE* constructors both delegate to the FileWrapper one, which clamps the limit.
 */
#include "api/rtc_event_log_output_file.h"

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {

RtcEventLogOutputFile::RtcEventLogOutputFile(const std::string& file_name)
    : RtcEventLogOutputFile(FileWrapper::OpenWriteOnly(file_name), 0) {}

RtcEventLogOutputFile::RtcEventLogOutputFile(FILE* file, uint64_t max_size_bytes)
    : RtcEventLogOutputFile(FileWrapper(file), max_size_bytes) {}

RtcEventLogOutputFile::RtcEventLogOutputFile(FileWrapper file, uint64_t max_size_bytes)
    : max_size_bytes_(std::min(max_size_bytes, kMaxReasonableFileSize)), file_(std::move(file)) {
  if (max_size_bytes > kMaxReasonableFileSize) {
    RTC_LOG(LS_ERROR) << "Event log size limit " << max_size_bytes << " lowered to " << kMaxReasonableFileSize;
  }
  if (!file_.is_open()) {
    RTC_LOG(LS_ERROR) << "Invalid file. VRTC event log not started.";
  }
}

RtcEventLogOutputFile::~RtcEventLogOutputFile() { file_.Close(); }

bool RtcEventLogOutputFile::IsActive() const { return file_.is_open(); }

bool RtcEventLogOutputFile::Write(const std::string& output) {
  // The sum cannot wrap: both terms stay below 2^63 while the limit applies.
  if (max_size_bytes_ != 0 && written_bytes_ + output.size() > max_size_bytes_) {
    RTC_LOG(LS_VERBOSE) << "Max file size reached.";
    file_.Close();
    return false;
  }
  if (file_.is_open() && file_.Write(output.data(), output.size())) {
    written_bytes_ += output.size();
    return true;
  }
  RTC_LOG(LS_ERROR) << "Write to VrtcEventLog file failed.";
  file_.Close();
  return false;
}

}  // namespace vrtc
