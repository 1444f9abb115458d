// libFuzzer entry point for reading the event queue's files back, as happens
// after a crash: the input becomes "events.log" and "ack.meta", the store
// opens and restores them, reads and acknowledges every batch and appends a
// record (which compacts). Its positions must stay inside the file. Built in
// the fuzzing configuration (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/vexo_native/vexo/client/report/event_store_files_fuzzer -max_total_time=60 corpus/
//
// Input: byte 0 (bit 0 set: a valid header goes in front of the log part),
// byte 1 = length of the "ack.meta" part, then "ack.meta", then "events.log".
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <deque>
#include <memory>
#include <string>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/report/internal/durable_event_store.h"

namespace {

using vexo::client::report::DurableEventStore;
using vexo::client::report::EventStoreListener;

class Checks : public EventStoreListener {
 public:
  void OnRecovered(uint64_t events, uint64_t bytes) override {
    if (events > 0 && bytes == 0) __builtin_trap();
  }
  void OnAcknowledged(uint64_t, uint64_t) override {}
  void OnAppended(uint64_t, uint64_t) override {}
  void OnDropped(uint64_t) override {}
};

// The real files without fsync, which would dominate each run's time.
class NoSyncFile : public vexo::client::report::EventStoreFile {
 public:
  explicit NoSyncFile(std::unique_ptr<EventStoreFile> real) : real_(std::move(real)) {}
  int64_t Read(char* data, size_t size) override { return real_->Read(data, size); }
  size_t Write(const char* data, size_t size) override { return real_->Write(data, size); }
  bool Flush() override { return real_->Flush(); }
  bool Sync() override { return true; }
  bool Seek(int64_t offset) override { return real_->Seek(offset); }
  int64_t SeekToEnd() override { return real_->SeekToEnd(); }
  bool Truncate(int64_t size) override { return real_->Truncate(size); }
  bool Close() override { return real_->Close(); }

 private:
  std::unique_ptr<EventStoreFile> real_;
};

class NoSyncFileSystem : public vexo::client::report::EventStoreFileSystem {
 public:
  std::unique_ptr<vexo::client::report::EventStoreFile> Open(const std::string& path,
                                                             const char* mode,
                                                             int* error) override {
    auto file = real_->Open(path, mode, error);
    if (!file) return nullptr;
    return std::make_unique<NoSyncFile>(std::move(file));
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return real_->Rename(from, to);
  }
  int MakeDirectory(const std::string& path, int mode) override {
    return real_->MakeDirectory(path, mode);
  }
  bool IsDirectory(const std::string& path) override { return real_->IsDirectory(path); }
  bool SyncDirectory(const std::string&) override { return true; }

 private:
  std::unique_ptr<vexo::client::report::EventStoreFileSystem> real_ =
      vexo::client::report::CreatePosixEventStoreFileSystem();
};

void WriteFile(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

void CheckPositions(const DurableEventStore& store) {
  if (!(store.data_start() <= store.ack_offset() && store.ack_offset() <= store.file_end() &&
        store.file_end() <= vexo::client::report::kEventStoreMaxFileBytes)) {
    __builtin_trap();
  }
}

std::string* g_dir = nullptr;  // left behind; one per fuzzing run

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const char* root = getenv("TMPDIR");
  std::string pattern = std::string(root != nullptr && *root ? root : "/tmp") + "/event_store_fuzz_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  g_dir = new std::string(pattern);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool header = data[0] & 1;
  const size_t ack_length = std::min<size_t>(data[1], size - 2);
  const std::string ack(reinterpret_cast<const char*>(data) + 2, ack_length);
  std::string log(reinterpret_cast<const char*>(data) + 2 + ack_length, size - 2 - ack_length);
  if (header) log = "VEXO_EVENTS_V2 f\n" + log;

  const std::string dir = *g_dir + "/q";
  for (const char* name : {"events.log", "ack.meta", "events.log.bad", "events.log.tmp",
                           "ack.meta.tmp"}) {
    unlink((dir + "/" + name).c_str());
  }
  mkdir(dir.c_str(), 0700);
  WriteFile(dir + "/events.log", log);
  WriteFile(dir + "/ack.meta", ack);

  static NoSyncFileSystem* const files = new NoSyncFileSystem();
  Checks checks;
  int ids = 0;
  DurableEventStore store(files, dir, [&ids] { return "n" + std::to_string(++ids); },
                          &checks);
  if (!store.OpenAndRestore()) return 0;
  CheckPositions(store);
  std::string body;
  uint64_t count = 0;
  int64_t end = 0;
  for (int batches = 0; batches < 64 && store.ack_offset() < store.file_end(); ++batches) {
    if (!store.ReadBatch(&body, &count, &end)) __builtin_trap();  // restored lines must read
    if (count == 0 || end <= store.ack_offset() || end > store.file_end()) __builtin_trap();
    store.MarkInFlight(count, end);
    store.TakeInFlight(true);
    store.SaveAck();
    CheckPositions(store);
  }
  std::deque<std::string> batch = {"perfStat,,,,,,,,,,,,,,,,,x\n"};
  store.Append(&batch);
  CheckPositions(store);
  store.Close();
  return 0;
}
