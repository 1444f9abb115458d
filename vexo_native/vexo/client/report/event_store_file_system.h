// The file layer under the durable event queue: every file and directory call
// the queue's store makes goes through it, so tests can put faults (a full
// disk, a short write, a failed rename) or a deliberate crash at any step.
//
//   std::unique_ptr<EventStoreFileSystem> files = CreatePosixEventStoreFileSystem();
//   int error = 0;
//   std::unique_ptr<EventStoreFile> f = files->Open(dir + "/events.log", "r+b", &error);
//   if (!f && error == ENOENT) { /* create it */ }
//
// The POSIX implementation is C stdio (fopen, fread, fwrite, fflush, fsync,
// ftruncate) plus rename, mkdir and a directory fsync.
#ifndef VEXO_CLIENT_REPORT_EVENT_STORE_FILE_SYSTEM_H_
#define VEXO_CLIENT_REPORT_EVENT_STORE_FILE_SYSTEM_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

namespace vexo {
namespace client {
namespace report {

// One open file. Positions are byte offsets from the start.
class EventStoreFile {
 public:
  virtual ~EventStoreFile() = default;
  // Reads up to `size` bytes at the current position: the count read (0 at
  // the end of the file), or -1 on a read error.
  virtual int64_t Read(char* data, size_t size) = 0;
  // Writes at the current position (possibly buffered); the count written,
  // short on failure.
  virtual size_t Write(const char* data, size_t size) = 0;
  // Hands buffered writes to the operating system.
  virtual bool Flush() = 0;
  // Makes the written bytes durable on the device (after Flush).
  virtual bool Sync() = 0;
  virtual bool Seek(int64_t offset) = 0;
  // Moves to the end; the file's size, or -1.
  virtual int64_t SeekToEnd() = 0;
  // Cuts (or extends) the file to `size` bytes; the position is unchanged.
  virtual bool Truncate(int64_t size) = 0;
  // Closes the file; false when buffered bytes could not be written.
  virtual bool Close() = 0;
};

class EventStoreFileSystem {
 public:
  virtual ~EventStoreFileSystem() = default;
  // `mode` as for fopen ("r+b", "wb", "rb"). On failure returns null and sets
  // `*error` to the errno value.
  virtual std::unique_ptr<EventStoreFile> Open(const std::string& path, const char* mode,
                                               int* error) = 0;
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // 0, or the errno value of mkdir.
  virtual int MakeDirectory(const std::string& path, int mode) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // Makes renames inside `path` durable (fsync on the directory).
  virtual bool SyncDirectory(const std::string& path) = 0;
};

std::unique_ptr<EventStoreFileSystem> CreatePosixEventStoreFileSystem();

}  // namespace report
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_REPORT_EVENT_STORE_FILE_SYSTEM_H_
