// The header-extension rules, the SDP bitrate limits of a codec and the
// buffer of packets whose SSRC is not signalled yet.
#include "media/engine/vrtc_media_engine.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/engine/unknown_ssrc_packet_buffer.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

using vrtc::RtpExtension;

// URIs as plain strings so that expected orders can be spelled out. By character order, kTcc sorts
// before kAbs, and kAudioLevel before kToffset.
constexpr char kTcc[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr char kAbs[] = "http://www.vrtc.org/experiments/rtp-hdrext/abs-send-time";
constexpr char kToffset[] = "urn:ietf:params:rtp-hdrext:toffset";
constexpr char kAudioLevel[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

// Accepts every URI, so only the sorting and redundancy rules decide what stays.
bool AcceptAll(absl::string_view) { return true; }

std::vector<std::string> Uris(const std::vector<RtpExtension>& extensions) {
  std::vector<std::string> uris;
  // The " (enc)" suffix lets one string comparison check both the URI and the encrypt flag.
  for (const RtpExtension& e : extensions) uris.push_back(e.uri + (e.encrypt ? " (enc)" : ""));
  return uris;
}

TEST(RtpExtensionRulesTest, ValidatesIds) {
  struct Case {
    const char* name;
    std::vector<RtpExtension> extensions;
    bool valid;
    std::string error;
  };
  // Ids 1 and 255 are the accepted bounds. Each expected error only has to appear within the
  // captured log line, so a prefix of the extension's ToString is enough.
  const std::vector<Case> cases = {
      {"empty", {}, true, ""},
      {"ids 1 and 255", {RtpExtension(kTcc, 1), RtpExtension(kAbs, 255)}, true, ""},
      {"id 0", {RtpExtension(kTcc, 0)}, false, "Bad RTP extension ID: {uri: " + std::string(kTcc)},
      {"id 256", {RtpExtension(kTcc, 256)}, false, "Bad RTP extension ID: "},
      {"id 5 twice", {RtpExtension(kTcc, 5), RtpExtension(kAbs, 5)}, false,
       "Duplicate RTP extension ID: {uri: " + std::string(kAbs) + ", id: 5}"},
  };
  for (const Case& c : cases) {
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_EQ(c.valid, ValidateRtpExtensions(c.extensions)) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(log.Contains(c.error, rtc::LS_ERROR)) << c.name;
    }
  }
}

TEST(RtpExtensionRulesTest, FiltersSortsAndDropsRedundantSendTimes) {
  const std::vector<RtpExtension> negotiated = {
      RtpExtension(kToffset, 1), RtpExtension(kAbs, 2), RtpExtension(kTcc, 3),
      RtpExtension(kAudioLevel, 4), RtpExtension(kAudioLevel, 5, /*encrypt=*/true)};
  struct Case {
    const char* name;
    const char* trials;
    bool filter_redundant;
    std::vector<std::string> expected;
  };
  const std::string level_enc = std::string(kAudioLevel) + " (enc)";
  // Receive side: the encrypted audio level first, then the plain URIs in order. Send side: tcc
  // stays, and abs and toffset are discarded. With the trial, abs outranks toffset, and tcc, which
  // is not in the priority list, stays too.
  const std::vector<Case> cases = {
      {"receive side keeps all", "", false, {level_enc, kTcc, kAbs, kAudioLevel, kToffset}},
      {"send side keeps transport-wide cc", "", true, {level_enc, kTcc, kAudioLevel}},
      {"send side with the trial keeps abs-send-time too",
       "VRTC-KeepAbsSendTimeExtension/Enabled/", true, {level_enc, kTcc, kAbs, kAudioLevel}},
  };
  for (const Case& c : cases) {
    vrtc::ReplaceFieldTrials(c.trials);
    EXPECT_EQ(c.expected, Uris(FilterRtpExtensions(negotiated, AcceptAll, c.filter_redundant)))
        << c.name;
  }
  // Clearing the trials keeps them from leaking into the checks and tests that follow.
  vrtc::ReplaceFieldTrials("");

  // Without the preferred one, the next in line stays.
  EXPECT_EQ((std::vector<std::string>{kAbs}),
            Uris(FilterRtpExtensions({RtpExtension(kToffset, 1), RtpExtension(kAbs, 2)},
                                     AcceptAll, true)));
  // Repeats of one URI and flag go on the send side only.
  const std::vector<RtpExtension> twice = {RtpExtension(kAudioLevel, 1),
                                           RtpExtension(kAudioLevel, 2)};
  // Both entries share the URI and flag, so the second is removed only when filter_redundant is
  // set.
  EXPECT_EQ(1u, FilterRtpExtensions(twice, AcceptAll, true).size());
  EXPECT_EQ(2u, FilterRtpExtensions(twice, AcceptAll, false).size());
}

TEST(RtpExtensionRulesTest, UnsupportedExtensionsAreDroppedWithAWarning) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // IsSupportedForAudio rejects the unknown URI, which is logged and dropped; the audio level is
  // kept.
  std::vector<RtpExtension> kept = FilterRtpExtensions(
      {RtpExtension("urn:example:unknown", 3), RtpExtension(kAudioLevel, 1)},
      RtpExtension::IsSupportedForAudio, false);
  EXPECT_EQ((std::vector<std::string>{kAudioLevel}), Uris(kept));
  EXPECT_TRUE(log.Contains("Unsupported RTP extension: {uri: urn:example:unknown, id: 3}",
                           rtc::LS_WARNING));
}

TEST(BitrateConfigTest, FromCodecParameters) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    int min, start, max;
  };
  // Each row holds the parameters to set, then the expected min, start and max in bps. A zero
  // start, a negative min and an unparsable max all expect the unset values. 2147483647 kbps
  // exceeds 2147483, so max becomes INT_MAX.
  const std::vector<Case> cases = {
      {{}, 0, -1, -1},
      {{{"x-vrtc-start-bitrate", "0"}}, 0, -1, -1},
      {{{"x-vrtc-max-bitrate", "2000"}}, 0, -1, 2000000},
      {{{"x-vrtc-min-bitrate", "30"}, {"x-vrtc-start-bitrate", "300"}}, 30000, 300000, -1},
      {{{"x-vrtc-min-bitrate", "-5"}, {"x-vrtc-max-bitrate", "abc"}}, 0, -1, -1},
      // A figure no int holds in bps is capped, not wrapped.
      {{{"x-vrtc-max-bitrate", "2147483647"}}, 0, -1, 2147483647},
  };
  for (const Case& c : cases) {
    VideoCodec codec(96, "VP8");
    for (const auto& p : c.params) codec.SetParam(p.first, p.second);
    BitrateConstraints limits = GetBitrateConfigForCodec(codec);
    EXPECT_EQ(c.min, limits.min_bitrate_bps);
    EXPECT_EQ(c.start, limits.start_bitrate_bps);
    EXPECT_EQ(c.max, limits.max_bitrate_bps);
  }
}

// One callback from BackfillPackets, with the payload copied into a string for comparison.
struct Handed {
  uint32_t ssrc;
  int64_t time_us;
  std::string bytes;
};

// Collects the packets in the order the buffer calls back, which the tests compare with arrival
// order.
std::vector<Handed> Backfill(UnknownSsrcPacketBuffer* buffer, std::vector<uint32_t> ssrcs) {
  std::vector<Handed> handed;
  buffer->BackfillPackets(ssrcs, [&handed](uint32_t ssrc, int64_t time_us,
                                           const rtc::CopyOnWriteBuffer& packet) {
    handed.push_back({ssrc, time_us, std::string(packet.cdata<char>(), packet.size())});
  });
  return handed;
}

TEST(UnknownSsrcPacketBufferTest, KeepsTheLastFiftyInArrivalOrder) {
  UnknownSsrcPacketBuffer buffer;
  std::vector<uint32_t> ssrcs;
  // 51 packets with distinct SSRCs. The buffer is expected to keep 50, so ssrc 1, the oldest, is
  // dropped.
  for (uint32_t i = 1; i <= 51; ++i) {
    buffer.AddPacket(i, i * 10, rtc::CopyOnWriteBuffer(std::to_string(i)));
    ssrcs.push_back(i);
  }
  std::vector<Handed> handed = Backfill(&buffer, ssrcs);
  ASSERT_EQ(50u, handed.size());
  for (uint32_t i = 0; i < 50; ++i) {
    // Entry i is therefore ssrc i + 2 at time (i + 2) * 10; for example, the first is ssrc 2 at
    // 20.
    EXPECT_EQ(i + 2, handed[i].ssrc);
    EXPECT_EQ(static_cast<int64_t>(i + 2) * 10, handed[i].time_us);
    EXPECT_EQ(std::to_string(i + 2), handed[i].bytes);
  }
  // Backfilled packets leave the buffer, and every stored SSRC was asked for.
  EXPECT_EQ(0u, buffer.size());
}

TEST(UnknownSsrcPacketBufferTest, BackfillKeepsTheOthersInOrder) {
  UnknownSsrcPacketBuffer buffer;
  buffer.AddPacket(5, 1, rtc::CopyOnWriteBuffer(std::string("a")));
  buffer.AddPacket(6, 2, rtc::CopyOnWriteBuffer(std::string("b")));
  buffer.AddPacket(5, 3, rtc::CopyOnWriteBuffer(std::string("c")));
  // Only ssrc 5 is asked for: its two packets come out in arrival order, and "b" stays.
  std::vector<Handed> handed = Backfill(&buffer, {5});
  ASSERT_EQ(2u, handed.size());
  EXPECT_EQ("a", handed[0].bytes);
  EXPECT_EQ("c", handed[1].bytes);
  ASSERT_EQ(1u, buffer.size());
  // The packet of 6 is now the oldest: 50 more push it out first.
  for (uint32_t i = 0; i < 49; ++i) buffer.AddPacket(7, 10 + i, rtc::CopyOnWriteBuffer(std::string("d")));
  buffer.AddPacket(8, 100, rtc::CopyOnWriteBuffer(std::string("e")));
  handed = Backfill(&buffer, {6, 7, 8});
  ASSERT_EQ(50u, handed.size());
  // So the 49 packets of ssrc 7 come first and the one of ssrc 8 comes last.
  EXPECT_EQ(7u, handed[0].ssrc);
  EXPECT_EQ(8u, handed.back().ssrc);
}

TEST(UnknownSsrcPacketBufferTest, OrderHoldsAcrossPartialBackfills) {
  UnknownSsrcPacketBuffer buffer;
  // SSRCs alternate between 0 and 1, with times 0 to 9.
  for (uint32_t i = 0; i < 10; ++i) buffer.AddPacket(i % 2, i, rtc::CopyOnWriteBuffer(size_t{1}));
  Backfill(&buffer, {0});  // five of ssrc 1 stay
  // 50 more bring the count to 55, so the five oldest are evicted: all of ssrc 1, at times 1, 3,
  // 5, 7 and 9.
  for (uint32_t i = 10; i < 60; ++i) buffer.AddPacket(2, i, rtc::CopyOnWriteBuffer(size_t{1}));
  std::vector<Handed> handed = Backfill(&buffer, {1, 2});
  ASSERT_EQ(50u, handed.size());
  for (size_t i = 0; i < handed.size(); ++i) {
    // What remains is ssrc 2 at times 10 to 59, in arrival order.
    EXPECT_EQ(static_cast<int64_t>(i) + 10, handed[i].time_us) << i;
  }
}

}  // namespace
}  // namespace rtcmedia
