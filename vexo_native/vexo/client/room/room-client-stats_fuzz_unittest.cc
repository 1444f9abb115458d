// Random statistics JSON never makes the collector throw, and every stream
// row it gives has exactly 199 values. Bounded and seeded, so every run
// checks the same inputs.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vexo_native/vexo/client/room/room-client-stats.h"
#include "vexo_native/vexo/client/room/room-client-stats_test_support.h"

namespace vexo {
namespace client {
namespace room {
namespace {

// Keys the collector reads, so that random objects hit its readers.
const char* const kKeys[] = {
    "type", "id", "timestamp", "ssrc", "remotePeerId", "mediaType", "trackId", "mediaSourceId",
    "videoFrameWidth", "videoFrameHeight", "encodeElapsed", "encodeUsage", "packetsSent",
    "frameWidth", "frameHeight", "framerateRendered", "framesPerSecond", "audioLevel",
    "transportSendExpected", "transportSendLoss", "transportRecvExpected", "transportRecvLoss",
    "transportSendBps", "transportRecvBps", "transportCcLoss", "jitter", "blockInfo",
    "echoDelayMS", "dlnoise_model_ver", "neteqVersion", "lastPacketReceivedToNowMs", "peerId",
    "avSyncDifference", "fec_type", "roundTripTime"};
// Type texts for the type member and for random strings, including an empty one.
const char* const kTypes[] = {"transport", "track", "media-source", "avsync", "outbound-rtp",
                              "inbound-rtp", "codec", ""};
// Id texts, one empty and one dotted like the stream ids in the SSRC map.
const char* const kIds[] = {"T", "A", "B", "", "1.2.3.4"};

// Picks one of 11 kinds per call; depth limits nesting, because at depth 2 the array and object
// cases give 0 and "" instead, so a value holds at most two container levels.
nlohmann::json RandomValue(std::mt19937& rng, int depth) {
  switch (rng() % 11) {
    case 0: return nullptr;
    case 1: return static_cast<bool>(rng() % 2);
    // Signed values spanning -2^31 to 2^31 - 1.
    case 2: return static_cast<int64_t>(rng()) - (1LL << 31);
    // Two 32-bit draws form one unsigned 64-bit value, often above the signed 64-bit range.
    case 3: return static_cast<uint64_t>(rng()) << 32 | rng();
    case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    // Zero or a magnitude from 1e300 to 9e300, finite but far beyond any integer range.
    case 5: return (rng() % 2 ? 1 : -1) * 1e300 * (rng() % 10);
    // Text holding a quote, a backslash and a newline.
    case 6: return std::string("q\"\\\n") + std::to_string(rng() % 100);
    case 7: return kIds[rng() % (sizeof(kIds) / sizeof(kIds[0]))];
    case 8: return kTypes[rng() % (sizeof(kTypes) / sizeof(kTypes[0]))];
    case 9:
      if (depth > 1) return 0;
      return nlohmann::json::array({RandomValue(rng, depth + 1), RandomValue(rng, depth + 1)});
    default:
      if (depth > 1) return "";
      return nlohmann::json::object({{"k", RandomValue(rng, depth + 1)}});
  }
}

// One input in 20 is a lone random value; the rest are an object (1 in 5) keyed "0", "1", ... or
// an array, with 0 to 11 elements. Each element is an object with a type 5 times in 6 and up to 15
// draws from kKeys, where a repeated key overwrites the earlier value, or 1 time in 15 a random
// value instead.
nlohmann::json RandomStats(std::mt19937& rng) {
  if (rng() % 20 == 0) return RandomValue(rng, 0);
  nlohmann::json stats = rng() % 5 == 0 ? nlohmann::json::object() : nlohmann::json::array();
  const int count = rng() % 12;
  for (int i = 0; i < count; ++i) {
    nlohmann::json object = nlohmann::json::object();
    if (rng() % 6 != 0) object["type"] = kTypes[rng() % (sizeof(kTypes) / sizeof(kTypes[0]))];
    const int members = rng() % 16;
    for (int m = 0; m < members; ++m) {
      object[kKeys[rng() % (sizeof(kKeys) / sizeof(kKeys[0]))]] = RandomValue(rng, 0);
    }
    nlohmann::json element = rng() % 15 == 0 ? RandomValue(rng, 0) : object;
    if (stats.is_array()) {
      stats.push_back(element);
    } else {
      stats[std::to_string(i)] = element;
    }
  }
  return stats;
}

// The fixed seed makes the 3000 inputs the same on each run; the direction alternates with i % 2,
// every peer counts as known, and the three mapped ids have four, one and five dotted parts.
TEST(RoomClentStatsFuzzTest, RandomJsonNeverThrowsAndRowsKeepTheirLength) {
  std::mt19937 rng(20261214);
  test_support::RecordingEventReport report;
  test_support::RecordingEventMonitor monitor;
  RoomClentStats::Dependencies deps;
  deps.eventReport = &report;
  deps.eventMonitor = &monitor;
  deps.encodeTimeSample = [](int32_t, int32_t, int32_t, float) {};
  deps.abTestStates = [] { return std::vector<config_manager::AbTestState>(25); };
  RoomClentStats stats(std::move(deps));
  StatsReportContext context = test_support::MakeContext();
  SsrcStreamMap ssrcs = {{1, "1.2.3.4"}, {2, "x"}, {3, "a.b.c.3.e"}};
  size_t rows = 0;
  for (int i = 0; i < 3000; ++i) {
    nlohmann::json input = RandomStats(rng);
    PerfStatCounts counts;
    // Rows are cleared per input so the checks below see only this input's rows, while monitor
    // rows pile up for the final check.
    report.rows.clear();
    ASSERT_NO_THROW(stats.buildPerfStatLogged(context, input, i % 2, ssrcs,
                                              [](const std::string&) { return true; }, &counts))
        << input.dump();
    // Base rows must have the full row length, and any other level, such as avsync, eight values.
    for (const test_support::ReportedRow& row : report.rows) {
      if (row.level == "base") {
        ASSERT_EQ(row.values.size(), RoomClentStats::kRowSize) << input.dump();
        ++rows;
      } else {
        ASSERT_EQ(row.values.size(), 8u) << input.dump();
      }
    }
  }
  EXPECT_GT(rows, 1000u);  // the generator does reach the row builder
  for (const auto& row : monitor.rows) ASSERT_EQ(row.size(), RoomClentStats::kRowSize);
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
