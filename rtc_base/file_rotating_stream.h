// Log files that rotate over a fixed set of numbered files of bounded size,
// and the readers that collect them back for upload.
//
// A FileRotatingStream writes to "<dir>/<prefix>_0". When that file reaches
// the size limit it is renamed to "_1" (and "_1" to "_2", ...), the oldest
// file is deleted and a fresh "_0" is started, so the newest data is always
// in "_0" and at most `num_files` files exist. Indices are zero-padded to a
// common width ("_00" ... "_11" for 12 files), so names sort by age.
//
//   rtc::FileRotatingStream stream("/data/logs", "app", 1 << 20, 5);
//   if (!stream.Open()) return;
//   stream.WriteAll(line.data(), line.size(), nullptr, nullptr);
//
// The call-session variant keeps the beginning of a call: the first file is
// larger and, once the set is full, is never deleted; later files rotate
// among themselves.
//
//   rtc::CallSessionFileRotatingStreamReader reader("/data/logs");
//   std::vector<uint8_t> all(reader.GetSize());
//   all.resize(reader.ReadAll(all.data(), all.size()));  // oldest first
//
// Opening a stream deletes the earlier files of the same set: files named
// prefix, "_" and digits only. Other files that merely start with the prefix
// are left alone, and the readers do not pick them up either.
//
// Failures are printed to standard error, not logged: these streams are
// written from inside the logger.
#ifndef RTC_BASE_FILE_ROTATING_STREAM_H_
#define RTC_BASE_FILE_ROTATING_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "rtc_base/stream.h"
#include "rtc_base/system/file_wrapper.h"

namespace rtc {

class FileRotatingStream : public StreamInterface {
 public:
  // `dir_path` gets a trailing "/" when it has none. A `max_file_size` or
  // `num_files` of 0 is taken as 1.
  FileRotatingStream(const std::string& dir_path,
                     const std::string& file_prefix,
                     size_t max_file_size,
                     size_t num_files);
  ~FileRotatingStream() override;

  // SS_OPEN while a file is open, else SS_CLOSED.
  StreamState GetState() const override;
  // Always SR_EOS: the stream is write-only.
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  // Writes as much as fits into the current file (possibly less than asked;
  // WriteAll writes the rest) and rotates when the file is full.
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  // Flushes the open file; false when none is open.
  bool Flush() override;
  // Closes the current file.
  void Close() override;

  // Deletes the earlier files of this set, then opens "_0" afresh. Returns
  // whether a file is open.
  bool Open();

  // Flushes every write from now on. Returns whether the flush of data
  // written so far succeeded.
  bool DisableBuffering();

  // The full path of the file with `index` (0 = the one being written).
  std::string GetFilePath(size_t index) const;
  size_t GetNumFiles() const { return file_names_.size(); }

 protected:
  // Called after each rotation, once the fresh "_0" is open.
  virtual void OnRotation() {}

  size_t GetMaxFileSize() const { return max_file_size_; }
  void SetMaxFileSize(size_t size);
  size_t GetRotationIndex() const { return rotation_index_; }
  void SetRotationIndex(size_t index) { rotation_index_ = index; }

 private:
  bool OpenCurrentFile();
  void CloseCurrentFile();
  void RotateFiles();

  const std::string dir_path_;
  const std::string file_prefix_;
  vrtc::FileWrapper file_;
  // Full paths of all files, index 0 first.
  std::vector<std::string> file_names_;
  size_t max_file_size_;
  // Always 0: the file being written is the one with index 0.
  size_t current_file_index_ = 0;
  // The oldest file, deleted at the next rotation.
  size_t rotation_index_;
  size_t current_bytes_written_ = 0;
  bool disable_buffering_ = false;
};

// The log of one call: prefix "vrtc_log", at most `max_total_log_size` bytes
// in all. The first file takes half of the total and is kept for the whole
// call; the rest rotate through smaller files.
class CallSessionFileRotatingStream : public FileRotatingStream {
 public:
  CallSessionFileRotatingStream(const std::string& dir_path,
                                size_t max_total_log_size);
  ~CallSessionFileRotatingStream() override;

 protected:
  void OnRotation() override;

 private:
  static size_t GetRotatingLogSize(size_t max_total_log_size);
  static size_t GetNumRotatingLogFiles(size_t max_total_log_size);

  const size_t max_total_log_size_;
  size_t num_rotations_ = 0;
};

// Reads back a set of rotating files, oldest first.
class FileRotatingStreamReader {
 public:
  FileRotatingStreamReader(const std::string& dir_path,
                           const std::string& file_prefix);
  ~FileRotatingStreamReader();

  // The total size of the files; files that cannot be examined count 0.
  size_t GetSize() const;
  // Reads the files in order into `buffer` until it is full; stops at the
  // first file that cannot be opened. Returns the bytes read.
  size_t ReadAll(void* buffer, size_t size) const;

 private:
  // Oldest (highest index) first.
  std::vector<std::string> file_names_;
};

class CallSessionFileRotatingStreamReader : public FileRotatingStreamReader {
 public:
  explicit CallSessionFileRotatingStreamReader(const std::string& dir_path);
};

}  // namespace rtc

#endif  // RTC_BASE_FILE_ROTATING_STREAM_H_
