// A file layer for the event store's tests that passes every call to the real
// file system but asks a hook first (and again afterwards), so a test can make
// one call fail (a full disk, a failed rename), write short, or end the
// process at an exact step.
//
//   auto files = std::make_shared<report_test::FaultFileSystem>();
//   files->SetHook([](report_test::FaultOp op, const std::string& path, bool after) {
//     if (op == report_test::FaultOp::kRename && !after) return report_test::FaultAction::kFail;
//     return report_test::FaultAction::kProceed;
//   });
#ifndef VEXO_CLIENT_REPORT_TEST_FAULT_FILE_SYSTEM_H_
#define VEXO_CLIENT_REPORT_TEST_FAULT_FILE_SYSTEM_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vexo_native/vexo/client/report/event_store_file_system.h"

namespace report_test {

enum class FaultOp {
  kOpen,
  kRead,
  kWrite,
  kFlush,
  kSync,
  kSeek,
  kTruncate,
  kClose,
  kRename,
  kMakeDirectory,
  kSyncDirectory
};
enum class FaultAction {
  kProceed,
  kFail,        // the call fails (ENOSPC for writes, flushes and syncs; EIO else)
  kShortWrite,  // a write stores only half of its bytes
};
// Called before a call (`after` false; its answer counts) and after it
// (`after` true; the answer is ignored). `path` is the file's or the
// rename's source path.
using FaultHook =
    std::function<FaultAction(FaultOp op, const std::string& path, bool after)>;

class FaultFileSystem : public vexo::client::report::EventStoreFileSystem {
 public:
  FaultFileSystem();
  void SetHook(FaultHook hook);

  std::unique_ptr<vexo::client::report::EventStoreFile> Open(const std::string& path,
                                                             const char* mode,
                                                             int* error) override;
  bool Rename(const std::string& from, const std::string& to) override;
  int MakeDirectory(const std::string& path, int mode) override;
  bool IsDirectory(const std::string& path) override;
  bool SyncDirectory(const std::string& path) override;

  FaultAction Ask(FaultOp op, const std::string& path, bool after);

 private:
  std::unique_ptr<vexo::client::report::EventStoreFileSystem> real_;
  std::mutex mutex_;
  FaultHook hook_;
};

}  // namespace report_test

#endif  // VEXO_CLIENT_REPORT_TEST_FAULT_FILE_SYSTEM_H_
