/*
 * Wraps the real POSIX event-store file system so that each operation first asks the test's hook
 * whether to go ahead, runs the real call, and for most operations asks again with after set to
 * true. Open hands back a FaultFile that keeps a pointer to its owner, so later reads, writes,
 * flushes, syncs, seeks, truncates and closes on that file go through the same Ask and whatever
 * hook is current. Ask copies the hook under the mutex and calls it without holding the lock. A
 * hook can therefore be replaced from another thread while calls run.
 */
#include "vexo_native/vexo/client/report/test/fault_file_system.h"

#include <errno.h>

namespace report_test {
namespace {

using vexo::client::report::EventStoreFile;

// A FaultFile must not outlive the FaultFileSystem that opened it, since owner_ is a raw pointer
// used on every call.
class FaultFile : public EventStoreFile {
 public:
  FaultFile(FaultFileSystem* owner, std::string path, std::unique_ptr<EventStoreFile> real)
      : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}

  int64_t Read(char* data, size_t size) override {
    // Any answer but kProceed, kShortWrite included, fails the read with -1 without touching the
    // real file; errno is left unchanged.
    if (owner_->Ask(FaultOp::kRead, path_, false) != FaultAction::kProceed) return -1;
    const int64_t n = real_->Read(data, size);
    owner_->Ask(FaultOp::kRead, path_, true);
    return n;
  }
  size_t Write(const char* data, size_t size) override {
    const FaultAction action = owner_->Ask(FaultOp::kWrite, path_, false);
    // A failed write stores nothing and reports 0 bytes with ENOSPC set, the way a full disk
    // would.
    if (action == FaultAction::kFail) {
      errno = ENOSPC;
      return 0;
    }
    // kShortWrite passes only half the bytes on, rounded down. A 9-byte write hands 4 bytes to the
    // real file and returns whatever that write reports, so the caller sees a short count.
    const size_t want = action == FaultAction::kShortWrite ? size / 2 : size;
    const size_t n = real_->Write(data, want);
    owner_->Ask(FaultOp::kWrite, path_, true);
    return n;
  }
  bool Flush() override { return Simple(FaultOp::kFlush, [&] { return real_->Flush(); }); }
  bool Sync() override { return Simple(FaultOp::kSync, [&] { return real_->Sync(); }); }
  bool Seek(int64_t offset) override {
    return Simple(FaultOp::kSeek, [&] { return real_->Seek(offset); });
  }
  int64_t SeekToEnd() override {
    // SeekToEnd shares kSeek with Seek, but the hook gets no after call for it.
    if (owner_->Ask(FaultOp::kSeek, path_, false) != FaultAction::kProceed) return -1;
    return real_->SeekToEnd();
  }
  bool Truncate(int64_t size) override {
    return Simple(FaultOp::kTruncate, [&] { return real_->Truncate(size); });
  }
  bool Close() override {
    // A refused close still closes the real file, then reports failure; there is no after call
    // either way.
    if (owner_->Ask(FaultOp::kClose, path_, false) != FaultAction::kProceed) {
      real_->Close();
      return false;
    }
    return real_->Close();
  }

 private:
  // Shared path for calls that return bool: a refusal sets ENOSPC and returns false without
  // running the real call. Otherwise the real call runs and the hook hears about it afterwards.
  template <typename Call>
  bool Simple(FaultOp op, Call call) {
    if (owner_->Ask(op, path_, false) != FaultAction::kProceed) {
      errno = ENOSPC;
      return false;
    }
    const bool ok = call();
    owner_->Ask(op, path_, true);
    return ok;
  }

  FaultFileSystem* const owner_;
  const std::string path_;
  std::unique_ptr<EventStoreFile> real_;
};

}  // namespace

FaultFileSystem::FaultFileSystem()
    : real_(vexo::client::report::CreatePosixEventStoreFileSystem()) {}

void FaultFileSystem::SetHook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

FaultAction FaultFileSystem::Ask(FaultOp op, const std::string& path, bool after) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = hook_;
  }
  return hook ? hook(op, path, after) : FaultAction::kProceed;
}

std::unique_ptr<EventStoreFile> FaultFileSystem::Open(const std::string& path, const char* mode,
                                                      int* error) {
  // A refused open reports EIO through error and returns nullptr. Allowed opens get the after call
  // even when the real open fails.
  if (Ask(FaultOp::kOpen, path, false) != FaultAction::kProceed) {
    *error = EIO;
    return nullptr;
  }
  std::unique_ptr<EventStoreFile> file = real_->Open(path, mode, error);
  Ask(FaultOp::kOpen, path, true);
  // A failed real open is returned as nullptr, with the real file system's error left in *error.
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(this, path, std::move(file));
}

bool FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  // The hook sees only the source path of a rename, never the target.
  if (Ask(FaultOp::kRename, from, false) != FaultAction::kProceed) return false;
  const bool ok = real_->Rename(from, to);
  Ask(FaultOp::kRename, from, true);
  return ok;
}

int FaultFileSystem::MakeDirectory(const std::string& path, int mode) {
  // MakeDirectory returns an error code, so a refusal returns EIO instead of false; there is no
  // after call.
  if (Ask(FaultOp::kMakeDirectory, path, false) != FaultAction::kProceed) return EIO;
  return real_->MakeDirectory(path, mode);
}

// IsDirectory never consults the hook, so a test cannot make it fail.
bool FaultFileSystem::IsDirectory(const std::string& path) { return real_->IsDirectory(path); }

bool FaultFileSystem::SyncDirectory(const std::string& path) {
  if (Ask(FaultOp::kSyncDirectory, path, false) != FaultAction::kProceed) return false;
  return real_->SyncDirectory(path);
}

}  // namespace report_test
