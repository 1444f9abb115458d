/*
 * Checks parseStatsFromJSON and view() against hand-written statistics texts. The tests cover
 * which element fills which figure, the unit conversions, and the first-match and
 * fill-only-missing rules. They also cover peer merging and ordering, and that bad input keeps
 * what was read and logs one error line. One test has Python's json module write the text so
 * another writer's formatting is read, and it skips when python3 is absent; another feeds CPU
 * facts through VDeviceInfoImp.
 */
#include "vexo_native/VexoEngine/VEngine/VexoEngineStats.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"
#include "vexo_native/VexoEngine/VContext/VDeviceInfoImp.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"

namespace VexoEngine {
namespace {

// An object without the known arrays leaves all totals at zero, and view() gives null entry
// pointers with zero counts.
TEST(ParseStatsFromJsonTest, EmptyObjectGivesZerosAndNoEntries) {
  ParsedRtcStats parsed = parseStatsFromJSON("{}", nullptr);
  RtcStats stats = parsed.view();
  EXPECT_EQ(stats.upLoss, 0);
  EXPECT_EQ(stats.rtt, 0);
  EXPECT_EQ(stats.sentBytes, 0);
  EXPECT_EQ(stats.localStatsCount, 0);
  EXPECT_EQ(stats.remoteStatsCount, 0);
  EXPECT_EQ(stats.localStats, nullptr);
  EXPECT_EQ(stats.remoteStats, nullptr);
}

// send has no transport element, so recv's is used and recv2's round trip of 99 is never read; no
// member feeds gatewayRtt, so it stays 0.
TEST(ParseStatsFromJsonTest, TransportFromFirstArrayThatHasOne) {
  ParsedRtcStats parsed = parseStatsFromJSON(
      R"({"send":[{"type":"outbound-rtp","kind":"audio"}],
          "recv":[{"type":"transport","transportSendLoss":3,"transportRecvLoss":4,
                   "roundTripTime":55,"bytesSent":5000000000,"bytesReceived":7}],
          "recv2":[{"type":"transport","roundTripTime":99}]})",
      nullptr);
  EXPECT_EQ(parsed.totals.upLoss, 3);
  EXPECT_EQ(parsed.totals.downLoss, 4);
  EXPECT_EQ(parsed.totals.rtt, 55);
  // 5000000000 exceeds 32 bits, but byte counts are kept whole.
  EXPECT_EQ(parsed.totals.sentBytes, 5000000000LL);
  EXPECT_EQ(parsed.totals.receivedBytes, 7);
  EXPECT_EQ(parsed.totals.gatewayRtt, 0);
}

// The audio entry has no size, so the media-source element fills it instead of adding a second
// entry; 32000 / 1000 gives 32.
TEST(ParseStatsFromJsonTest, AudioThenVideoSourceMakeOneLocalEntry) {
  ParsedRtcStats parsed = parseStatsFromJSON(
      R"({"send":[{"type":"outbound-rtp","kind":"audio","mediaBitrate":32000},
                  {"type":"media-source","kind":"video","width":640,"height":360,
                   "framesPerSecond":15}]})",
      nullptr);
  ASSERT_EQ(parsed.local.size(), 1u);
  const RtcLocalStats& entry = parsed.local[0];
  EXPECT_EQ(entry.width, 640);
  EXPECT_EQ(entry.height, 360);
  EXPECT_EQ(entry.frameRate, 15);
  EXPECT_EQ(entry.audioSampleRate, 48000);
  EXPECT_EQ(entry.audioBitrate, 32);
  EXPECT_EQ(entry.streamType, 1);
}

// Three entries result: the first video entry (1999 / 1000 = 1, with the average preferred over
// mediaBitrate), the second (900000 / 1000 = 900) and the audio entry (64000 from
// targetMediaBitrate); the "data" element matches neither kind.
TEST(ParseStatsFromJsonTest, LocalVideoBitratePrefersAverage) {
  ParsedRtcStats parsed = parseStatsFromJSON(
      R"({"send":[{"type":"outbound-rtp","kind":"video","videoFrameWidth":1280,
                   "videoFrameHeight":720,"framesPerSecond":25,"mediaAvgBitrateBps":1999,
                   "mediaBitrate":900000},
                  {"type":"outbound-rtp","kind":"video","mediaBitrate":900000},
                  {"type":"outbound-rtp","kind":"data"},
                  {"type":"outbound-rtp","kind":"audio","targetMediaBitrate":64000}]})",
      nullptr);
  ASSERT_EQ(parsed.local.size(), 3u);
  EXPECT_EQ(parsed.local[0].videoBitrate, 1);
  // The first entry's audio bitrate is the video entry default, not a figure from the audio
  // element.
  EXPECT_EQ(parsed.local[0].audioBitrate, 64);
  EXPECT_EQ(parsed.local[1].videoBitrate, 900);
  EXPECT_EQ(parsed.local[2].audioBitrate, 64);
}

// The text "12" and the number 12 name one peer, so the video and audio elements merge into one
// entry whose id reads back as "12".
TEST(ParseStatsFromJsonTest, TextAndNumberPeerIdsMerge) {
  ParsedRtcStats parsed = parseStatsFromJSON(
      R"({"recv":[{"type":"inbound-rtp","kind":"video","remotePeerId":"12","frameWidth":320,
                   "frameHeight":180,"decodeAvgFps":12,"bytesReceived":12500,
                   "fractionLost":0.257},
                  {"type":"inbound-rtp","kind":"audio","remotePeerId":12,"mediaBitrate":48000,
                   "jitterBufferDelayMs":80,"roundTripTime":40,"lossAvg":2,
                   "blockRenderDurationMs":30,"blockRatio":3.9,"fractionLost":0.5}]})",
      nullptr);
  ASSERT_EQ(parsed.remote.size(), 1u);
  RtcStats stats = parsed.view();
  const RtcRemoteStats& entry = stats.remoteStats[0];
  EXPECT_STREQ(entry.userId, "12");
  EXPECT_EQ(entry.width, 320);
  EXPECT_EQ(entry.height, 180);
  EXPECT_EQ(entry.frameRate, 12);
  // 12500 bytes with no mediaBitrate gives 12500 / 125 = 100.
  EXPECT_EQ(entry.videoBitrate, 100);
  // 0.257 * 100 = 25.7, truncated to 25; blockRatio 3.9 is likewise truncated to 3.
  EXPECT_EQ(entry.videoPacketLoss, 25);
  EXPECT_EQ(entry.audioBitrate, 48);
  EXPECT_EQ(entry.jitterBufferDelay, 80);
  EXPECT_EQ(entry.remoteNetworkRTT, 40);
  EXPECT_EQ(entry.remoteNetworkUplinkLoss, 2);
  EXPECT_EQ(entry.audioTotalBlockTime, 30);
  EXPECT_EQ(entry.audioBlockRate, 3);
  EXPECT_EQ(entry.audioPacketLoss, 50);
  EXPECT_EQ(entry.audioSampleRate, 48000);
  EXPECT_EQ(entry.streamType, 1);
}

// The element without remotePeerId is dropped, and the rest come out in the order 7, 12, 30,
// though recv lists 30 first.
TEST(ParseStatsFromJsonTest, PeersInAscendingOrderAcrossBothArrays) {
  ParsedRtcStats parsed = parseStatsFromJSON(
      R"({"recv":[{"type":"inbound-rtp","kind":"audio","remotePeerId":30},
                  {"type":"inbound-rtp","kind":"audio"}],
          "recv2":[{"type":"inbound-rtp","kind":"audio","remotePeerId":7},
                   {"type":"inbound-rtp","kind":"video","remotePeerId":12}]})",
      nullptr);
  RtcStats stats = parsed.view();
  ASSERT_EQ(stats.remoteStatsCount, 3);
  EXPECT_STREQ(stats.remoteStats[0].userId, "7");
  EXPECT_STREQ(stats.remoteStats[1].userId, "12");
  EXPECT_STREQ(stats.remoteStats[2].userId, "30");
}

TEST(ParseStatsFromJsonTest, AvSyncAndTrackFillOnlyWhatIsMissing) {
  ParsedRtcStats parsed = parseStatsFromJSON(
      R"({"recv":[{"type":"avsync","peerId":5,"avSyncDifference":-40},
                  {"type":"inbound-rtp","kind":"video","remotePeerId":5,"frameWidth":640},
                  {"type":"track","kind":"video","frameWidth":1,"frameHeight":360,
                   "framerateRendered":24,"totalFreezesDuration":1.25}]})",
      nullptr);
  ASSERT_EQ(parsed.remote.size(), 1u);
  EXPECT_EQ(parsed.remote[0].point2PointDelay, -40);
  EXPECT_EQ(parsed.remote[0].width, 640);
  EXPECT_EQ(parsed.remote[0].height, 360);
  EXPECT_EQ(parsed.remote[0].frameRate, 24);
  EXPECT_EQ(parsed.remote[0].videoTotalBlockTime, 1250);
}

TEST(ParseStatsFromJsonTest, BadInputKeepsWhatWasReadAndLogs) {
  struct Case {
    const char* name;
    const char* json;
    int local;
    int remote;
    int32_t rtt;
  };
  // The expected counts are what was read before the throw. In the second case, the transport
  // round trip of 9 and the audio entry from send, and peer 3, are kept before "abc" throws. In
  // the third, the audio entry is pushed before "wide" throws.
  const Case cases[] = {
      {"not json", "{\"send\":[", 0, 0, 0},
      {"peer id not a number",
       R"({"send":[{"type":"transport","roundTripTime":9},{"type":"outbound-rtp","kind":"audio"}],
           "recv":[{"type":"inbound-rtp","kind":"audio","remotePeerId":3},
                   {"type":"inbound-rtp","kind":"audio","remotePeerId":"abc"}]})",
       1, 1, 9},
      {"member of the wrong type",
       R"({"send":[{"type":"outbound-rtp","kind":"audio"},
                   {"type":"outbound-rtp","kind":"video","videoFrameWidth":"wide"}]})",
       1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing from LS_INFO upward lets the check below find the error line.
    test::ScopedLogCapture log(rtc::LS_INFO);
    ParsedRtcStats parsed = parseStatsFromJSON(c.json, nullptr);
    EXPECT_EQ(static_cast<int>(parsed.local.size()), c.local);
    EXPECT_EQ(static_cast<int>(parsed.remote.size()), c.remote);
    EXPECT_EQ(parsed.totals.rtt, c.rtt);
    EXPECT_TRUE(log.Contains("VexoEngineImp::parseStatsFromJSON [NETWORK] exception: ", rtc::LS_ERROR));
  }
}

// The expected figures are what VDeviceInfoImp reports for these facts; the test shows that both
// CPU figures are taken from the device information.
TEST(ParseStatsFromJsonTest, CpuFiguresComeFromTheDeviceInformation) {
  engine_test::FixedDeviceFacts facts;
  facts.values["getCpuMaxFreq"] = "2400.5";
  facts.values["getCpuName"] = " 8 cores";
  VDeviceInfoImp info(&facts);
  ParsedRtcStats parsed = parseStatsFromJSON("{}", &info);
  EXPECT_EQ(parsed.totals.appCpu, 2400);
  EXPECT_EQ(parsed.totals.systemCpu, 8);
}

// The match is case-sensitive and may be anywhere in the id.
TEST(SourceTypeOfStreamTest, ScreenAnywhere) {
  EXPECT_EQ(SourceTypeOfStream("abc-screen"), 2);
  EXPECT_EQ(SourceTypeOfStream("screen"), 2);
  EXPECT_EQ(SourceTypeOfStream("camera"), 0);
  EXPECT_EQ(SourceTypeOfStream("Screen"), 0);
}

// Statistics texts as Python's json module writes them (spaces after the
// separators, floats in its own notation, unicode escapes), read back to the
// same figures.
TEST(ParseStatsFromJsonTest, FixturesWrittenByPythonJson) {
  const char* script = R"(
import json, sys
doc = {
  "send": [{"type": "outbound-rtp", "kind": "video", "videoFrameWidth": 1920,
            "videoFrameHeight": 1080, "framesPerSecond": 30.0, "mediaBitrate": 2500000},
           {"type": "transport", "roundTripTime": 21, "bytesSent": 2**40}],
  "recv": [{"type": "inbound-rtp", "kind": "audio", "remotePeerId": "\u0034\u0032",
            "fractionLost": 0.1, "bytesReceived": 1250}],
}
print(json.dumps(doc, indent=2))
)";
  // Skips rather than fails on machines without python3.
  if (access("/usr/bin/python3", X_OK) != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
  }
  test::CommandResult result = test::RunPythonScript(script, "");
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // json.dumps with indent=2 spreads the document over several lines, and print adds a trailing
  // newline; the reader has to accept both.
  ParsedRtcStats parsed = parseStatsFromJSON(result.output, nullptr);
  ASSERT_EQ(parsed.local.size(), 1u);
  EXPECT_EQ(parsed.local[0].width, 1920);
  // 30.0 is written as a float and truncated to 30; 2500000 / 1000 gives 2500.
  EXPECT_EQ(parsed.local[0].frameRate, 30);
  EXPECT_EQ(parsed.local[0].videoBitrate, 2500);
  EXPECT_EQ(parsed.totals.rtt, 21);
  // 2**40 needs more than 32 bits, which shows that bytesSent is kept whole.
  EXPECT_EQ(parsed.totals.sentBytes, int64_t{1} << 40);
  ASSERT_EQ(parsed.remote.size(), 1u);
  // The id, given as escaped text, is read through std::stoll and written back as the decimal peer
  // number.
  EXPECT_EQ(parsed.remote_user_ids[0], "42");
  EXPECT_EQ(parsed.remote[0].audioPacketLoss, 10);
  // With no mediaBitrate, 1250 bytes / 125 gives 10; fractionLost 0.1 likewise gives a loss of 10.
  EXPECT_EQ(parsed.remote[0].audioBitrate, 10);
}

}  // namespace
}  // namespace VexoEngine
