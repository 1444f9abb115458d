/*
 * Tests the durable event store through a file system whose hook can fail or shorten chosen
 * operations before or after they run, then check exact file bytes, listener totals and log lines.
 * Every store in one test draws ids "id-1", "id-2", … from a shared counter, so the id in a header
 * shows how many files have been started. Records are 64 bytes by default and the header
 * "VEXO_EVENTS_V2 id-1\n" is 20 bytes, so record k ends at 20 + 64 * (k + 1): 84, 148, 212 and so
 * on.
 */
#include "vexo_native/vexo/client/report/internal/durable_event_store.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "vexo_native/vexo/client/report/test/fault_file_system.h"

namespace vexo {
namespace client {
namespace report {
namespace {

using report_test::FaultAction;
using report_test::FaultFileSystem;
using report_test::FaultOp;

// Returns the whole file as raw bytes; a missing file reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// One record line of exactly `size` bytes (at least 40) with 17 items.
std::string Record(int n, size_t size = 64) {
  // "perfStat," and "id<n>," hold 2 commas and the loop adds 15, giving exactly the 17 a record
  // needs.
  std::string line = "perfStat,id" + std::to_string(n) + ",";
  for (int i = 0; i < 15; ++i) line += ",";
  // The padding makes the line exactly `size` bytes: for n = 1 the prefix is 28 bytes, so 35 'x'
  // plus "\n" make 64.
  line += std::string(size - line.size() - 1, 'x');
  line += "\n";
  return line;
}

// Sums across calls. OnDropped is called once per dropped record, so each call counts one event.
class CountingListener : public EventStoreListener {
 public:
  void OnRecovered(uint64_t events, uint64_t bytes) override {
    recovered_events += events;
    recovered_bytes += bytes;
  }
  void OnAcknowledged(uint64_t events, uint64_t bytes) override {
    acked_events += events;
    acked_bytes += bytes;
  }
  void OnAppended(uint64_t events, uint64_t bytes) override {
    appended_events += events;
    appended_bytes += bytes;
  }
  void OnDropped(uint64_t bytes) override {
    dropped_events += 1;
    dropped_bytes += bytes;
  }
  uint64_t recovered_events = 0, recovered_bytes = 0, acked_events = 0, acked_bytes = 0;
  uint64_t appended_events = 0, appended_bytes = 0, dropped_events = 0, dropped_bytes = 0;
};

class DurableEventStoreTest : public ::testing::Test {
 protected:
  // The queue directory lies below the temp root and does not yet exist, so the first open has to
  // create it; the first test checks its mode.
  DurableEventStoreTest() : dir_(dir_root_.path() + "/event_report_v2") {
    files_ = std::make_shared<FaultFileSystem>();
  }

  // Ids count up across all stores of one test, so a reopened store receives the next id whenever
  // it starts a new file.
  std::unique_ptr<DurableEventStore> MakeStore(CountingListener* listener) {
    return std::make_unique<DurableEventStore>(
        files_.get(), dir_, [this] { return "id-" + std::to_string(++ids_); }, listener);
  }
  std::string log_path() const { return dir_ + "/events.log"; }
  std::string ack_path() const { return dir_ + "/ack.meta"; }

  // Appends `count` records and acknowledges the first `acked` of them.
  void Fill(DurableEventStore* store, int count, int acked, size_t size = 64) {
    std::deque<std::string> batch;
    for (int i = 0; i < count; ++i) batch.push_back(Record(i, size));
    ASSERT_TRUE(store->Append(&batch));
    if (acked > 0) {
      // The acknowledged end assumes equal-sized records that begin at data_start: two
      // acknowledged 64-byte records give 20 + 128 = 148.
      store->MarkInFlight(acked, store->data_start() + static_cast<int64_t>(acked * size));
      store->TakeInFlight(true);
      ASSERT_TRUE(store->SaveAck());
    }
  }

  test::TempDir dir_root_;
  const std::string dir_;
  std::shared_ptr<FaultFileSystem> files_;
  int ids_ = 0;
};

TEST_F(DurableEventStoreTest, FirstStartWritesHeaderOnlyAndAppendsRecordLines) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n");
  EXPECT_FALSE(Exists(ack_path()));
  EXPECT_FALSE(Exists(log_path() + ".tmp"));
  EXPECT_EQ(listener.recovered_events, 0u);
  // 20 = 15 magic bytes + "id-1" + "\n".
  EXPECT_EQ(store->data_start(), 20);
  struct stat info;
  ASSERT_EQ(stat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::deque<std::string> batch = {Record(1), Record(2)};
  ASSERT_TRUE(store->Append(&batch));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n" + Record(1) + Record(2));
  EXPECT_EQ(listener.appended_events, 2u);

  std::string body;
  uint64_t count = 0;
  int64_t end = 0;
  ASSERT_TRUE(store->ReadBatch(&body, &count, &end));
  EXPECT_EQ(body, Record(1) + Record(2));
  EXPECT_EQ(count, 2u);
  // Both records fit in one batch: 20 + 2 * 64 = 148.
  EXPECT_EQ(end, 20 + 128);

  // Acknowledging the first record writes "<id> <offset>\n".
  store->MarkInFlight(1, 20 + 64);
  store->TakeInFlight(true);
  ASSERT_TRUE(store->SaveAck());
  // The acknowledged offset is the end of record 1: 20 + 64 = 84.
  EXPECT_EQ(ReadFile(ack_path()), "id-1 84\n");
  EXPECT_EQ(listener.acked_events, 1u);
  EXPECT_EQ(listener.acked_bytes, 64u);
  ASSERT_TRUE(store->Close());

  // A restart finds exactly the unacknowledged record.
  CountingListener again;
  auto reopened = MakeStore(&again);
  ASSERT_TRUE(reopened->OpenAndRestore());
  EXPECT_EQ(again.recovered_events, 1u);
  EXPECT_EQ(again.recovered_bytes, 64u);
  EXPECT_EQ(reopened->ack_offset(), 84);
  ASSERT_TRUE(reopened->ReadBatch(&body, &count, &end));
  EXPECT_EQ(body, Record(2));
}

TEST_F(DurableEventStoreTest, TornLastLineIsCutWithAWarningNamingTheBytes) {
  {
    CountingListener listener;
    auto store = MakeStore(&listener);
    ASSERT_TRUE(store->OpenAndRestore());
    Fill(store.get(), 3, 0);
  }
  // Appended without "\n", so the open sees a torn 15-byte last line after the three records.
  std::ofstream(log_path(), std::ios::app) << "perfStat,torn,,";
  test::ScopedLogCapture log(rtc::LS_INFO);
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  EXPECT_EQ(log.SeverityOf("[VexoEventReportV2] cache_tail_truncated bytes=15"), rtc::LS_WARNING)
      << log.text();
  // recovered_bytes is 3 * 64 = 192, and file_bytes is 20 + 192 = 212 after the cut.
  EXPECT_TRUE(log.Contains("[VexoEventReportV2] cache_open recovered_events=3 recovered_bytes=192 "
                           "file_bytes=212"));
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n" + Record(0) + Record(1) + Record(2));
  EXPECT_EQ(listener.recovered_events, 3u);
}

// A complete line that is not a record must not shut the store for good: the
// file is cut at it, the loss is counted in a warning, and storing goes on.
TEST_F(DurableEventStoreTest, MalformedLineIsCutAndTheStoreStaysUsable) {
  {
    CountingListener listener;
    auto store = MakeStore(&listener);
    ASSERT_TRUE(store->OpenAndRestore());
    Fill(store.get(), 2, 0);
  }
  // The 19-byte line has 3 commas, too few for a record. The two valid records after it are cut
  // with it: 19 + 64 + 64 = 147 bytes in 3 lines, starting at 20 + 2 * 64 = 148.
  std::ofstream(log_path(), std::ios::app) << "only,three,commas,\n" << Record(7) << Record(8);
  test::ScopedLogCapture log(rtc::LS_INFO);
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  EXPECT_EQ(log.SeverityOf("[VexoEventReportV2] cache_corrupt_truncated offset=148 bytes=147 "
                           "lines=3"),
            rtc::LS_WARNING)
      << log.text();
  EXPECT_EQ(listener.recovered_events, 2u);
  std::deque<std::string> batch = {Record(9)};
  ASSERT_TRUE(store->Append(&batch));
  // The new record lands at offset 148, where the malformed line began.
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n" + Record(0) + Record(1) + Record(9));
}

TEST_F(DurableEventStoreTest, UnusableFileIsMovedAsideAndANewOneStarted) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  std::ofstream(log_path()) << "NOT_A_HEADER\n" << Record(1);
  test::ScopedLogCapture log(rtc::LS_INFO);
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  // file_bytes counts the whole unusable file: 13 bytes of "NOT_A_HEADER\n" plus a 64-byte record
  // = 77.
  EXPECT_TRUE(log.Contains("[VexoEventReportV2] cache_reset reason=bad_header file_bytes=77"))
      << log.text();
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n");
  EXPECT_EQ(ReadFile(log_path() + ".bad"), "NOT_A_HEADER\n" + Record(1));
}

// Acknowledgements that do not belong to this file, or that are not
// well-formed, count for nothing: every record is sent again.
TEST_F(DurableEventStoreTest, ForeignOrMalformedAcknowledgementsAreIgnored) {
  {
    CountingListener listener;
    auto store = MakeStore(&listener);
    ASSERT_TRUE(store->OpenAndRestore());
    Fill(store.get(), 3, 0);  // header 20 bytes, records end at 84, 148, 212
  }
  // Only "<id> <offset>" with this file's id and an offset on a record boundary between 20 and 212
  // counts. Surrounding blanks and a missing or extra newline are accepted; extra tokens, a
  // foreign id, negative or overflowing numbers, mid-record 100, past-end 213 and pre-header 19
  // all fall back to the data start, 20.
  const struct {
    const char* ack;
    int64_t expected_ack_offset;
  } kCases[] = {
      {"id-1 84\n", 84},         {"id-1 84", 84},           {"  id-1\t148\n\n", 148},
      {"id-1 84 x\n", 20},       {"id-2 84\n", 20},         {"id-1 213\n", 20},
      {"id-1 100\n", 20},        {"id-1 -84\n", 20},        {"id-1 84x\n", 20},
      {"id-1\n", 20},            {"", 20},                  {"id-1 19\n", 20},
      {"id-1 99999999999999999999\n", 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ack);
    std::ofstream(ack_path(), std::ios::trunc) << c.ack;
    CountingListener listener;
    auto store = MakeStore(&listener);
    ASSERT_TRUE(store->OpenAndRestore());
    EXPECT_EQ(store->ack_offset(), c.expected_ack_offset);
    EXPECT_EQ(listener.recovered_bytes, static_cast<uint64_t>(212 - c.expected_ack_offset));
    // For example, a saved offset of 84 leaves 212 - 84 = 128 bytes, which is 2 records to
    // recover.
    EXPECT_EQ(listener.recovered_events, static_cast<uint64_t>((212 - c.expected_ack_offset) / 64));
  }
}

// An acknowledgement of this file past its end (its tail was lost) must not
// come to count once new records grow the file to that offset.
TEST_F(DurableEventStoreTest, StaleAcknowledgementPastTheEndIsResetAtOpen) {
  {
    CountingListener listener;
    auto store = MakeStore(&listener);
    ASSERT_TRUE(store->OpenAndRestore());
    Fill(store.get(), 3, 0);  // ends at 212
  }
  // 276 = 212 + 64 is exactly where the next record will end, so if kept, this offset would
  // silently cover that new record.
  std::ofstream(ack_path(), std::ios::trunc) << "id-1 276\n";
  test::ScopedLogCapture log(rtc::LS_INFO);
  {
    CountingListener listener;
    auto store = MakeStore(&listener);
    ASSERT_TRUE(store->OpenAndRestore());
    EXPECT_TRUE(log.Contains("[VexoEventReportV2] cache_ack_reset saved_offset=276 ack_offset=20"));
    // The open saves the reset offset at once, so the stale value cannot come back on a later
    // open.
    EXPECT_EQ(ReadFile(ack_path()), "id-1 20\n");
    std::deque<std::string> batch = {Record(3)};
    ASSERT_TRUE(store->Append(&batch));  // the file now ends at 276
  }
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  // Three old records plus the new one are all unacknowledged.
  EXPECT_EQ(listener.recovered_events, 4u);
}

TEST_F(DurableEventStoreTest, FullyAcknowledgedFileIsCompactedBeforeNewRecords) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  // All three records are acknowledged, with offset 212.
  Fill(store.get(), 3, 3);
  EXPECT_EQ(ReadFile(ack_path()), "id-1 212\n");
  std::deque<std::string> batch = {Record(5), Record(6)};
  ASSERT_TRUE(store->Append(&batch));
  // The Append compacts first: the acknowledged records go away and the new file carries a fresh
  // id, id-2.
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-2\n" + Record(5) + Record(6));
  EXPECT_EQ(ReadFile(ack_path()), "id-2 20\n");
  EXPECT_FALSE(Exists(log_path() + ".tmp"));
  EXPECT_EQ(store->instance_id(), "id-2");
  EXPECT_EQ(store->file_end(), 20 + 128);
}

// Records 0 and 1 are acknowledged (offset 148). Record 2 is in flight, ending at 212.
TEST_F(DurableEventStoreTest, CompactionKeepsUnacknowledgedRecordsAndMovesTheBatchInFlight) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  Fill(store.get(), 4, 2);
  store->MarkInFlight(1, 20 + 3 * 64);  // the third record is being sent
  ASSERT_TRUE(store->Compact());
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-2\n" + Record(2) + Record(3));
  store->TakeInFlight(true);
  ASSERT_TRUE(store->SaveAck());
  // The in-flight end moves with the 128 bytes compaction removed: 212 - 128 = 84, in the new
  // file's terms.
  EXPECT_EQ(ReadFile(ack_path()), "id-2 84\n");  // just after the third record
  std::string body;
  uint64_t count;
  int64_t end;
  ASSERT_TRUE(store->ReadBatch(&body, &count, &end));
  EXPECT_EQ(body, Record(3));
}

TEST_F(DurableEventStoreTest, SizeLimitDropsTheNewestRecordsOfABatch) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  const size_t kSize = 65536;
  // Nothing is acknowledged, so nothing can be compacted away: the file ends at 20 + 56 * 65536.
  Fill(store.get(), 56, 0, kSize);  // 3.5 MiB unacknowledged
  std::deque<std::string> batch;
  for (int i = 100; i < 116; ++i) batch.push_back(Record(i, kSize));  // 1 MiB
  // The 4 MiB limit is 64 * 65536 bytes. With the 20-byte header, 63 records take 4128788 bytes
  // and a 64th would overshoot, so 7 of the 16 new records fit and the newest 9 (107 to 115) are
  // dropped.
  ASSERT_TRUE(store->Append(&batch));
  EXPECT_EQ(listener.dropped_events, 9u);  // 20 + 63 records fit into 4 MiB
  EXPECT_EQ(listener.dropped_bytes, 9 * kSize);
  EXPECT_EQ(store->file_end(), 20 + 63 * static_cast<int64_t>(kSize));
  const std::string file = ReadFile(log_path());
  EXPECT_EQ(file.substr(file.size() - kSize), Record(106, kSize));  // the oldest 7 stayed
}

TEST_F(DurableEventStoreTest, ReadBatchStopsAt200RecordsOrBefore262144Bytes) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  Fill(store.get(), 250, 0);
  std::string body;
  uint64_t count;
  int64_t end;
  ASSERT_TRUE(store->ReadBatch(&body, &count, &end));
  // 200 records of 64 bytes are only 12800 bytes, so the count limit stops this batch first.
  EXPECT_EQ(count, 200u);
  EXPECT_EQ(end, 20 + 200 * 64);

  CountingListener other;
  test::TempDir dir;
  // A second store in its own directory holds big records, so the byte limit applies instead of
  // the count limit.
  DurableEventStore big(files_.get(), dir.path() + "/q", [] { return std::string("b"); }, &other);
  ASSERT_TRUE(big.OpenAndRestore());
  std::deque<std::string> batch;
  for (int i = 0; i < 6; ++i) batch.push_back(Record(i, 60000));
  ASSERT_TRUE(big.Append(&batch));
  ASSERT_TRUE(big.ReadBatch(&body, &count, &end));
  EXPECT_EQ(count, 4u);  // a fifth would make 300,000 bytes
  EXPECT_EQ(body.size(), 240000u);
}

// Disk faults: the failed step reports failure and neither file is left
// half-written; the next steps put the store back on track.
TEST_F(DurableEventStoreTest, FailedWritesAreCutBackBeforeTheNextAppend) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  Fill(store.get(), 1, 0);
  // The hook lets the append's first write to "events.log" through and fails or shortens the
  // second, so part of the batch can already be on disk.
  for (FaultAction action : {FaultAction::kFail, FaultAction::kShortWrite}) {
    int writes = 0;
    files_->SetHook([&](FaultOp op, const std::string& path, bool after) {
      if (op == FaultOp::kWrite && !after && path == log_path() && ++writes == 2) return action;
      return FaultAction::kProceed;
    });
    std::deque<std::string> batch = {Record(2), Record(3), Record(4)};
    EXPECT_FALSE(store->Append(&batch));
    EXPECT_EQ(batch.size(), 3u);  // nothing of the batch counts as stored
    files_->SetHook(nullptr);
    // Reopen cuts the file back to 84, where the failed append began.
    ASSERT_TRUE(store->Reopen());
    EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n" + Record(0));
  }
  // A failing flush leaves bytes in the stream's buffer: they reach the file
  // when it is closed, and the cut-back removes them. When the cut itself
  // fails, it stays due and nothing is appended until it has happened.
  files_->SetHook([&](FaultOp op, const std::string&, bool after) {
    // Failing every flush and every truncate makes both the append and its cut-back fail.
    return (op == FaultOp::kFlush || op == FaultOp::kTruncate) && !after ? FaultAction::kFail
                                                                         : FaultAction::kProceed;
  });
  std::deque<std::string> batch = {Record(5)};
  EXPECT_FALSE(store->Append(&batch));
  EXPECT_TRUE(store->truncate_pending());
  // The cut is still due and still fails, so Reopen reports failure and leaves the bytes written
  // at close in the file.
  EXPECT_FALSE(store->Reopen());
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n" + Record(0) + Record(5));
  files_->SetHook(nullptr);
  ASSERT_TRUE(store->Reopen());
  EXPECT_FALSE(store->truncate_pending());
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n" + Record(0));
  // The failed Append left Record(5) in `batch`, so the same deque is written again once the cut
  // has happened.
  ASSERT_TRUE(store->Append(&batch));
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-1\n" + Record(0) + Record(5));
}

TEST_F(DurableEventStoreTest, FailedRenamesKeepTheOldFiles) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  // Two records, the first acknowledged, so "ack.meta" holds "id-1 84".
  Fill(store.get(), 2, 1);
  const std::string log_before = ReadFile(log_path());
  files_->SetHook([&](FaultOp op, const std::string&, bool after) {
    return op == FaultOp::kRename && !after ? FaultAction::kFail : FaultAction::kProceed;
  });
  // Compaction: "events.log" stays as it was and open.
  EXPECT_FALSE(store->Compact());
  EXPECT_EQ(ReadFile(log_path()), log_before);
  EXPECT_TRUE(store->is_open());
  EXPECT_EQ(store->instance_id(), "id-1");
  // Acknowledgement: "ack.meta" keeps the last saved offset.
  store->MarkInFlight(1, 20 + 128);
  store->TakeInFlight(true);
  // The failed save keeps the acknowledgement pending, so the later SaveAck writes 148 without a
  // new MarkInFlight.
  EXPECT_FALSE(store->SaveAck());
  EXPECT_EQ(ReadFile(ack_path()), "id-1 84\n");
  EXPECT_EQ(store->ack_offset(), 84);
  files_->SetHook(nullptr);
  ASSERT_TRUE(store->SaveAck());
  EXPECT_EQ(ReadFile(ack_path()), "id-1 148\n");
}

TEST_F(DurableEventStoreTest, NoSpaceWhileCompactingLeavesEverythingInPlace) {
  CountingListener listener;
  auto store = MakeStore(&listener);
  ASSERT_TRUE(store->OpenAndRestore());
  Fill(store.get(), 3, 3);
  const std::string log_before = ReadFile(log_path());
  files_->SetHook([&](FaultOp op, const std::string& path, bool after) {
    // Only writes to the ".tmp" copy fail, which makes the compaction that runs before the append
    // fail.
    return op == FaultOp::kWrite && !after && path == log_path() + ".tmp" ? FaultAction::kFail
                                                                          : FaultAction::kProceed;
  });
  std::deque<std::string> batch = {Record(9)};
  EXPECT_FALSE(store->Append(&batch));
  EXPECT_EQ(ReadFile(log_path()), log_before);
  // The fully acknowledged old file and its acknowledgement both stay as they were.
  EXPECT_EQ(ReadFile(ack_path()), "id-1 212\n");
  files_->SetHook(nullptr);
  // The retry compacts again with a fresh id and then appends the record, which was still in
  // `batch`.
  ASSERT_TRUE(store->Append(&batch));
  EXPECT_EQ(ReadFile(log_path()), "VEXO_EVENTS_V2 id-3\n" + Record(9));  // id-2 went with the failed try
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
