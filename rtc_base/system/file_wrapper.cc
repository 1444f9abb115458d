/*
 * Implements FileWrapper over C stdio. The static openers map read-only to "rb" and write-only to
 * "wb" through one helper, and the std::string overloads first reject paths with embedded NULs.
 * Each method that reaches stdio checks file_ for null first. Moves hand the handle over and null
 * the source, so a handle is closed once.
 */
#include "rtc_base/system/file_wrapper.h"

#include <errno.h>
#include <string.h>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

FILE* FileOpen(const char* file_name_utf8, bool read_only, int* error) {
  FILE* file = fopen(file_name_utf8, read_only ? "rb" : "wb");
  // errno is read at once, before another call can change it; a null `error` means the caller does
  // not want it.
  if (!file && error) {
    *error = errno;
  }
  return file;
}

// A std::string may carry an embedded NUL, which would silently open a
// different (shorter) path than the caller meant.
const char* CheckedCStr(const std::string& s) {
  const char* p = s.c_str();
  RTC_CHECK_EQ(strlen(p), s.size())
      << "Invalid filename, containing NUL character";
  return p;
}

}  // namespace

FileWrapper FileWrapper::OpenReadOnly(const char* file_name_utf8) {
  return FileWrapper(FileOpen(file_name_utf8, /*read_only=*/true, nullptr));
}

FileWrapper FileWrapper::OpenReadOnly(const std::string& file_name_utf8) {
  return OpenReadOnly(CheckedCStr(file_name_utf8));
}

FileWrapper FileWrapper::OpenWriteOnly(const char* file_name_utf8,
                                       int* error) {
  return FileWrapper(FileOpen(file_name_utf8, /*read_only=*/false, error));
}

FileWrapper FileWrapper::OpenWriteOnly(const std::string& file_name_utf8,
                                       int* error) {
  return OpenWriteOnly(CheckedCStr(file_name_utf8), error);
}

FileWrapper::FileWrapper(FileWrapper&& other) noexcept : file_(other.file_) {
  other.file_ = nullptr;
}

FileWrapper& FileWrapper::operator=(FileWrapper&& other) noexcept {
  if (this != &other) {
    // Closing first keeps the old handle from leaking; the self-move check stops it closing the
    // handle it is about to keep.
    Close();
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

bool FileWrapper::Close() {
  if (file_ == nullptr) {
    return true;
  }
  bool success = fclose(file_) == 0;
  // The handle is forgotten even when fclose fails, since the C standard disassociates the stream
  // either way.
  file_ = nullptr;
  return success;
}

FILE* FileWrapper::Release() {
  FILE* file = file_;
  file_ = nullptr;
  return file;
}

bool FileWrapper::Flush() {
  return file_ != nullptr && fflush(file_) == 0;
}

bool FileWrapper::SeekRelative(int64_t offset) {
  return file_ != nullptr && fseeko(file_, offset, SEEK_CUR) == 0;
}

bool FileWrapper::SeekTo(int64_t position) {
  return file_ != nullptr && fseeko(file_, position, SEEK_SET) == 0;
}

size_t FileWrapper::Read(void* buf, size_t length) {
  if (file_ == nullptr) {
    return 0;
  }
  // An element size of 1 makes fread's count a byte count, so a short read at end of file returns
  // the bytes actually read.
  return fread(buf, 1, length, file_);
}

bool FileWrapper::ReadEof() const {
  return file_ != nullptr && feof(file_) != 0;
}

bool FileWrapper::Write(const void* data, size_t length) {
  // An element size of 1 makes the count comparable with `length`, so a short write returns false.
  return file_ != nullptr && fwrite(data, 1, length, file_) == length;
}

}  // namespace vrtc
