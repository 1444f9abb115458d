// Crash safety of the event queue's files: a child process (this test binary
// again, in child mode) reports events while it is killed with SIGKILL, at
// random moments or by its own file layer at an exact step. After every kill
// the files are read as they were left; after the restarts every record that
// had reached "events.log" must have reached the server, and no record that a
// saved "ack.meta" acknowledged may be sent again.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/helpers.h"
#include "test/child_process.h"
#include "test/scoped_env.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/report/test/fault_file_system.h"
#include "vexo_native/vexo/client/report/test/report_test_server.h"
#include "vexo_native/vexo/client/report/vexo-event-report-v2.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace report {
namespace {

// When this variable is set, the disabled child test runs; its value carries the child's five-line
// spec.
constexpr char kChildEnv[] = "NORVANE_EVENT_REPORT_CRASH_CHILD";

// An unopenable file yields "", and TakeSnapshot then finds no header.
std::string ReadCrashQueueFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "seq=<round>-<n>" of a record line, or "".
std::string SeqOf(const std::string& line) {
  const size_t at = line.find("seq=");
  if (at == std::string::npos) return "";
  const size_t end = line.find(',', at);
  return line.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

void SeqsOf(const std::string& body, std::set<std::string>* seqs) {
  std::istringstream lines(body);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string seq = SeqOf(line);
    if (!seq.empty()) seqs->insert(seq);
  }
}

// Uses a direct write() to fd 1 because stdio buffers are not flushed when the process dies by
// SIGKILL, and the parent looks for this text in the child's output.
void Announce(const char* text) {
  const ssize_t ignored = write(1, text, strlen(text));
  (void)ignored;
}

// Child mode: "<directory>\n<host>\n<round>\n<point>\n<count>".
TEST(VexoEventReportV2CrashChild, DISABLED_Run) {
  const char* spec = getenv(kChildEnv);
  if (spec == nullptr) GTEST_SKIP() << "run by the crash test only";
  std::vector<std::string> parts;
  std::istringstream in(spec);
  for (std::string part; std::getline(in, part);) parts.push_back(part);
  // Exactly five lines are expected: directory, host, round, point and count.
  ASSERT_EQ(parts.size(), 5u);
  const std::string directory = parts[0], host = parts[1], round = parts[2], point = parts[3];
  const int count = std::stoi(parts[4]);

  auto files = std::make_shared<report_test::FaultFileSystem>();
  std::atomic<int> seen{0};
  const std::string log = directory + "/events.log";
  // The hook runs before and after each file operation; `after` tells which. Each matching
  // operation is counted, and the count-th one kills the process.
  files->SetHook([&](report_test::FaultOp op, const std::string& path, bool after) {
    using report_test::FaultOp;
    // "rename" kills before any rename. "compact" and "compact_renamed" match writes to, and the
    // rename of, the "events.log.tmp" file. "random" and "drain" match nothing.
    const bool hit = (point == "write" && after && op == FaultOp::kWrite && path == log) ||
                     (point == "flush" && after && op == FaultOp::kFlush && path == log) ||
                     (point == "rename" && !after && op == FaultOp::kRename) ||
                     (point == "compact" && after && op == FaultOp::kWrite &&
                      path == log + ".tmp") ||
                     (point == "compact_renamed" && after && op == FaultOp::kRename &&
                      path == log + ".tmp");
    if (hit && ++seen == count) {
      Announce("CRASH_POINT reached\n");
      raise(SIGKILL);
    }
    return report_test::FaultAction::kProceed;
  });

  VexoEventReportV2::Timings timings;
  // Short delays make the child write, send and retry many times before it is killed.
  timings.persist_delay_ms = 2;
  timings.min_send_spacing_ms = 0;
  timings.retry_delay_ms = 50;
  timings.storage_retry_delay_ms = 50;
  VexoEventReportV2 queue(timings, files);
  VexoEventReportV2::Configuration config;
  config.directory = directory;
  config.host = host;
  config.path = "/report";
  config.sdk_version = "1";
  // Each id starts with "r<round>-", so the "uk" header of a request tells which run sent it.
  config.new_id_callback = [round] { return "r" + round + "-" + rtc::CreateRandomUuid(); };
  config.event_time_callback = [] { return std::string("0"); };
  ASSERT_TRUE(queue.initialize(config));
  Announce("CHILD_RUNNING\n");
  // The 300-byte pad makes the log grow quickly.
  const std::string pad(300, 'p');
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    // The drain run adds no records; it only sends what the earlier runs left in the files.
    if (point != "drain") {
      queue.report("perfStat", 0, "app", "join", 1, "ur", 2, "user",
                   {"seq=" + round + "-" + std::to_string(i), pad});
    }
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Reached only when the child is not killed within the 60 seconds.
  queue.stop();
}

struct Snapshot {
  std::set<std::string> in_file;       // every complete record line
  std::set<std::string> acknowledged;  // before a saved, matching acknowledgement
};

Snapshot TakeSnapshot(const std::string& directory) {
  Snapshot snapshot;
  const std::string log = ReadCrashQueueFile(directory + "/events.log");
  const size_t header_end = log.find('\n');
  if (header_end == std::string::npos) return snapshot;
  // The id in the header line is compared with the id in ack.meta, so an acknowledgement saved for
  // an earlier file acknowledges nothing here.
  const std::string id = log.substr(15, header_end - 15);
  std::string ack_id;
  int64_t ack_offset = -1;
  // ack.meta is read as "<id> <offset>". A missing or unreadable file leaves ack_offset at −1, so
  // no record counts as acknowledged.
  std::istringstream(ReadCrashQueueFile(directory + "/ack.meta")) >> ack_id >> ack_offset;
  size_t start = header_end + 1;
  // Only lines that end in '\n' are counted, so a line cut short by the kill is ignored.
  for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string seq = SeqOf(log.substr(start, nl - start));
    snapshot.in_file.insert(seq);
    // A record is acknowledged only when its whole line, newline included, ends at or before the
    // offset. A line whose newline is at byte 499 needs an offset of at least 500.
    if (ack_id == id && static_cast<int64_t>(nl + 1) <= ack_offset) {
      snapshot.acknowledged.insert(seq);
    }
  }
  return snapshot;
}

TEST(VexoEventReportV2CrashTest, KilledAnywhereNothingStoredIsLostNothingAcknowledgedIsResent) {
  if (!report_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("needs /usr/bin/python3 for the test server");
  report_test::ReportTestServer server;
  ASSERT_TRUE(server.Start()) << server.Output();
  // Some refusals and resets on the way, so batches are retried too.
  server.SetScript({report_test::Accept(), report_test::Answer(500, "{}"),
                    nlohmann::json{{"reset", true}}, report_test::Accept(),
                    report_test::Answer(200, "")},
                   report_test::Accept());
  char exe[4096];
  // The child is this same binary; one byte is kept free for the terminator written below.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(length, 0);
  exe[length] = '\0';
  test::TempDir dir;
  const std::string directory = dir.path() + "/event_report_v2";

  const unsigned seed = static_cast<unsigned>(std::random_device()());
  // The seed appears in every failure message, so the kill points of a failing run are known.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  struct Round {
    std::string point;
    int count;
  };
  const std::vector<Round> rounds = {
      {"random", 0},          {"write", pick(3, 40)},  {"flush", pick(3, 40)},
      {"random", 0},          {"rename", pick(2, 8)},  {"compact", pick(2, 6)},
      {"compact_renamed", pick(2, 4)}, {"random", 0},  {"write", pick(40, 120)},
      {"rename", pick(8, 20)}, {"random", 0},
  };

  std::vector<Snapshot> snapshots;
  std::set<std::string> stored;
  // One more pass than there are rounds: the last one is the drain run.
  for (size_t r = 0; r <= rounds.size(); ++r) {
    const bool drain = r == rounds.size();
    const Round round = drain ? Round{"drain", 0} : rounds[r];
    SCOPED_TRACE("round " + std::to_string(r) + " " + round.point);
    const std::string spec = directory + "\n" + server.host() + "\n" + std::to_string(r) + "\n" +
                             round.point + "\n" + std::to_string(round.count);
    std::unique_ptr<test::ChildProcess> child;
    {
      // The variable is set only while the child is created.
      test::ScopedEnv env(kChildEnv, spec.c_str());
      child = std::make_unique<test::ChildProcess>(
          dir.path() + "/child" + std::to_string(r) + ".log",
          std::vector<std::string>{exe, "--gtest_filter=VexoEventReportV2CrashChild.DISABLED_Run",
                                   "--gtest_also_run_disabled_tests"});
    }
    ASSERT_TRUE(child->started());
    // Also stops waiting when the child has exited, for example when it died before it could
    // announce itself.
    ASSERT_TRUE(test::WaitUntil([&] { return child->Printed("CHILD_RUNNING") || child->Exited(); },
                                test::kLongWaitMs))
        << child->Output();
    if (drain) {
      std::set<std::string> delivered;
      // Passes once every record seen in a snapshot appears in some request body the server
      // received, whatever the server answered to it.
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            delivered.clear();
            for (const nlohmann::json& request : server.Requests()) {
              SeqsOf(request["body"].get<std::string>(), &delivered);
            }
            for (const std::string& seq : stored) {
              if (!delivered.count(seq)) return false;
            }
            return true;
          },
          2 * test::kLongWaitMs))
          << "records stored but never delivered";
      child->Signal(SIGKILL);
      child->Stop();
      break;
    }
    if (round.point == "random") {
      // Random rounds kill the child after 20–400 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(20, 400)));
    } else {
      // In fault rounds the child kills itself at the chosen step; it must have announced it.
      test::WaitUntil([&] { return child->Exited(); }, test::kLongWaitMs);
      EXPECT_TRUE(child->Printed("CRASH_POINT reached")) << child->Output();
    }
    // For random rounds this is the kill.
    child->Signal(SIGKILL);
    child->Stop();
    snapshots.push_back(TakeSnapshot(directory));
    // The records of every snapshot accumulate, and the drain run must deliver all of them.
    stored.insert(snapshots.back().in_file.begin(), snapshots.back().in_file.end());
  }

  // Who sent what: the request key names the round of the sending process.
  std::map<int, std::set<std::string>> sent_by_round;
  for (const nlohmann::json& request : server.Requests()) {
    const std::string uk = request["headers"].value("uk", "");
    ASSERT_EQ(uk[0], 'r') << uk;
    // std::stoi stops at the '-', so "r3-…" counts for round 3.
    SeqsOf(request["body"].get<std::string>(), &sent_by_round[std::stoi(uk.substr(1))]);
  }
  size_t acknowledged = 0;
  for (size_t r = 0; r < snapshots.size(); ++r) {
    acknowledged += snapshots[r].acknowledged.size();
    for (const auto& [sender, seqs] : sent_by_round) {
      // Runs up to and including round r may have sent the record before its acknowledgement was
      // saved. Only later runs must not send it again.
      if (sender <= static_cast<int>(r)) continue;
      for (const std::string& seq : snapshots[r].acknowledged) {
        EXPECT_EQ(seqs.count(seq), 0u)
            << seq << " was acknowledged before kill " << r << " but sent again by run "
            << sender;
      }
    }
  }
  RecordProperty("stored_records", static_cast<int>(stored.size()));
  RecordProperty("acknowledged_records", static_cast<int>(acknowledged));
  // Both checks make sure the run actually stored and acknowledged records, so the checks above
  // were not vacuous.
  EXPECT_GT(stored.size(), 0u);
  EXPECT_GT(acknowledged, 0u);
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
