/*
 * Checks RoomClentStats row building on the shared fixtures, feeding each statistics report both
 * as parsed JSON to buildPerfStatLogged and as report objects to buildPerfStat. A Harness wires
 * recording sinks into the collector, and the checks read 1-based columns of the reported rows,
 * the monitor rows, the per-bucket counts and the encode samples. Other tests cover the perfStat
 * row, the log lines and the audio level mapping. Two checks hand data to a Python script through
 * RunPythonScript and are left out or skipped when no interpreter runs it, which shows as exit
 * status -1.
 */
#include "vexo_native/vexo/client/room/room-client-stats.h"

#include <stdlib.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/room/room-client-stats_test_support.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using test_support::EncodeSample;
using test_support::MakeContext;
using test_support::RecordingEventMonitor;
using test_support::RecordingEventReport;
using test_support::ReportedRow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Columns copied straight from the statistics objects: the only ones where
// the two input forms may differ, besides the frame rate (64) and echo delay
// (67). The transport and congestion groups come first.
const std::set<int> kCopiedColumns = {
    9,   10,  11,  12,  13,  89,  90,  91,  92,
    15,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,
    35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,
    53,  54,  55,  56,  61,  106, 107, 108, 109, 110, 111, 117, 118, 119, 120, 121, 122, 123,
    124, 125, 126, 134, 135, 136, 137, 146, 147, 150, 151, 153, 154, 155, 156, 157, 160, 161,
    162, 163, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 193, 194,
    195, 196, 197, 198, 199};

// A collector whose rows, monitor calls and encode samples are recorded.
struct Harness {
  // The dependencies point at this object's members and the encode callback captures this, so a
  // Harness must stay where it was built.
  Harness(std::vector<config_manager::AbTestState> ab = {}) {
    RoomClentStats::Dependencies deps;
    deps.eventReport = &report;
    deps.eventMonitor = &monitor;
    deps.encodeTimeSample = [this](int32_t st, int32_t w, int32_t h, float ms) {
      samples.push_back({st, w, h, ms});
    };
    // The list is captured by value, so every call returns the same states.
    deps.abTestStates = [ab] { return ab; };
    stats = std::make_unique<RoomClentStats>(std::move(deps));
  }
  std::vector<ReportedRow> Rows(const char* level) const { return report.Rows(level); }

  RecordingEventReport report;
  RecordingEventMonitor monitor;
  std::vector<EncodeSample> samples;
  std::unique_ptr<RoomClentStats> stats;
};

// Turns a 1-based column into an index; at() makes a short row fail by exception instead of
// reading past its end.
const std::string& Col(const ReportedRow& row, int column) { return row.values.at(column - 1); }

bool PeerSeven(const std::string& id) { return id == "7"; }

nlohmann::json Json(const rtc::scoped_refptr<vrtc::RTCStatsReport>& report) {
  return nlohmann::json::parse(report->ToJson());
}

// Every value of a JSON number column, read back as the number it stands for.
double Number(const std::string& text) {
  char* end = nullptr;
  double v = strtod(text.c_str(), &end);
  EXPECT_TRUE(end != text.c_str() && *end == '\0') << "not a number: " << text;
  return v;
}

// The JSON text is first checked by an independent parser, then fed in as JSON while the same
// report goes in as objects; base rows may differ only in the columns of kCopiedColumns and in 64
// and 67, and there only in how the number is written.
TEST(RoomClentStatsTest, BothFormsGiveRowsThatDifferOnlyWhereTheFormsDiffer) {
  auto report = test_support::MakeSendReport("enc \"hw\"\\1");
  const std::string json_text = report->ToJson();
  // The statistics JSON is valid for an independent reader.
  // Both reports the tests build are valid for an independent reader.
  test::CommandResult check = test::RunPythonScript(
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "  d = json.loads(line)\n"
      "  print(len(d), [o['encoderImplementation'] for o in d if 'encoderImplementation' in o])\n",
      json_text + "\n" + test_support::MakeRecvReport()->ToJson() + "\n");
  // The script prints each report's object count and its encoderImplementation texts: 8 objects
  // for the send report and 3 for the receive one.
  if (check.exit_status != -1) {
    // Python's list repr shows the backslash doubled.
    EXPECT_EQ(check.output, "8 ['enc \"hw\"\\\\1']\n3 []\n");
  }

  StatsReportContext context = MakeContext();
  Harness json_form, object_form;
  PerfStatCounts json_counts, object_counts;
  json_form.stats->buildPerfStatLogged(context, nlohmann::json::parse(json_text),
                                       kStatsDirectionSend, test_support::SendSsrcs(), PeerSeven,
                                       &json_counts);
  object_form.stats->buildPerfStat(context, report, kStatsDirectionSend,
                                   test_support::SendSsrcs(), PeerSeven, &object_counts);

  // One avsync row and two base rows from each form.
  ASSERT_EQ(json_form.report.rows.size(), 3u);
  ASSERT_EQ(object_form.report.rows.size(), 3u);
  EXPECT_EQ(json_counts.counts, object_counts.counts);
  ASSERT_EQ(json_form.samples.size(), 1u);
  ASSERT_EQ(object_form.samples.size(), 1u);
  for (size_t r = 0; r < 3; ++r) {
    const ReportedRow& a = json_form.report.rows[r];
    const ReportedRow& b = object_form.report.rows[r];
    SCOPED_TRACE(a.level + " row " + std::to_string(r));
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.code, 0);
    EXPECT_THAT(a.head, ElementsAre("app", "0b8f3f2e-session", "1234", "uroom", "56", "user"));
    EXPECT_EQ(a.head, b.head);
    // Avsync rows must match value for value; only base rows get the column rules below.
    if (a.level == "avsync") {
      EXPECT_EQ(a.values, b.values);
      continue;
    }
    ASSERT_EQ(a.values.size(), RoomClentStats::kRowSize);
    ASSERT_EQ(b.values.size(), RoomClentStats::kRowSize);
    for (int c = 1; c <= 199; ++c) {
      const std::string& j = Col(a, c);
      const std::string& o = Col(b, c);
      if (j == o) continue;
      SCOPED_TRACE("column " + std::to_string(c) + ": " + j + " / " + o);
      // These two columns must match only as numbers, such as "15.000000" against "15".
      if (c == 64 || c == 67) {
        EXPECT_EQ(Number(j), Number(o));  // "%f" against integer text
      } else if (kCopiedColumns.count(c) != 0) {
        if (j.empty()) {
          EXPECT_EQ(o, "0");  // a text member the object does not have
        } else {
          // The same number: "%f" or integer text against "%.6g", or a
          // 64-bit count that JSON carried with six significant digits.
          EXPECT_NEAR(Number(j), Number(o), std::fabs(Number(o)) * 1e-5 + 1.0);
        }
      } else {
        // Any other difference fails.
        ADD_FAILURE() << "differs in a column that both forms fill alike";
      }
    }
  }
  // Monitor rows are the reported base rows.
  ASSERT_EQ(json_form.monitor.rows.size(), 2u);
  // The monitor gets only the base rows, here report rows 1 and 2, so report row 0 is the avsync
  // row.
  EXPECT_EQ(json_form.monitor.rows[0], json_form.report.rows[1].values);
  EXPECT_EQ(object_form.monitor.rows[1], object_form.report.rows[2].values);
}

TEST(RoomClentStatsTest, SendRowColumns) {
  // Three AB test states, which columns 79 to 81 show as "10", "01" and "11", two digits per state
  // in the given order.
  Harness h({{true, false}, {false, true}, {true, true}});
  PerfStatCounts counts;
  h.stats->buildPerfStatLogged(MakeContext(), Json(test_support::MakeSendReport("x")),
                               kStatsDirectionSend, test_support::SendSsrcs(), PeerSeven, &counts);
  std::vector<ReportedRow> avsync = h.Rows("avsync");
  ASSERT_EQ(avsync.size(), 1u);
  // The row carries the AV-sync object's peer, SSRCs, timestamp, difference and delays, not those
  // of the send streams.
  EXPECT_THAT(avsync[0].values, ElementsAre("9", "333", "334", "3000", "-40", "10", "20", "1004"));
  std::vector<ReportedRow> base = h.Rows("base");
  ASSERT_EQ(base.size(), 2u);
  struct Expect {
    int column;
    const char* audio;
    const char* video;
  };
  // Context texts and transport values repeat on both rows, per-stream values differ, and a field
  // a stream lacks reads as "0", "0.000000" or "".
  const Expect expects[] = {
      {1, "1234.56.1.1", "1234.56.2.2"}, {2, "cpuU", "cpuU"}, {3, "mem", "mem"},
      {4, "1700000000000", "1700000000000"}, {5, "3", "3"}, {6, "1", "2"}, {7, "2", "2"},
      {8, "", ""}, {9, "654", "654"}, {10, "123456", "123456"}, {11, "800000", "800000"},
      {12, "50", "50"}, {13, "2", "2"}, {14, "outbound-rtp", "outbound-rtp"},
      {15, "audio", "video"}, {16, "111", "222"}, {17, "2000", "2000"},
      {35, "1234570", "0"},  // a 64-bit count, carried by JSON with six digits
      {46, "500", "7000"}, {54, "0.000000", "1.500000"}, {57, "1004", "1004"},
      {58, "0", "640"}, {59, "0", "360"}, {60, "android", "android"},
      {61, "0.012300", "0.000000"}, {62, "121", "0"}, {63, "115", "0"},
      {64, "0.000000", "30.000000"}, {65, "cpuT", "cpuT"}, {66, "batT", "batT"},
      {67, "12.000000", "0.000000"}, {68, "0.250000", "0.000000"}, {70, "", ""},
      {72, "gm", "gm"}, {73, "1", "1"}, {77, "aec", "aec"}, {78, "ansAec", "ansAec"},
      {79, "10", "10"}, {80, "01", "01"}, {81, "11", "11"}, {82, "", ""}, {88, "", ""},
      {89, "0.125000", "0.125000"}, {90, "42.500000", "42.500000"}, {91, "-1", "-1"},
      {92, "500000", "500000"}, {93, "0", "0"}, {94, "0.750000", "0.000000"},
      {95, "2", "2"}, {96, "m2", ""}, {97, "2", "0"}, {107, "4", "9"}, {112, "cpuS", "cpuS"},
      {113, "12", "12"}, {114, "16000", "16000"}, {115, "80000", "80000"}, {116, "0", "40"},
      {127, "cfg9", "cfg9"}, {129, "0.000000", "0.000000"}, {130, "0", "0"},
      {131, "8", "8"}, {132, "gpu", "gpu"}, {133, "-0.250000", "-0.250000"},
      {138, "9", "0"}, {142, "0.000000", "0.000000"}, {149, "", ""}, {150, "", ""},
      {158, "", ""}, {159, "appType", "appType"}, {160, "0", "3"}, {164, "900", "900"},
      {165, "3", "3"}, {166, "700000", "700000"}, {167, "1000", "1000"}, {182, "34", "34"},
      {183, "", ""}, {192, "", ""}, {193, "-5", "0"}, {199, "rs", ""},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ(Col(base[0], e.column), e.audio) << "audio column " << e.column;
    EXPECT_EQ(Col(base[1], e.column), e.video) << "video column " << e.column;
  }
  // Only the video stream gives a sample: stream type 2 from the last part of its id, its 640 by
  // 360 frame size and its encodeElapsed of 9.
  ASSERT_EQ(h.samples.size(), 1u);
  EXPECT_EQ(h.samples[0].stream_type, 2);
  EXPECT_EQ(h.samples[0].width, 640);
  EXPECT_EQ(h.samples[0].height, 360);
  EXPECT_EQ(h.samples[0].encode_ms, 9.0f);
  // The two sent streams add one count, at index 2; the audio stream counts in no bucket, as the
  // picture-bucket case below also shows.
  EXPECT_THAT(counts.counts, ElementsAre(0, 0, 1, 0, 0, 0, 0, 0, 0, 0));
}

// For both input forms and for a known or unknown peer 7, the one received stream gets a row even
// with an empty SSRC map; only column 130 follows the peer lookup.
TEST(RoomClentStatsTest, ReceivedStreamOfAnUnmappedPeer) {
  for (bool known : {true, false}) {
    for (bool json_form : {true, false}) {
      SCOPED_TRACE(std::string(known ? "known" : "unknown") + (json_form ? " json" : " objects"));
      Harness h;
      PerfStatCounts counts;
      auto report = test_support::MakeRecvReport();
      PeerLookup peers = [known](const std::string& id) { return known && id == "7"; };
      if (json_form) {
        h.stats->buildPerfStatLogged(MakeContext(), Json(report), kStatsDirectionRecv, {}, peers,
                                     &counts);
      } else {
        h.stats->buildPerfStat(MakeContext(), report, kStatsDirectionRecv, {}, peers, &counts);
      }
      std::vector<ReportedRow> base = h.Rows("base");
      ASSERT_EQ(base.size(), 1u);
      const ReportedRow& row = base[0];
      EXPECT_EQ(Col(row, 1), "1234.7.1.1.1");
      EXPECT_EQ(Col(row, 6), "1");
      EXPECT_EQ(Col(row, 130), known ? "1" : "0");
      EXPECT_EQ(Col(row, 93), "7");
      // The send side expected nothing, so the receive side's count and
      // loss stand: all packets lost is reported as such.
      EXPECT_EQ(Col(row, 12), "80");
      EXPECT_EQ(Col(row, 13), json_form ? "100" : "100");
      EXPECT_EQ(Col(row, 11), "5");
      // Column 166 stays 0 although the transport's totalSentBitrate is 99.
      EXPECT_EQ(Col(row, 166), "0");
      EXPECT_EQ(Col(row, 58), "320");
      EXPECT_EQ(Col(row, 59), "170");
      EXPECT_EQ(Col(row, 64), json_form ? "15.000000" : "15");
      // From JSON the jitter reads as 0, from the object as 0.0123, as a JSON case below also
      // shows.
      EXPECT_EQ(Col(row, 18), json_form ? "0" : "0.0123");
      EXPECT_EQ(Col(row, 32), "-2");
      EXPECT_EQ(Col(row, 150), "b\"1");
      EXPECT_EQ(Col(row, 129), "15.500000");
      EXPECT_EQ(Col(row, 116), "0");
      // A received stream gives no encode sample, and it counts at index 6.
      EXPECT_TRUE(h.samples.empty());
      EXPECT_THAT(counts.counts, ElementsAre(0, 0, 0, 0, 0, 0, 1, 0, 0, 0));
    }
  }
}

// Statistics as JSON text, one call each: what rows, counts and samples come out.
TEST(RoomClentStatsTest, JsonEdgeCases) {
  // One JSON input per case, always in the send direction with PeerSeven; columns are checked on
  // the first base row only.
  struct Case {
    const char* name;
    const char* json;
    SsrcStreamMap ssrcs;
    size_t base_rows;
    size_t samples;
    std::vector<int32_t> counts;
    std::vector<std::pair<int, const char*>> columns;  // of the first base row
  };
  // Empty, scalar and transport-only inputs give no row, and neither does a sent stream whose SSRC
  // has no mapped id, while an unmapped received stream gets a built id, here with peer -3 shown
  // as 4294967293, its 32-bit unsigned wrap. A three-part id still gives a row and a count at
  // index 2, but an empty stream type and no sample; stream type 3 counts at index 4. The three
  // video sizes fall in three different buckets. Statistics may be an object keyed by name,
  // non-object members are passed over, and timestamp 5.9 shows as 5.
  const Case cases[] = {
      {"empty", "[]", {}, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"scalar", "17", {}, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"transport only", R"([{"type":"transport","id":"T","timestamp":1,"bytesSent":5}])", {}, 0,
       0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"sent stream without id",
       R"([{"type":"outbound-rtp","ssrc":5,"remotePeerId":0,"mediaType":"video",
            "videoFrameWidth":640,"videoFrameHeight":360}])",
       {}, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"three-part stream id",
       R"([{"type":"outbound-rtp","ssrc":5,"mediaType":"video","videoFrameWidth":640,
            "videoFrameHeight":360}])",
       {{5, "1.2.3"}}, 1, 0, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {{1, "1.2.3"}, {6, ""}, {130, "0"}}},
      {"stream type 3 counts apart",
       R"([{"type":"outbound-rtp","ssrc":5,"mediaType":"video","videoFrameWidth":1280,
            "videoFrameHeight":720}])",
       {{5, "1.2.3.3"}}, 1, 1, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {{6, "3"}}},
      {"picture buckets",
       R"([{"type":"outbound-rtp","ssrc":1,"mediaType":"video","videoFrameWidth":1280,"videoFrameHeight":720},
           {"type":"outbound-rtp","ssrc":2,"mediaType":"video","videoFrameWidth":320,"videoFrameHeight":170},
           {"type":"outbound-rtp","ssrc":3,"mediaType":"video","videoFrameWidth":320,"videoFrameHeight":169},
           {"type":"outbound-rtp","ssrc":4,"mediaType":"audio","videoFrameWidth":320,"videoFrameHeight":169}])",
       {{1, "r.p.1.2"}, {2, "r.p.1.2"}, {3, "r.p.1.2"}, {4, "r.p.1.1"}}, 4, 3,
       {1, 1, 0, 1, 0, 0, 0, 0, 0, 0}, {}},
      {"received audio without track or transport",
       R"({"a":{"type":"inbound-rtp","ssrc":9,"mediaType":"audio","trackId":"missing",
               "jitter":0.0123,"timestamp":5.9},"b":[1,2],"c":"text"})",
       {{9, "r.p.x.y"}}, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {{62, "0"}, {63, "0"}, {64, "0.000000"}, {58, "0"}, {59, "0"}, {138, "0"}, {141, "0"},
        {142, "0.000000"}, {145, "0.000000"}, {9, ""}, {13, ""}, {89, ""}, {92, ""},
        {18, "0"}, {17, "5"}, {150, ""}, {164, "0"}, {114, "0"}}},
      {"mistyped values read as defaults",
       R"([{"type":"inbound-rtp","ssrc":"9","remotePeerId":-3,"mediaType":7,"jitter":"x",
            "blockInfo":5,"packetsLost":-1e300,"bytesReceived":18446744073709551615,
            "lossAvg":null}])",
       {}, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {{1, "1234.4294967293.1.1.1"}, {15, ""}, {16, "0"}, {18, "0"}, {150, ""},
        {32, "-9223372036854775808"}, {22, "18446744073709551615"}, {120, "0.000000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    PerfStatCounts counts;
    h.stats->buildPerfStatLogged(MakeContext(), nlohmann::json::parse(c.json), kStatsDirectionSend,
                                 c.ssrcs, PeerSeven, &counts);
    std::vector<ReportedRow> base = h.Rows("base");
    ASSERT_EQ(base.size(), c.base_rows);
    // Every base row has the full length, whatever its input.
    for (const ReportedRow& row : base) EXPECT_EQ(row.values.size(), RoomClentStats::kRowSize);
    EXPECT_EQ(h.samples.size(), c.samples);
    EXPECT_THAT(counts.counts, ElementsAreArray(c.counts));
    for (const auto& col : c.columns) EXPECT_EQ(Col(base[0], col.first), col.second) << col.first;
  }
}

// With null counts nothing is counted, and two identical calls give identical base rows, report
// rows 1 and 4, so the first call leaves nothing that changes the second; samples are still
// recorded on both.
TEST(RoomClentStatsTest, WithoutCountsNothingIsCountedAndNoStateIsKept) {
  Harness h;
  for (int i = 0; i < 2; ++i) {
    h.stats->buildPerfStat(MakeContext(), test_support::MakeSendReport("x"), kStatsDirectionSend,
                           test_support::SendSsrcs(), PeerSeven, nullptr);
  }
  ASSERT_EQ(h.report.rows.size(), 6u);
  EXPECT_EQ(h.report.rows[1].values, h.report.rows[4].values);
  EXPECT_EQ(h.samples.size(), 2u);
}

// The counts 0, 10, ... 90 appear in order as values 13 to 22, after the context fields and before
// spareText2, usedSysMem and workerThreadDispatchTime; value 6, "12", is roomThreadDispatchTime.
TEST(RoomClentStatsTest, PerfStatRow) {
  Harness h;
  PerfStatCounts counts;
  for (int i = 0; i < 10; ++i) counts.counts[i] = i * 10;
  StatsReportContext c = MakeContext();
  c.spareText2 = "s2";
  h.stats->reportPerfStat(c, counts);
  std::vector<ReportedRow> rows = h.Rows("perfStat");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].code, 0);
  EXPECT_THAT(rows[0].values,
              ElementsAre("1004", "cpuS", "cpuU", "8", "mem", "12", "cpuT", "batT", "gpu",
                          "-0.250000", "", "", "0", "10", "20", "30", "40", "50", "60", "70",
                          "80", "90", "s2", "usedMem", "34"));
  EXPECT_EQ(rows[0].values.size(), RoomClentStats::kPerfStatRowSize);
}

TEST(RoomClentStatsTest, ReportStatsLogLines) {
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    Harness h;
    // Even an empty array in the send direction logs the transport line, with zeros.
    h.stats->buildPerfStatLogged(MakeContext(), nlohmann::json::array(), kStatsDirectionSend, {},
                                 PeerSeven, nullptr);
    EXPECT_TRUE(log.Contains("report-stats: transport transport_packets_sent:0 "
                             "transport_discarded_packets_sent:0 uplinkBwe:0 bps padding:0 bps "
                             "totalSent:0 bps"));
  }
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    Harness h;
    // Statistics may carry a token-like text; no row or line repeats it.
    nlohmann::json stats = Json(test_support::MakeSendReport("x"));
    // Adds a token-like text to the first statistics object, which must not appear in any log line
    // or row value.
    stats[0]["accessToken"] = "SECRET-TOKEN";
    h.stats->buildPerfStatLogged(MakeContext(), stats, kStatsDirectionSend,
                                 test_support::SendSsrcs(), PeerSeven, nullptr);
    EXPECT_TRUE(log.Contains("report-stats: transport transport_packets_sent:900 "
                             "transport_discarded_packets_sent:3 uplinkBwe:800000 bps padding:1000 "
                             "bps totalSent:700000 bps"));
    // Each stream line is checked in two pieces around the rtt value, which is left unchecked.
    EXPECT_TRUE(log.Contains("report-stats: [mt]:video [t]:outbound-rtp[eUsage]:40 "
                             "[downbps]:16000 [upbps]:80000 [rtt]:"));
    EXPECT_TRUE(log.Contains(" [br]:0 [fw]:640 [fh]:360 [fps]:30 [ssrc]:222 [stid]:1234.56.2.2 "
                             "[packets_sent]:7000"));
    EXPECT_TRUE(log.Contains("report-stats: [mt]:audio [t]:outbound-rtp [downbps]:16000 "
                             "[upbps]:80000 [rtt]:"));
    EXPECT_TRUE(log.Contains(" [br]:32000 [taL]:121 [msaL]:115 [ssrc]:111 [stid]:1234.56.1.1 [dor]:"));
    EXPECT_FALSE(log.Contains("SECRET-TOKEN"));
    for (const ReportedRow& row : h.report.rows) {
      for (const std::string& v : row.values) EXPECT_EQ(v.find("SECRET"), std::string::npos);
    }
  }
  {
    // The report-object form writes the transport line only; the receive
    // direction writes none.
    test::ScopedLogCapture log(rtc::LS_INFO);
    Harness h;
    h.stats->buildPerfStat(MakeContext(), test_support::MakeSendReport("x"), kStatsDirectionSend,
                           test_support::SendSsrcs(), PeerSeven, nullptr);
    h.stats->buildPerfStat(MakeContext(), test_support::MakeRecvReport(), kStatsDirectionRecv, {},
                           PeerSeven, nullptr);
    EXPECT_EQ(log.Count("report-stats:"), 1u);
  }
}

// Levels map into 0 to 127: 0, negatives, NaN and tiny levels give 0, while 1 and above, up to
// infinity, give 127; halving from 0.5 to 0.25 takes 121 down to 115.
TEST(RoomClentStatsTest, AudioLevelRowValues) {
  struct Case {
    double level;
    int32_t value;
  };
  for (const Case& c : {Case{0.0, 0}, Case{1.0, 127}, Case{0.5, 121}, Case{0.25, 115},
                        Case{std::nan(""), 0}, Case{-1.0, 0}, Case{2.0, 127}, Case{HUGE_VAL, 127},
                        Case{1e-9, 0}}) {
    EXPECT_EQ(RoomClentStats::AudioLevelRowValue(c.level), c.value) << c.level;
  }
}

// The row value against the RFC 6464 definition (level in -dBov, 0 loudest,
// 127 silence) computed independently: halving the level lowers the value by
// 6 +- 1, the value never falls as the level rises, and it stays within one
// of 127 - (-dBov).
TEST(RoomClentStatsTest, AudioLevelFollowsDbovDefinition) {
  std::ostringstream lines;
  // Seventeen digits let the script read back the exact doubles, so a halved level finds its key
  // exactly.
  lines.precision(17);
  for (int i = 0; i <= 4000; ++i) {
    const double level = i / 4000.0;
    lines << level << " " << RoomClentStats::AudioLevelRowValue(level) << "\n";
  }
  // Halving from 1 down to about 1e-7 gives the exact half pairs the script checks, at least 15 of
  // them.
  for (double level = 1.0; level > 1e-7; level /= 2) {
    lines << level << " " << RoomClentStats::AudioLevelRowValue(level) << "\n";
  }
  const char* kScript = R"(
import math, sys
pairs = [tuple(float(x) for x in l.split()) for l in open(sys.argv[1]) if l.strip()]
def dbov(level):  # RFC 6464: -dBov of a full-scale-relative level, 0..127
    if level <= 0:
        return 127
    return min(127, max(0, -20 * math.log10(level * 32767 / 32768)))
values = {}
for level, value in pairs:
    values[level] = value
    assert abs(value - (127 - dbov(level))) <= 1.0, (level, value, dbov(level))
ordered = sorted(values.items())
for (l1, v1), (l2, v2) in zip(ordered, ordered[1:]):
    assert v2 >= v1, (l1, v1, l2, v2)
checked = 0
for level, value in ordered:
    half = level / 2
    if half in values and values[half] > 0 and value < 127:
        assert 5 <= value - values[half] <= 7, (level, value, values[half])
        checked += 1
assert checked >= 15, checked
print('OK')
)";
  test::CommandResult r = test::RunPythonScript(kScript, lines.str());
  // Skipped, not failed, when no interpreter runs the script.
  if (r.exit_status == -1) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not available");
  EXPECT_EQ(r.output, "OK\n");
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
