/*
 * Implements EventStoreFileSystem on POSIX. PosixFile owns one stdio FILE*, maps each
 * EventStoreFile call onto stdio or onto the descriptor beneath it, and closes the stream in its
 * destructor unless Close already did. PosixFileSystem opens files with fopen and reports errno on
 * failure, and wraps rename, mkdir, stat and a directory fsync.
 */
#include "vexo_native/vexo/client/report/event_store_file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace vexo {
namespace client {
namespace report {
namespace {

class PosixFile : public EventStoreFile {
 public:
  explicit PosixFile(FILE* file) : file_(file) {}
  ~PosixFile() override {
    if (file_ != nullptr) fclose(file_);
  }

  // A short fread means either end of file or an error, and ferror tells them apart. The error
  // flag is cleared so that later reads on the same stream are not reported as failed too.
  int64_t Read(char* data, size_t size) override {
    const size_t n = fread(data, 1, size, file_);
    if (n < size && ferror(file_)) {
      clearerr(file_);
      return -1;
    }
    return static_cast<int64_t>(n);
  }
  size_t Write(const char* data, size_t size) override { return fwrite(data, 1, size, file_); }
  bool Flush() override { return fflush(file_) == 0; }
  // fsync works on the descriptor, so bytes still sitting in the stdio buffer are only covered
  // after Flush.
  bool Sync() override { return fsync(fileno(file_)) == 0; }
  bool Seek(int64_t offset) override {
    return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
  }
  int64_t SeekToEnd() override {
    if (fseeko(file_, 0, SEEK_END) != 0) return -1;
    return static_cast<int64_t>(ftello(file_));
  }
  bool Truncate(int64_t size) override {
    // Buffered writes must reach the file before it is cut.
    if (fflush(file_) != 0) return false;
    return ftruncate(fileno(file_), static_cast<off_t>(size)) == 0;
  }
  // file_ is cleared first so the destructor cannot fclose the same stream again. fclose gives up
  // the stream even when it fails.
  bool Close() override {
    FILE* file = file_;
    file_ = nullptr;
    return fclose(file) == 0;
  }

 private:
  FILE* file_;
};

class PosixFileSystem : public EventStoreFileSystem {
 public:
  std::unique_ptr<EventStoreFile> Open(const std::string& path, const char* mode,
                                       int* error) override {
    FILE* file = fopen(path.c_str(), mode);
    if (file == nullptr) {
      *error = errno;
      return nullptr;
    }
    *error = 0;
    return std::make_unique<PosixFile>(file);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0;
  }
  int MakeDirectory(const std::string& path, int mode) override {
    // The errno is returned so callers can tell EEXIST apart from other failures.
    return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  }
  bool IsDirectory(const std::string& path) override {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  bool SyncDirectory(const std::string& path) override {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    // The descriptor is closed even when fsync failed, and the result is true only if both calls
    // succeeded.
    return close(fd) == 0 && ok;
  }
};

}  // namespace

std::unique_ptr<EventStoreFileSystem> CreatePosixEventStoreFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace report
}  // namespace client
}  // namespace vexo
