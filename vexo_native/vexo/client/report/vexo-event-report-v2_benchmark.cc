// report() cost from eight threads at once (the record build plus the short
// critical section), and the store's append throughput into a real file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "test/temp_dir.h"
#include "vexo_native/vexo/client/report/internal/durable_event_store.h"
#include "vexo_native/vexo/client/report/vexo-event-report-v2.h"

namespace vexo {
namespace client {
namespace report {
namespace {

// Shared by the eight benchmark threads. Thread 0 creates both before its timed loop and deletes
// both after it; the benchmark library starts the timed loops of all threads together.
test::TempDir* g_dir = nullptr;
VexoEventReportV2* g_queue = nullptr;

void BM_ReportFrom8Threads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_dir = new test::TempDir("report_bench");
    g_queue = new VexoEventReportV2();
    VexoEventReportV2::Configuration config;
    // Fresh files in a temporary directory on every run, so no records are left over from an
    // earlier run.
    config.directory = g_dir->path() + "/event_report_v2";
    // Nothing listens there: requests fail at once and are retried a minute later.
    config.host = "http://127.0.0.1:9";
    config.path = "/report";
    config.sdk_version = "3.1.0";
    config.sdk_type = "android";
    config.device_type = "phone";
    config.device_model = "Pixel 7";
    config.os_version = "14";
    config.device_id = "0123456789abcdef";
    auto counter = std::make_shared<std::atomic<uint64_t>>(0);
    // The shared_ptr keeps every copy of the callback on one atomic counter, so concurrent calls
    // get distinct ids such as "id-1" and "id-2".
    config.new_id_callback = [counter] { return "id-" + std::to_string(++*counter); };
    config.event_time_callback = [] { return std::string("1700000000000"); };
    g_queue->initialize(config);
  }
  const std::vector<std::string> fields = {"100028", "offer", "0", "12.5", "ok"};
  // Every 16th call is timed on its own for the latency figures.
  std::vector<int64_t> samples;
  // Each thread keeps one sample per 16 calls, so 65536 samples cover about 1,048,576 calls before
  // the vector must grow inside the timed loop.
  samples.reserve(1 << 16);
  uint64_t n = 0;
  for (auto _ : state) {
    // With n = 0, 16, 32, … the masked value is zero, so only those calls pay for the two clock
    // reads.
    if ((n++ & 15) == 0) {
      const auto start = std::chrono::steady_clock::now();
      g_queue->report("perfStat", 0, "app-1", "9b2c3f0e-join", 1234, "room-1", 42, "user-7",
                      fields);
      samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
    } else {
      g_queue->report("perfStat", 0, "app-1", "9b2c3f0e-join", 1234, "room-1", 42, "user-7",
                      fields);
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (int64_t sample : samples) sum += static_cast<double>(sample);
    // kAvgThreads averages the per-thread figures over the eight threads instead of summing them.
    state.counters["mean_ns"] = benchmark::Counter(sum / samples.size(),
                                                   benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(
        static_cast<double>(samples[samples.size() * 99 / 100]), benchmark::Counter::kAvgThreads);
  }
  if (state.thread_index() == 0) {
    const VexoEventReportV2::Stats stats = g_queue->stats();
    // Read before stop(), so the figures show what report() accepted and dropped during the timed
    // run.
    state.counters["accepted"] = static_cast<double>(stats.accepted);
    state.counters["dropped"] = static_cast<double>(stats.dropped);
    g_queue->stop();
    delete g_queue;
    delete g_dir;
  }
}
BENCHMARK(BM_ReportFrom8Threads)->Threads(8)->UseRealTime();

// The store needs a listener, but this benchmark counts nothing.
class NoCounts : public EventStoreListener {
 public:
  void OnRecovered(uint64_t, uint64_t) override {}
  void OnAcknowledged(uint64_t, uint64_t) override {}
  void OnAppended(uint64_t, uint64_t) override {}
  void OnDropped(uint64_t) override {}
};

// Batches of 100 records of 200 bytes; the whole file is acknowledged when it
// nears its 4 MiB limit, so the next append compacts it.
void BM_StoreAppend(benchmark::State& state) {
  test::TempDir dir("report_bench");
  NoCounts listener;
  auto files = CreatePosixEventStoreFileSystem();
  int ids = 0;
  DurableEventStore store(files.get(), dir.path() + "/q",
                          [&ids] { return "id-" + std::to_string(++ids); }, &listener);
  if (!store.OpenAndRestore()) {
    state.SkipWithError("open failed");
    return;
  }
  std::string record = "perfStat,";
  for (int i = 0; i < 17; ++i) record += "item,";
  // "perfStat," is 9 bytes and the 17 "item," add 85, giving 94. The padding of 200 − 94 − 1 = 105
  // bytes plus the newline makes each record exactly 200 bytes.
  record += std::string(200 - record.size() - 1, 'v') + "\n";
  int64_t bytes = 0;
  for (auto _ : state) {
    std::deque<std::string> batch(100, record);
    if (!store.Append(&batch)) {
      state.SkipWithError("append failed");
      return;
    }
    // 100 records of 200 bytes, so 20,000 bytes per iteration.
    bytes += 100 * 200;
    // At 20,000 bytes per batch, about 158 iterations pass between acknowledgements.
    if (store.file_end() > 3 * 1024 * 1024) {
      // These calls acknowledge bytes 0 to file_end the way an accepted batch would, and the ack
      // is saved.
      store.MarkInFlight(0, store.file_end());
      store.TakeInFlight(true);
      store.SaveAck();
    }
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StoreAppend);

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
