/*
 * Drives the legacy statistics collector against a fake peer connection harness. Each test fills
 * the harness with media, transport or sender and receiver state, builds a collector inside
 * OnSignaling, refreshes it and reads values back as strings from the flat report list. A subclass
 * takes over both clocks, so the 50 ms refresh gate and the report timestamps can be stepped
 * separately. A scoped helper switches field trials for a single case. Reports are looked up by
 * their full id, so type, SSRC and direction must all match.
 */
#include "pc/stats_collector.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pc/rtc_stats_collector_fakes_for_testing.h"
#include "pc/sender_track_fakes_for_testing.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// The two clocks are the test's: the wall clock may step backwards.
class ClockedStatsCollector : public StatsCollector {
 public:
  using StatsCollector::StatsCollector;
  // Both clocks move only when a test writes these fields, so each Refresh sees exactly the times
  // set just before it.
  double wall_ms = 1000000.0;
  int64_t monotonic_ms = 0;

 protected:
  double CurrentTimeMs() const override { return wall_ms; }
  int64_t MonotonicTimeMs() const override { return monotonic_ms; }
};

// Replaces the whole trial string, not a single trial. The destructor sets it back to empty so the
// next case or test does not inherit the trial.
class ScopedTrials {
 public:
  explicit ScopedTrials(const char* trials) { ReplaceFieldTrials(trials); }
  ~ScopedTrials() { ReplaceFieldTrials(""); }
};

// Collects every report (a null track) on each call and compares ids by value, so it sees the
// state left by the last accepted refresh. Returns null when no report has that id.
const StatsReport* FindReport(StatsCollector* collector, const StatsReport::Id& id) {
  StatsReports reports;
  collector->CollectReports(nullptr, &reports);
  for (const StatsReport* report : reports) {
    if (report->id()->Equals(*id)) return report;
  }
  return nullptr;
}

// The two placeholders tell a missing report from a missing value in failure output. Otherwise
// this is the value's own text form, e.g. an integer 1300 as "1300" or a bool as "false".
std::string ValueText(const StatsReport* report, StatsReport::StatsValueName name) {
  if (!report) return "<no report>";
  const StatsReport::Value* value = report->FindValue(name);
  return value ? value->ToString() : "<none>";
}

// The direction is part of the id: SSRC 11 sent and SSRC 12 received are distinct reports, and
// looking up 11 with kReceive finds nothing.
StatsReport::Id SsrcId(uint32_t ssrc, StatsReport::Direction direction) {
  return StatsReport::NewIdWithDirection(StatsReport::kStatsReportTypeSsrc, std::to_string(ssrc), direction);
}

class StatsCollectorTest : public ::testing::Test {
 protected:
  // Installs one voice sender on SSRC 11 and one receiver on `receive_ssrc`, both with the same
  // payload and header byte counts. Either byte value can then be checked against a single
  // expected string.
  void SetVoice(int64_t payload_bytes, int64_t header_bytes, uint32_t receive_ssrc) {
    rtcmedia::VoiceMediaInfo voice;
    rtcmedia::VoiceSendStreamInfo send;
    send.local_ssrcs = {11};
    send.payload_bytes_sent = payload_bytes;
    send.header_and_padding_bytes_sent = header_bytes;
    send.fraction_lost = 0.25f;
    voice.senders = {send};
    rtcmedia::VoiceReceiveStreamInfo receive;
    receive.local_ssrcs = {receive_ssrc};
    receive.payload_bytes_rcvd = payload_bytes;
    receive.header_and_padding_bytes_rcvd = header_bytes;
    voice.receivers = {receive};
    h_.voice_media()->set_info(voice);
  }

  stats_test::StatsHarness h_;
};

TEST_F(StatsCollectorTest, RefreshesAtMostEvery50MsOnTheMonotonicClock) {
  h_.OnSignaling([&] {
    ClockedStatsCollector collector(&h_.pc());
    const StatsReport::Id session = StatsReport::NewTypedId(StatsReport::kStatsReportTypeSession, "1234");
    collector.monotonic_ms = 0;  // the first refresh whatever the clock says
    collector.Refresh();
    ASSERT_TRUE(FindReport(&collector, session));
    EXPECT_EQ(FindReport(&collector, session)->timestamp(), 1000000.0);

    // 20 ms after the last accepted refresh: rejected, so the timestamp stays at the first one.
    collector.monotonic_ms = 20;
    collector.wall_ms = 1000020.0;
    collector.Refresh();
    EXPECT_EQ(FindReport(&collector, session)->timestamp(), 1000000.0);

    collector.monotonic_ms = 50;  // exactly 50 ms: accepted
    collector.wall_ms = 1000050.0;
    collector.Refresh();
    EXPECT_EQ(FindReport(&collector, session)->timestamp(), 1000050.0);

    // The wall clock steps back an hour: statistics keep refreshing, with
    // wall-clock timestamps.
    collector.monotonic_ms = 100;
    collector.wall_ms = 1000050.0 - 3600000.0;
    collector.Refresh();
    EXPECT_EQ(FindReport(&collector, session)->timestamp(), 1000050.0 - 3600000.0);
  });
  // Each accepted refresh asks once for transport statistics. The refreshes at 0, 50 and 100 ms
  // count and the one at 20 ms does not, hence 3.
  EXPECT_EQ(h_.pc().CallCount("GetTransportStatsByNames"), 3);
}

TEST_F(StatsCollectorTest, BytesFollowTheStandardBytesTrial) {
  struct Case {
    const char* trials;
    const char* expected;
  } cases[] = {{"", "1300"}, {"VRTC-UseStandardBytesStats/Enabled/", "1000"}};
  // SSRC 11 matches the voice sender record that SetVoice installs, so the sender gets a send
  // report.
  h_.AddAudioSender(nullptr, 11, {});
  SetVoice(1000, 300, 12);
  for (const Case& c : cases) {
    // Expected bytes: without the trial, payload plus header, 1000 + 300 = 1300; with it, the
    // payload alone, 1000. Each case builds a fresh collector while its trial is in force.
    ScopedTrials trials(c.trials);
    h_.OnSignaling([&] {
      StatsCollector collector(&h_.pc());
      collector.Refresh();
      EXPECT_EQ(
          ValueText(FindReport(&collector, SsrcId(11, StatsReport::kSend)), StatsReport::kStatsValueNameBytesSent),
          c.expected)
          << c.trials;
      EXPECT_EQ(ValueText(FindReport(&collector, SsrcId(12, StatsReport::kReceive)),
                          StatsReport::kStatsValueNameBytesReceived),
                c.expected)
          << c.trials;
      // Fraction 0.25 without adaptation statistics: the truncated integer.
      EXPECT_EQ(ValueText(FindReport(&collector, SsrcId(11, StatsReport::kSend)),
                          StatsReport::kStatsValueNameVrtcAnaUplinkPacketLossFraction),
                "0");
    });
  }
}

TEST_F(StatsCollectorTest, AdaptationLossFractionReplacesTheIntegerOne) {
  h_.AddAudioSender(nullptr, 11, {});
  rtcmedia::VoiceMediaInfo voice;
  rtcmedia::VoiceSendStreamInfo send;
  send.local_ssrcs = {11};
  send.fraction_lost = 0.25f;
  // When an adaptation loss fraction is present, it is reported as the float 0.125 instead of the
  // truncated integer from fraction_lost.
  send.ana_uplink_packet_loss_fraction = 0.125f;
  send.ana_dtx_action_counter = 4;
  send.echo_return_loss = 12.7;
  voice.senders = {send};
  h_.voice_media()->set_info(voice);
  h_.OnSignaling([&] {
    StatsCollector collector(&h_.pc());
    collector.Refresh();
    const StatsReport* report = FindReport(&collector, SsrcId(11, StatsReport::kSend));
    const StatsReport::Value* fraction = report->FindValue(StatsReport::kStatsValueNameVrtcAnaUplinkPacketLossFraction);
    ASSERT_TRUE(fraction);
    EXPECT_EQ(fraction->type(), StatsReport::Value::kFloat);
    EXPECT_EQ(fraction->float_val(), 0.125f);
    EXPECT_EQ(ValueText(report, StatsReport::kStatsValueNameVrtcAnaDtxActionCounter), "4");
    // Echo return loss 12.7 comes out as the integer 12.
    EXPECT_EQ(ValueText(report, StatsReport::kStatsValueNameVrtcEchoCancellationReturnLoss), "12");
    // Typing noise was never set, yet the value is still present, as false.
    EXPECT_EQ(ValueText(report, StatsReport::kStatsValueNameVrtcTypingNoiseState), "false");
  });
}

TEST_F(StatsCollectorTest, UnsignalledStreamTakesTheSsrcZeroTrackWithWarning) {
  // The receiver is added with SSRC 0 while the voice record carries 77. The collector must
  // attribute 77 to this receiver's track and log that assumption.
  auto receiver = h_.AddAudioReceiver(0, {});
  SetVoice(1, 1, 77);
  // The track id is read on the signalling thread and carried out of the lambda for the log check
  // that follows it.
  const std::string track_id = h_.OnSignaling([&] { return receiver->track()->id(); });
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  h_.OnSignaling([&] {
    StatsCollector collector(&h_.pc());
    collector.Refresh();
    EXPECT_EQ(
        ValueText(FindReport(&collector, SsrcId(77, StatsReport::kReceive)), StatsReport::kStatsValueNameVrtcTrackId),
        track_id);
    // With the track: session, track and its SSRC reports; without a track
    // report only the session.
    collector.RecordTrack(receiver->track().get());
    StatsReports reports;
    collector.CollectReports(receiver->track().get(), &reports);
    // The order is fixed: the session report first, then the track report, then the SSRC 77 report
    // linked to it.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0]->type(), StatsReport::kStatsReportTypeSession);
    EXPECT_EQ(reports[1]->type(), StatsReport::kStatsReportTypeTrack);
    EXPECT_EQ(reports[2]->type(), StatsReport::kStatsReportTypeSsrc);
    // This track was never recorded, so it has no track report and gets only the session report.
    rtc::scoped_refptr<FakeAudioTrack> unknown(new rtc::RefCountedObject<FakeAudioTrack>("unknown"));
    reports.clear();
    collector.CollectReports(unknown.get(), &reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->type(), StatsReport::kStatsReportTypeSession);
  });
  // The warning is checked after the lambda, once the capture has seen the whole refresh.
  EXPECT_TRUE(
      log.Contains("Assuming SSRC=77 is an unsignalled receive stream corresponding to the RtpReceiver with "
                   "track ID \"" +
                   track_id + "\"."));
}

TEST_F(StatsCollectorTest, CandidatePairsCountWithinTheirChannel) {
  rtcmedia::TransportStats transport;
  // Two components, each with two connections of which the first is the best. Candidate ids are
  // unique per component and connection, e.g. L10 and R21.
  for (int component : {1, 2}) {
    rtcmedia::TransportChannelStats channel;
    channel.component = component;
    for (int i = 0; i < 2; ++i) {
      rtcmedia::ConnectionInfo info;
      info.best_connection = i == 0;
      info.local_candidate.set_id("L" + std::to_string(component) + std::to_string(i));
      info.remote_candidate.set_id("R" + std::to_string(component) + std::to_string(i));
      channel.ice_transport_stats.connection_infos.push_back(info);
    }
    transport.channel_stats.push_back(channel);
  }
  h_.pc().set_transport_stats({{"0", transport}});
  h_.OnSignaling([&] {
    StatsCollector collector(&h_.pc());
    collector.Refresh();
    for (int component : {1, 2}) {
      for (int index : {0, 1}) {
        // Pair ids count from 0 within each component: component 2's pairs are 0 and 1, not 2 and
        // 3.
        const StatsReport* pair = FindReport(&collector, StatsReport::NewCandidatePairId("0", component, index));
        ASSERT_TRUE(pair) << component << " " << index;
        EXPECT_EQ(ValueText(pair, StatsReport::kStatsValueNameVrtcActiveConnection), index == 0 ? "true" : "false");
      }
      const StatsReport* channel = FindReport(&collector, StatsReport::NewComponentId("0", component));
      ASSERT_TRUE(channel);
      // The component report names the pair of its best connection, index 0.
      EXPECT_EQ(ValueText(channel, StatsReport::kStatsValueNameSelectedCandidatePairId),
                StatsReport::NewCandidatePairId("0", component, 0)->ToString());
    }
    // There are four connections in all, so a count running across the transport would reach index
    // 3. Pair 2 of component 1 must not exist.
    EXPECT_FALSE(FindReport(&collector, StatsReport::NewCandidatePairId("0", 1, 2)));
  });
}

TEST_F(StatsCollectorTest, ComponentReportNamesTheNegotiatedCiphers) {
  struct Case {
    int srtp_suite;
    int ssl_suite;
    const char* srtp_cipher;  // "<none>": the value is left out
    const char* dtls_cipher;
  } cases[] = {
      {1, 0xC02B, "AES_CM_128_HMAC_SHA1_80", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
      {7, 0xCCA9, "AEAD_AES_128_GCM", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
      {0, 0, "<none>", "<none>"},        // nothing negotiated yet
      {5, 0xFEFE, "<none>", "<none>"},   // numbers without a name
  };
  // Each case rebuilds the transport statistics with a single component 1 and a fresh collector,
  // so no value from an earlier case can carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dtls_cipher);
    rtcmedia::TransportChannelStats channel;
    channel.component = 1;
    channel.srtp_crypto_suite = c.srtp_suite;
    channel.ssl_cipher_suite = c.ssl_suite;
    rtcmedia::TransportStats transport;
    transport.channel_stats.push_back(channel);
    h_.pc().set_transport_stats({{"0", transport}});
    h_.OnSignaling([&] {
      StatsCollector collector(&h_.pc());
      collector.Refresh();
      const StatsReport* component = FindReport(&collector, StatsReport::NewComponentId("0", 1));
      ASSERT_TRUE(component);
      EXPECT_EQ(ValueText(component, StatsReport::kStatsValueNameSrtpCipher), c.srtp_cipher);
      EXPECT_EQ(ValueText(component, StatsReport::kStatsValueNameDtlsCipher), c.dtls_cipher);
    });
  }
}

TEST_F(StatsCollectorTest, LocalAudioTracksAreRecordedAndForgotten) {
  rtc::scoped_refptr<FakeAudioTrack> mic(new rtc::RefCountedObject<FakeAudioTrack>("mic"));
  h_.OnSignaling([&] {
    StatsCollector collector(&h_.pc());
    // Recording a local track creates its track report at once, before any refresh.
    collector.RecordLocalAudioTrack(mic.get(), 5);
    EXPECT_TRUE(collector.HasTrackReport("mic"));
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    collector.Refresh();
    // The track claims SSRC 5 but no voice sender record has it, so the refresh finds no SSRC
    // report to link and warns.
    EXPECT_TRUE(log.Contains("Stats report does not exist for ssrc 5"));
    // Forgetting with the same track and SSRC pairs off the earlier record.
    collector.ForgetLocalAudioTrack(mic.get(), 5);
  });
}

}  // namespace
}  // namespace vrtc
