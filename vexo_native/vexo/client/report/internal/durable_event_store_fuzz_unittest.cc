// Random damage to the store's files (bytes flipped, cut, inserted; foreign
// or shifted acknowledgements): every open either fails cleanly or yields
// positions inside the file from which every batch reads back, and a record
// appended afterwards is found by the next open.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "gtest/gtest.h"
#include "test/temp_dir.h"
#include "vexo_native/vexo/client/report/internal/durable_event_store.h"

namespace vexo {
namespace client {
namespace report {
namespace {

// Keeps only the recovered event count, which the test compares with the records it reads back
// and, after the restart, with the single new record.
class Quiet : public EventStoreListener {
 public:
  void OnRecovered(uint64_t events, uint64_t) override { recovered = events; }
  void OnAcknowledged(uint64_t, uint64_t) override {}
  void OnAppended(uint64_t, uint64_t) override {}
  void OnDropped(uint64_t) override {}
  uint64_t recovered = 0;
};

// Builds a well-formed record: "perfStat," and "e<n>," give 2 commas and the 16 numbers add 16
// more, so each line has 18, above the minimum of 17.
std::string ValidRecord(std::mt19937* random, int n) {
  std::string line = "perfStat,e" + std::to_string(n) + ",";
  for (int i = 0; i < 16; ++i) line += std::to_string((*random)() % 1000) + ",";
  return line + "\n";
}

TEST(DurableEventStoreFuzz, DamagedFilesOpenCleanlyOrNotAtAll) {
  // A fresh seed each run covers new damage patterns; the trace prints it on failure so that run
  // can be replayed.
  const unsigned seed = static_cast<unsigned>(std::random_device()());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  test::TempDir dir;
  const std::string q = dir.path() + "/q";
  auto files = CreatePosixEventStoreFileSystem();
  for (int round = 0; round < 300; ++round) {
    // The header is 15 magic bytes, "idx" and "\n", so 19 bytes, which is why 19 is the data start
    // when no record exists.
    std::string log = "VEXO_EVENTS_V2 idx\n";
    std::vector<size_t> ends;
    const int records = static_cast<int>(random() % 12);
    for (int i = 0; i < records; ++i) {
      log += ValidRecord(&random, i);
      ends.push_back(log.size());
    }
    // The acknowledgement names a real record end, or the data start when there are no records,
    // before any damage is applied.
    std::string ack = "idx " + std::to_string(ends.empty() ? 19 : ends[random() % ends.size()]);
    // From zero to three damages, each hitting "ack.meta" one time in four: a byte overwritten,
    // the text cut, one of "\n", ",", " ", "x" inserted, or a byte removed.
    for (int damage = static_cast<int>(random() % 4); damage > 0; --damage) {
      std::string& target = random() % 4 == 0 ? ack : log;
      const size_t at = target.empty() ? 0 : random() % target.size();
      switch (random() % 4) {
        case 0:
          if (!target.empty()) target[at] = static_cast<char>(random());
          break;
        case 1:
          target.resize(at);
          break;
        case 2:
          target.insert(at, 1, "\n, x"[random() % 4]);
          break;
        default:
          if (!target.empty()) target.erase(at, 1);
      }
    }
    mkdir(q.c_str(), 0700);
    // Each round starts without the file that an earlier round may have moved aside.
    unlink((q + "/events.log.bad").c_str());
    std::ofstream(q + "/events.log", std::ios::binary | std::ios::trunc) << log;
    std::ofstream(q + "/ack.meta", std::ios::binary | std::ios::trunc) << ack;

    Quiet listener;
    int ids = 0;
    DurableEventStore store(files.get(), q, [&ids] { return "n" + std::to_string(++ids); },
                            &listener);
    // Refusing to open is an allowed outcome; only a store that opened must have consistent
    // positions.
    if (!store.OpenAndRestore()) continue;
    ASSERT_LE(store.data_start(), store.ack_offset());
    ASSERT_LE(store.ack_offset(), store.file_end());
    std::string body;
    uint64_t count = 0;
    int64_t end = 0;
    uint64_t read = 0;
    // Each batch is acknowledged before the next read, and `end` must grow, so the loop reaches
    // the end of the file and cannot spin.
    for (int64_t at = store.ack_offset(); at < store.file_end(); at = end) {
      ASSERT_TRUE(store.ReadBatch(&body, &count, &end));
      ASSERT_GT(end, at);
      store.MarkInFlight(count, end);
      store.TakeInFlight(true);
      ASSERT_TRUE(store.SaveAck());
      read += count;
    }
    EXPECT_EQ(read, listener.recovered);
    // With everything acknowledged, one new record is appended; the reopened store must recover
    // exactly that one.
    std::deque<std::string> batch = {ValidRecord(&random, 99)};
    ASSERT_TRUE(store.Append(&batch));
    ASSERT_TRUE(store.Close());
    Quiet again;
    DurableEventStore reopened(files.get(), q, [] { return std::string("m"); }, &again);
    ASSERT_TRUE(reopened.OpenAndRestore());
    EXPECT_EQ(again.recovered, 1u);
  }
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
