/*
 * Checks the RTP value types against fixed expectations: the text forms of RtpExtension,
 * E2eDelayInfo and MediaTransportConfig, which header-extension URIs audio, video and encryption
 * accept, and lookup and de-duplication of extension lists. It also checks default field values
 * and the selections TransportPacketsFeedback makes from its records. Table-driven tests loop over
 * a local Case array and stream the row's URI or name into each expectation, so a failure names
 * its row. Tests share no state, and the Result helper builds the PacketResult records used by the
 * last test.
 */
#include "api/rtp_parameters.h"

#include <string>
#include <vector>

#include "api/e2e_delay_info.h"
#include "api/rtp_transceiver_init.h"
#include "api/transport/media_transport_config.h"
#include "api/transport/network_types.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

using E = RtpExtension;

// The encrypt flag shows as a trailing ", encrypt" and is left out entirely when false, as the
// two-argument form below shows.
TEST(RtpExtensionTest, TextForm) {
  EXPECT_EQ(E(E::kTimestampOffsetUri, 2, true).ToString(),
            "{uri: urn:ietf:params:rtp-hdrext:toffset, id: 2, encrypt}");
  EXPECT_EQ(E(E::kMidUri, 14).ToString(), "{uri: urn:ietf:params:rtp-hdrext:sdes:mid, id: 14}");
  // The text is built in a fixed buffer and cut at 255 characters.
  const std::string text = E(std::string(400, 'u'), 3).ToString();
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 7), "{uri: u");
}

// Each row gives the answers all three predicates must return for one URI; a URI can be refused
// for both media kinds yet still be encryptable, as absolute capture time shows.
TEST(RtpExtensionTest, WhereEachUriMayBeUsed) {
  struct Case {
    const char* uri;
    bool audio, video, encryptable;
  } cases[] = {
      {E::kAudioLevelUri, true, false, true},
      {E::kTimestampOffsetUri, false, true, true},
      {E::kAbsSendTimeUri, true, true, true},
      {E::kAbsoluteCaptureTimeUri, false, false, true},
      {E::kVideoRotationUri, false, true, true},
      {E::kTransportSequenceNumberUri, true, true, true},
      {E::kTransportSequenceNumberV2Uri, true, true, true},
      {E::kPlayoutDelayUri, false, true, true},
      {E::kVideoContentTypeUri, false, true, true},
      {E::kVideoTimingUri, false, true, false},
      {E::kFrameMarkingUri, false, true, false},
      {E::kGenericFrameDescriptorUri00, false, true, false},
      {E::kGenericFrameDescriptorUri01, false, true, false},
      {E::kGenericFrameDescriptorUri02, false, false, false},
      {E::kColorSpaceUri, false, true, false},
      {E::kMidUri, true, true, true},
      {E::kRidUri, true, true, true},
      {E::kRepairedRidUri, true, true, true},
      // The system's own three.
      {"urn:norvane:rtp-header-ext:ptp-time-stamp", true, true, false},
      {"urn:norvane:rtp-header-ext:video-layer-indicator", false, true, false},
      {"urn:norvane:rtp-header-ext:fec-info", false, true, false},
      // Exact texts only.
      {"urn:norvane:rtp-header-ext:fec-info ", false, false, false},
      {"URN:IETF:PARAMS:RTP-HDREXT:SSRC-AUDIO-LEVEL", false, false, false},
      {"", false, false, false},
  };
  // Streaming c.uri labels a failing expectation with its row, since all three checks share one
  // loop.
  for (const Case& c : cases) {
    EXPECT_EQ(E::IsSupportedForAudio(c.uri), c.audio) << c.uri;
    EXPECT_EQ(E::IsSupportedForVideo(c.uri), c.video) << c.uri;
    EXPECT_EQ(E::IsEncryptionSupported(c.uri), c.encryptable) << c.uri;
  }
  EXPECT_STREQ(E::kPtpTimeStampUri, "urn:norvane:rtp-header-ext:ptp-time-stamp");
  EXPECT_STREQ(E::kVideoLayerIndicatorUri, "urn:norvane:rtp-header-ext:video-layer-indicator");
  EXPECT_STREQ(E::kFecInfoUri, "urn:norvane:rtp-header-ext:fec-info");
}

// Only the URI is compared: the entry with id 2 is returned although a later entry with the same
// URI is encrypted.
TEST(RtpExtensionTest, FindByUriReturnsTheFirstMatch) {
  const std::vector<E> list = {E(E::kMidUri, 1), E(E::kAudioLevelUri, 2),
                               E(E::kAudioLevelUri, 3, true)};
  const E* found = E::FindByUri(list, E::kAudioLevelUri);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 2);
  EXPECT_EQ(E::FindByUri(list, E::kFecInfoUri), nullptr);
}

// Traced from the rows: encrypted entries are always kept, an unencrypted entry is dropped when
// its URI also has an encrypted entry anywhere in the list, and among unencrypted duplicates only
// the last survives, at its own position; so FecInfo 12, Mid 4, FecInfo 13, Rid 10 becomes Mid 4,
// FecInfo 13, Rid 10.
TEST(RtpExtensionTest, FilterDuplicateNonEncrypted) {
  struct Case {
    const char* name;
    std::vector<E> input, expected;
  } cases[] = {
      {"unencrypted then encrypted: only the encrypted",
       {E(E::kAudioLevelUri, 1), E(E::kAudioLevelUri, 5, true)},
       {E(E::kAudioLevelUri, 5, true)}},
      {"two unencrypted: the second",
       {E(E::kAudioLevelUri, 1), E(E::kAudioLevelUri, 2)},
       {E(E::kAudioLevelUri, 2)}},
      {"encrypted first, then a plain copy: the plain one goes",
       {E(E::kAudioLevelUri, 5, true), E(E::kAudioLevelUri, 1)},
       {E(E::kAudioLevelUri, 5, true)}},
      {"encrypted entries are all kept",
       {E(E::kMidUri, 1, true), E(E::kMidUri, 2, true), E(E::kRidUri, 3)},
       {E(E::kMidUri, 1, true), E(E::kMidUri, 2, true), E(E::kRidUri, 3)}},
      {"distinct URIs keep input order",
       {E(E::kFecInfoUri, 12), E(E::kMidUri, 4), E(E::kFecInfoUri, 13), E(E::kRidUri, 10)},
       {E(E::kMidUri, 4), E(E::kFecInfoUri, 13), E(E::kRidUri, 10)}},
      {"empty", {}, {}},
  };
  // The vector comparison is element by element, so each row's expected vector also fixes the
  // output order.
  for (const Case& c : cases) {
    EXPECT_EQ(E::FilterDuplicateNonEncrypted(c.input), c.expected) << c.name;
  }
}

// Optional fields such as rtcp.ssrc and max_bitrate_bps start empty, so EXPECT_FALSE here tests
// absence, not a zero value.
TEST(RtpParametersTest, RecordDefaults) {
  const RtpParameters parameters;
  EXPECT_TRUE(parameters.codecs.empty());
  EXPECT_FALSE(parameters.rtcp.ssrc);
  EXPECT_FALSE(parameters.rtcp.reduced_size);
  EXPECT_TRUE(parameters.rtcp.mux);
  EXPECT_EQ(parameters.degradation_preference, DegradationPreference::BALANCED);

  const RtpEncodingParameters encoding;
  EXPECT_FALSE(encoding.ssrc);
  EXPECT_DOUBLE_EQ(encoding.bitrate_priority, 1.0);
  EXPECT_DOUBLE_EQ(encoding.network_priority, 1.0);
  EXPECT_FALSE(encoding.max_bitrate_bps);
  EXPECT_FALSE(encoding.scale_resolution_down_by);
  EXPECT_TRUE(encoding.active);
  EXPECT_TRUE(encoding.rid.empty());

  const RtpHeaderExtensionCapability capability(E::kMidUri, 4);
  EXPECT_EQ(capability.preferred_id, 4);
  EXPECT_FALSE(capability.preferred_encrypt);

  RtpTransceiverInit init;
  EXPECT_EQ(init.direction, RtpTransceiverDirection::kSendRecv);
  // Resizing before copying checks that the copy constructor carries the send_encodings vector
  // over.
  init.send_encodings.resize(2);
  const RtpTransceiverInit copy = init;
  EXPECT_EQ(copy.send_encodings.size(), 2u);
}

// Every field is followed by "ms ", the last one too, so the text ends in a space; a negative
// value such as -1 is printed unchanged.
TEST(E2eDelayInfoTest, TextForm) {
  E2eDelayInfo info;
  info.e2e_delay_ms = 180;
  info.encode_elapsed_ms = 12;
  info.pacing_elapsed_ms = 3;
  info.jitter_buffer_elapsed_ms = 60;
  info.decode_elapsed_ms = -1;
  EXPECT_EQ(info.ToString(),
            "e2e:180ms encode_elapsed:12ms pacing_elapsed:3ms jitter_buffer_elapsed:60ms "
            "decode_elapsed:-1ms ");
  // Each server_elapsed_ms entry adds one "server:Nms " item, in vector order, after the fixed
  // fields.
  info.server_elapsed_ms = {7, 9};
  EXPECT_EQ(info.ToString(),
            "e2e:180ms encode_elapsed:12ms pacing_elapsed:3ms jitter_buffer_elapsed:60ms "
            "decode_elapsed:-1ms server:7ms server:9ms ");
}

// DebugString only tests the pointer for null, so the object behind a non-null pointer is never
// read.
TEST(MediaTransportConfigTest, DebugString) {
  EXPECT_EQ(MediaTransportConfig().DebugString(), "{media_transport: null}");
  int stand_in = 0;
  EXPECT_EQ(MediaTransportConfig(reinterpret_cast<MediaTransportInterface*>(&stand_in))
                .DebugString(),
            "{media_transport: (Transport)}");
}

// A negative receive_ms becomes Timestamp::PlusInfinity(), which the test below expects to count
// as not received.
PacketResult Result(int64_t receive_ms, int64_t send_ms, int64_t sequence) {
  PacketResult result;
  result.receive_time =
      receive_ms < 0 ? Timestamp::PlusInfinity() : Timestamp::Millis(receive_ms);
  result.sent_packet.send_time = Timestamp::Millis(send_ms);
  result.sent_packet.sequence_number = sequence;
  return result;
}

// Sequences 1, 3, 4 and 0 have finite receive times, 2 has plus infinity and 5 minus infinity;
// both infinite records are expected to stay out of the received selections.
TEST(TransportPacketsFeedbackTest, SelectionsLeaveOutLostPacketsAndSortByReceiveTime) {
  TransportPacketsFeedback feedback;
  feedback.packet_feedbacks = {Result(30, 5, 1), Result(-1, 6, 2), Result(10, 7, 3),
                               Result(30, 4, 4), Result(30, 4, 0)};
  PacketResult minus_infinite = Result(0, 8, 5);
  minus_infinite.receive_time = Timestamp::MinusInfinity();
  feedback.packet_feedbacks.push_back(minus_infinite);

  std::vector<int64_t> sequence;
  for (const PacketResult& r : feedback.ReceivedWithSendInfo())
    sequence.push_back(r.sent_packet.sequence_number);
  EXPECT_EQ(sequence, (std::vector<int64_t>{1, 3, 4, 0}));

  sequence.clear();
  // Trace: 3 comes first at 10 ms; 1, 4 and 0 all arrive at 30 ms, where send time 4 beats 5 to
  // put 4 and 0 ahead of 1, and sequence 0 beats 4, giving 3, 0, 4, 1.
  for (const PacketResult& r : feedback.SortedByReceiveTime())
    sequence.push_back(r.sent_packet.sequence_number);
  // By receive time, then send time, then sequence number.
  EXPECT_EQ(sequence, (std::vector<int64_t>{3, 0, 4, 1}));

  // The lost selection holds exactly the two infinite records, sequences 2 and 5.
  EXPECT_EQ(feedback.LostWithSendInfo().size(), 2u);
}

}  // namespace
}  // namespace vrtc
