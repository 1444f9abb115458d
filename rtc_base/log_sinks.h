// Log sinks that write the logger's lines into rotating log files.
//
//   auto sink = std::make_unique<rtc::CallSessionFileRotatingLogSink>(
//       "/data/app/logs", 10 * 1024 * 1024);
//   if (sink->Init()) {
//     rtc::AddLogSink(sink.get());
//   }
//   ...
//   rtc::RemoveLogSink(sink.get());
//
// Each line is written as "<tag>: <text>". A sink whose files are not open
// (Init not called, or failed) drops lines and says so on standard error.
#ifndef RTC_BASE_LOG_SINKS_H_
#define RTC_BASE_LOG_SINKS_H_

#include <stddef.h>

#include <memory>
#include <string>

#include "rtc_base/file_rotating_stream.h"
#include "rtc_base/logging.h"

namespace rtc {

// Lines go to a FileRotatingStream of `num_log_files` files of at most
// `max_log_size` bytes each.
class FileRotatingLogSink : public LogSink {
 public:
  FileRotatingLogSink(const std::string& log_dir_path,
                      const std::string& log_prefix,
                      size_t max_log_size,
                      size_t num_log_files);
  ~FileRotatingLogSink() override;

  FileRotatingLogSink(const FileRotatingLogSink&) = delete;
  FileRotatingLogSink& operator=(const FileRotatingLogSink&) = delete;

  // Keeps the (message, severity) form, which ends in the text-only one.
  using LogSink::OnLogMessage;
  // Writes "<tag>: <message>".
  void OnLogMessage(const std::string& message,
                    LoggingSeverity severity,
                    const char* tag) override;
  // Writes the message alone.
  void OnLogMessage(const std::string& message) override;

  // Clears the earlier files of the set and opens the first one. Returns
  // whether it succeeded.
  virtual bool Init();

  // Flushes every line from now on (for crash-prone runs).
  bool DisableBuffering();

 protected:
  // Takes ownership of `stream`.
  explicit FileRotatingLogSink(FileRotatingStream* stream);

 private:
  bool CheckOpen() const;

  std::unique_ptr<FileRotatingStream> stream_;
};

// The sink for one call's log: a CallSessionFileRotatingStream of at most
// `max_total_log_size` bytes in `log_dir_path`.
class CallSessionFileRotatingLogSink : public FileRotatingLogSink {
 public:
  CallSessionFileRotatingLogSink(const std::string& log_dir_path,
                                 size_t max_total_log_size);
  ~CallSessionFileRotatingLogSink() override;
};

}  // namespace rtc

#endif  // RTC_BASE_LOG_SINKS_H_
