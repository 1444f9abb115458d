// A thin owner of one C standard-library FILE handle, for dumps and logs.
//
// The wrapper closes its file when destroyed. It can be moved but not copied,
// so exactly one owner ever closes a handle. Every operation on a closed
// wrapper fails softly (false or 0) instead of crashing.
//
//   int error = 0;
//   vrtc::FileWrapper out = vrtc::FileWrapper::OpenWriteOnly("/tmp/x.pcm", &error);
//   if (!out.is_open()) { RTC_LOG(LS_ERROR) << "open failed: " << error; }
//   out.Write(samples, sizeof(samples));
//   out.Close();
#ifndef RTC_BASE_SYSTEM_FILE_WRAPPER_H_
#define RTC_BASE_SYSTEM_FILE_WRAPPER_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class FileWrapper final {
 public:
  // Opens with mode "rb". The result is closed when opening failed.
  static FileWrapper OpenReadOnly(const char* file_name_utf8);
  // The path must hold no NUL character (fatal check).
  static FileWrapper OpenReadOnly(const std::string& file_name_utf8);

  // Opens with mode "wb", truncating an existing file. When opening fails and
  // `error` is given, it receives the system error number.
  static FileWrapper OpenWriteOnly(const char* file_name_utf8,
                                   int* error = nullptr);
  // The path must hold no NUL character (fatal check).
  static FileWrapper OpenWriteOnly(const std::string& file_name_utf8,
                                   int* error = nullptr);

  FileWrapper() = default;
  // Takes ownership of `file`, which may be null.
  explicit FileWrapper(FILE* file) : file_(file) {}
  ~FileWrapper() { Close(); }

  FileWrapper(const FileWrapper&) = delete;
  FileWrapper& operator=(const FileWrapper&) = delete;

  FileWrapper(FileWrapper&& other) noexcept;
  // Closes this wrapper's own file before taking over the other's.
  FileWrapper& operator=(FileWrapper&& other) noexcept;

  bool is_open() const { return file_ != nullptr; }

  // True when no file is open; otherwise closes, forgets the handle and
  // reports whether closing succeeded.
  bool Close();

  // Gives the handle up without closing it; the wrapper is closed afterwards.
  FILE* Release();

  // False without a file; otherwise whether fflush succeeded.
  bool Flush();

  // Seeks from the current position / from the start. False without a file.
  bool SeekRelative(int64_t offset);
  bool SeekTo(int64_t position);
  bool Rewind() { return SeekTo(0); }

  // Bytes read; 0 without a file.
  size_t Read(void* buf, size_t length);
  // False without a file; otherwise whether the end of the file was reached.
  bool ReadEof() const;

  // True only when a file is open and every byte was written.
  bool Write(const void* data, size_t length);

 private:
  FILE* file_ = nullptr;
};

}  // namespace vrtc

#endif  // RTC_BASE_SYSTEM_FILE_WRAPPER_H_
