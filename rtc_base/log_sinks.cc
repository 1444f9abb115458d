/*
 * Writes log lines into a FileRotatingStream that the sink owns through a unique_ptr. The public
 * constructors build a stream and hand it to the protected one. Init must open the stream before
 * any line is kept; each write first checks that the stream is open, and otherwise drops the line
 * with a notice on standard error. The tagged form writes the tag, ": " and the message as three
 * separate writes and ignores the severity.
 */
#include "rtc_base/log_sinks.h"

#include <stdio.h>
#include <string.h>

namespace rtc {

FileRotatingLogSink::FileRotatingLogSink(const std::string& log_dir_path,
                                         const std::string& log_prefix,
                                         size_t max_log_size,
                                         size_t num_log_files)
    : FileRotatingLogSink(new FileRotatingStream(log_dir_path,
                                                 log_prefix,
                                                 max_log_size,
                                                 num_log_files)) {}

FileRotatingLogSink::FileRotatingLogSink(FileRotatingStream* stream)
    : stream_(stream) {}

FileRotatingLogSink::~FileRotatingLogSink() = default;

bool FileRotatingLogSink::CheckOpen() const {
  if (stream_->GetState() != SS_OPEN) {
    // Not logged: this runs inside the logger.
    fprintf(stderr, "Init() must be called before adding this sink.\n");
    return false;
  }
  return true;
}

void FileRotatingLogSink::OnLogMessage(const std::string& message,
                                       LoggingSeverity severity,
                                       const char* tag) {
  (void)severity;
  if (!CheckOpen()) {
    return;
  }
  // A null tag is written as an empty one, giving ": <message>".
  if (tag == nullptr) {
    tag = "";
  }
  stream_->WriteAll(tag, strlen(tag), nullptr, nullptr);
  stream_->WriteAll(": ", 2, nullptr, nullptr);
  stream_->WriteAll(message.data(), message.size(), nullptr, nullptr);
}

void FileRotatingLogSink::OnLogMessage(const std::string& message) {
  if (!CheckOpen()) {
    return;
  }
  stream_->WriteAll(message.data(), message.size(), nullptr, nullptr);
}

bool FileRotatingLogSink::Init() {
  return stream_->Open();
}

bool FileRotatingLogSink::DisableBuffering() {
  return stream_->DisableBuffering();
}

// Only the stream type differs from the base sink; opening and writing are inherited.
CallSessionFileRotatingLogSink::CallSessionFileRotatingLogSink(
    const std::string& log_dir_path,
    size_t max_total_log_size)
    : FileRotatingLogSink(
          new CallSessionFileRotatingStream(log_dir_path, max_total_log_size)) {
}

CallSessionFileRotatingLogSink::~CallSessionFileRotatingLogSink() = default;

}  // namespace rtc
