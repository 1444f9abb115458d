/*
 * Tests for the event log event types, the ICE event log and the media protocol classifiers.
 * Events are built directly and checked through their accessors. ICE logging runs against
 * RecordingEventLog, which keeps logged events in order, so a test can cast them back to their
 * concrete types by position. One table row per protocol string drives all four classifiers.
 */
#include <memory>
#include <string>
#include <vector>

#include "api/rtc_event_log/rtc_event_log.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "modules/rtp_rtcp/rtc_event_log/ice_event_log.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/rtp_rtcp/rtc_event_log/media_protocol_names.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

// Keeps what it is given, so a test can look at it.
class RecordingEventLog : public RtcEventLog {
 public:
  // Output never starts. Log keeps events anyway, and the vector owns them until a test clears it.
  bool StartLogging(std::unique_ptr<RtcEventLogOutput>, int64_t) override { return false; }
  void StopLogging() override { stopped = true; }
  void Log(std::unique_ptr<RtcEvent> event) override { events.push_back(std::move(event)); }
  std::vector<std::unique_ptr<RtcEvent>> events;
  bool stopped = false;
};

// Pins the numeric type id of each event class and which classes are config events. Changing an
// enum value or IsConfigEvent breaks a row here.
TEST(RtcEventLogEventsTest, TypesAndConfigFlags) {
  const uint8_t rtcp[] = {0x80, 0xC8, 0x00, 0x06};
  RtpPacket packet;
  // Each row holds the expected GetType() value as a number and whether IsConfigEvent() should be
  // true. Only the four stream config rows expect true.
  const struct {
    std::unique_ptr<RtcEvent> event;
    uint32_t type;
    bool config;
  } kCases[] = {
      {std::make_unique<RtcEventAlrState>(true), 0, false},
      {std::make_unique<RtcEventRouteChange>(true, 48), 1, false},
      {std::make_unique<RtcEventRemoteEstimate>(DataRate::KilobitsPerSec(100),
                                                DataRate::KilobitsPerSec(200)), 2, false},
      {std::make_unique<RtcEventAudioNetworkAdaptation>(
           std::make_unique<AudioEncoderRuntimeConfig>()),
       3, false},
      {std::make_unique<RtcEventAudioPlayout>(5), 4, false},
      {std::make_unique<RtcEventAudioReceiveStreamConfig>(std::make_unique<rtclog::StreamConfig>()),
       5, true},
      {std::make_unique<RtcEventAudioSendStreamConfig>(std::make_unique<rtclog::StreamConfig>()),
       6, true},
      {std::make_unique<RtcEventBweUpdateDelayBased>(300000, BandwidthUsage::kBwOverusing), 7,
       false},
      {std::make_unique<RtcEventBweUpdateLossBased>(300000, 12, 100), 8, false},
      {std::make_unique<RtcEventDtlsTransportState>(2), 9, false},
      {std::make_unique<RtcEventDtlsWritableState>(true), 10, false},
      {std::make_unique<RtcEventIceCandidatePairConfig>(IceCandidatePairConfigType::kAdded, 1,
                                                        IceCandidatePairDescription()),
       11, false},
      {std::make_unique<RtcEventIceCandidatePair>(IceCandidatePairEventType::kCheckSent, 1, 2), 12,
       false},
      {std::make_unique<RtcEventProbeClusterCreated>(1, 900000, 5, 900000 * 15 / 8000), 13, false},
      {std::make_unique<RtcEventProbeResultFailure>(
           1, ProbeFailureReason::kInvalidSendReceiveRatio),
       14, false},
      {std::make_unique<RtcEventProbeResultSuccess>(1, 800000), 15, false},
      {std::make_unique<RtcEventRtcpPacketIncoming>(rtcp, sizeof(rtcp)), 16, false},
      {std::make_unique<RtcEventRtcpPacketOutgoing>(rtcp, sizeof(rtcp)), 17, false},
      {std::make_unique<RtcEventRtpPacketIncoming>(packet), 18, false},
      {std::make_unique<RtcEventRtpPacketOutgoing>(packet, 3), 19, false},
      {std::make_unique<RtcEventVideoReceiveStreamConfig>(std::make_unique<rtclog::StreamConfig>()),
       20, true},
      {std::make_unique<RtcEventVideoSendStreamConfig>(std::make_unique<rtclog::StreamConfig>()),
       21, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(static_cast<uint32_t>(c.event->GetType()), c.type);
    // The type id is streamed so that a failing config check names its row.
    EXPECT_EQ(c.event->IsConfigEvent(), c.config) << c.type;
  }
}

// The timestamp is taken at construction from rtc::MonotonicMicros, so it must fall between
// readings taken just before and just after.
TEST(RtcEventLogEventsTest, TimeIsCreationTime) {
  const int64_t before = rtc::MonotonicMicros();
  RtcEventAudioPlayout event(7);
  const int64_t after = rtc::MonotonicMicros();
  EXPECT_GE(event.timestamp_us(), before);
  EXPECT_LE(event.timestamp_us(), after);
}

// The outgoing event keeps a header-only copy of the packet plus separate payload, header and
// padding sizes.
TEST(RtcEventLogEventsTest, PacketEventsKeepHeadersAndSizes) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(1);
  RtpPacket packet(&map);
  packet.SetSequenceNumber(77);
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(uint16_t{5}));
  ASSERT_NE(packet.AllocatePayload(300), nullptr);
  ASSERT_TRUE(packet.SetPadding(20));

  RtcEventRtpPacketOutgoing outgoing(packet, /*probe_cluster_id=*/4);
  EXPECT_EQ(outgoing.header().SequenceNumber(), 77);
  EXPECT_EQ(outgoing.header().size(), packet.headers_size());  // header bytes only
  EXPECT_EQ(outgoing.header().GetExtension<TransportSequenceNumber>(), 5);
  EXPECT_EQ(outgoing.payload_length(), 300u);
  // The 20 header bytes are the 12-byte fixed header, a 4-byte extension block header, and the
  // 1-byte element header with the 2-byte transport sequence number, padded to 4.
  EXPECT_EQ(outgoing.header_length(), 20u);
  EXPECT_EQ(outgoing.padding_length(), 20);
  EXPECT_EQ(outgoing.probe_cluster_id(), 4);

  const uint8_t rtcp[] = {0x80, 0xC9, 0x00, 0x01, 1, 2, 3, 4};
  RtcEventRtcpPacketIncoming incoming(rtcp, sizeof(rtcp));
  // An RTCP event keeps the whole buffer, byte for byte.
  EXPECT_EQ(incoming.packet(), std::vector<uint8_t>(rtcp, rtcp + sizeof(rtcp)));
}

// RtcEventLogNull drops events, and its StopLogging runs the callback before returning.
TEST(RtcEventLogEventsTest, NullLogDropsAndStopRunsTheCallback) {
  RtcEventLogNull log;
  log.Log(std::make_unique<RtcEventAlrState>(false));
  bool called = false;
  log.StopLogging([&] { called = true; });
  EXPECT_TRUE(called);
}

// IceEventLog forwards candidate-pair events only once an event log is set. It remembers the
// latest description per pair id and replays those descriptions on dump.
TEST(IceEventLogTest, LogsAndDumpsTheLatestDescriptions) {
  IceEventLog ice_log;
  IceCandidatePairDescription first;
  first.local_candidate_type = 1;
  IceCandidatePairDescription second;
  second.local_candidate_type = 2;
  // Without an event log nothing is logged or remembered.
  ice_log.LogCandidatePairConfig(IceCandidatePairConfigType::kAdded, 9, first);

  RecordingEventLog log;
  ice_log.set_event_log(&log);
  ice_log.LogCandidatePairConfig(IceCandidatePairConfigType::kAdded, 1, first);
  ice_log.LogCandidatePairConfig(IceCandidatePairConfigType::kSelected, 1, second);
  ice_log.LogCandidatePairEvent(IceCandidatePairEventType::kCheckResponseReceived, 1, 42);
  ASSERT_EQ(log.events.size(), 3u);
  // The third logged event is the check event, so the cast by position matches the logging order
  // above.
  auto* event = static_cast<RtcEventIceCandidatePair*>(log.events[2].get());
  EXPECT_EQ(event->type(), IceCandidatePairEventType::kCheckResponseReceived);
  EXPECT_EQ(event->transaction_id(), 42u);

  log.events.clear();
  // Pair 1 was added and then selected with `second`. The dump replays only that latest
  // description, marked kUpdated rather than with the type it was logged with.
  ice_log.DumpCandidatePairDescriptionToMemoryAsConfigEvents();
  ASSERT_EQ(log.events.size(), 1u);  // pair 9 came before the log
  auto* dumped = static_cast<RtcEventIceCandidatePairConfig*>(log.events[0].get());
  EXPECT_EQ(dumped->type(), IceCandidatePairConfigType::kUpdated);
  EXPECT_EQ(dumped->candidate_pair_id(), 1u);
  EXPECT_EQ(dumped->candidate_pair_desc(), second);
}

// The lowercase row shows that the SCTP matches are case-sensitive. "XRTP/AVP" shows that a letter
// before "RTP/" rejects the string.
TEST(MediaProtocolNamesTest, Classification) {
  const struct {
    const char* protocol;
    bool dtls_sctp;
    bool plain_sctp;
    bool rtp;
  } kCases[] = {
      {"SRTP/SCTP", true, true, false},
      {"SCTP", false, true, false},
      {"DTLS/SCTP", true, false, false},
      {"UDP/DTLS/SCTP", true, false, false},
      {"TCP/DTLS/SCTP", true, false, false},
      {"udp/dtls/sctp", false, false, false},
      {"UDP/TLS/RTP/SAVPF", false, false, true},
      {"RTP/AVP", false, false, true},
      {"XRTP/AVP", false, false, false},
      {"", false, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.protocol);
    EXPECT_EQ(rtcmedia::IsDtlsSctp(c.protocol), c.dtls_sctp);
    EXPECT_EQ(rtcmedia::IsPlainSctp(c.protocol), c.plain_sctp);
    // IsSctpProtocol must equal the OR of the other two, so "SRTP/SCTP", listed in both, is SCTP
    // as well.
    EXPECT_EQ(rtcmedia::IsSctpProtocol(c.protocol), c.dtls_sctp || c.plain_sctp);
    EXPECT_EQ(rtcmedia::IsRtpProtocol(c.protocol), c.rtp);
  }
}

}  // namespace
}  // namespace vrtc
