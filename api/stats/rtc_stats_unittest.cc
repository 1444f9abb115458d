/*
 * Tests statistics members, objects and reports: the text and JSON form of each value type, how
 * undefined, NaN and non-standard members compare, and the type text and member list of every
 * statistics type. It also tests lookup in originals and copies, report ordering, duplicates and
 * taking, and finally whether the JSON of a full report is read back correctly by Python's json
 * module. Tables of cases drive most checks, with SCOPED_TRACE naming the failing case.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/stats/rtc_stats.h"
#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

TEST(RTCStatsMemberTest, TextAndJsonFormsOfEveryValueType) {
  // Each case pairs a member with its expected type code and its plain and JSON forms.
  struct Case {
    std::unique_ptr<RTCStatsMemberInterface> member;
    RTCStatsMemberInterface::Type code;
    const char* text;
    const char* json;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<RTCStatsMember<bool>>("b", true), RTCStatsMemberInterface::kBool, "true", "true"});
  cases.push_back({std::make_unique<RTCStatsMember<int32_t>>("i", 1234567), RTCStatsMemberInterface::kInt32, "1234567", "1234567"});
  cases.push_back({std::make_unique<RTCStatsMember<int32_t>>("i", -5), RTCStatsMemberInterface::kInt32, "-5", "-5"});
  cases.push_back({std::make_unique<RTCStatsMember<uint32_t>>("u", 4294967295u), RTCStatsMemberInterface::kUint32, "4294967295", "4294967295"});
  // As a double with six significant digits, -1234567 becomes -1.23457e+06 in JSON, while the text
  // keeps every digit.
  cases.push_back({std::make_unique<RTCStatsMember<int64_t>>("l", -1234567), RTCStatsMemberInterface::kInt64, "-1234567", "-1.23457e+06"});
  cases.push_back({std::make_unique<RTCStatsMember<uint64_t>>("ul", 1234567), RTCStatsMemberInterface::kUint64, "1234567", "1.23457e+06"});
  // 1000000 reaches the seventh digit, so %.6g uses exponent form and drops the zeros to give
  // 1e+06; 999999 fits in six digits and stays a plain integer.
  cases.push_back({std::make_unique<RTCStatsMember<uint64_t>>("ul", 1000000), RTCStatsMemberInterface::kUint64, "1000000", "1e+06"});
  cases.push_back({std::make_unique<RTCStatsMember<uint64_t>>("ul", 999999), RTCStatsMemberInterface::kUint64, "999999", "999999"});
  cases.push_back({std::make_unique<RTCStatsMember<double>>("d", 0.0123), RTCStatsMemberInterface::kDouble, "0.0123", "0.0123"});
  // %.6g switches to exponent form for exponents below -4, so 0.00001 prints as 1e-05 in both
  // forms while 0.0123 stays fixed.
  cases.push_back({std::make_unique<RTCStatsMember<double>>("d", 0.00001), RTCStatsMemberInterface::kDouble, "1e-05", "1e-05"});
  cases.push_back({std::make_unique<RTCStatsMember<double>>("d", 2.5), RTCStatsMemberInterface::kDouble, "2.5", "2.5"});
  // Doubles that are not finite print as nan and -inf in text but as null in JSON.
  cases.push_back({std::make_unique<RTCStatsMember<double>>("d", std::nan("")), RTCStatsMemberInterface::kDouble, "nan", "null"});
  cases.push_back({std::make_unique<RTCStatsMember<double>>("d", -HUGE_VAL), RTCStatsMemberInterface::kDouble, "-inf", "null"});
  cases.push_back({std::make_unique<RTCStatsMember<std::string>>("s", "a\"b\\c\n"), RTCStatsMemberInterface::kString, "a\"b\\c\n", "a\\\"b\\\\c\\n"});
  cases.push_back({std::make_unique<RTCStatsMember<std::string>>("s", std::string("\x01", 1)), RTCStatsMemberInterface::kString, "\x01", "\\u0001"});
  // Text quotes sequence items without escaping, so the plain form of b" is "b"" inside the
  // brackets.
  cases.push_back({std::make_unique<RTCStatsMember<std::vector<std::string>>>("v", std::vector<std::string>{"a", "b\""}), RTCStatsMemberInterface::kSequenceString, "[\"a\",\"b\"\"]", "[\"a\",\"b\\\"\"]"});
  cases.push_back({std::make_unique<RTCStatsMember<std::vector<std::string>>>("v", std::vector<std::string>{}), RTCStatsMemberInterface::kSequenceString, "[]", "[]"});
  cases.push_back({std::make_unique<RTCStatsMember<std::vector<int32_t>>>("v", std::vector<int32_t>{1, -2}), RTCStatsMemberInterface::kSequenceInt32, "[1,-2]", "[1,-2]"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.member->TypeCode(), c.code);
    // Codes 7 and above are the sequence types and 6 is the single text, per the Type enum.
    EXPECT_EQ(c.member->IsSequence(), c.code >= 7);
    EXPECT_EQ(c.member->IsString(), c.code == 6);
    EXPECT_EQ(c.member->ValueAsText(), c.text);
    EXPECT_EQ(c.member->ValueAsJson(), c.json);
  }
}

TEST(RTCStatsMemberTest, UndefinedMembersFormatTheirZeroValueAndCompareEqual) {
  RTCStatsMember<uint64_t> a("a");
  RTCStatsMember<uint64_t> b("b", 7);
  EXPECT_FALSE(a.is_defined());
  // An undefined member still holds its default value, and that value is formatted: 0.
  EXPECT_EQ(a.ValueAsText(), "0");
  EXPECT_FALSE(a.Equals(b));
  RTCStatsMember<uint64_t> c("c");
  // Two undefined members compare equal even though their names differ.
  EXPECT_TRUE(a.Equals(c));
  // Assigning a value marks b defined, so it now equals d.
  b = 7;
  RTCStatsMember<uint64_t> d("d", 7);
  EXPECT_TRUE(b.Equals(d));

  RTCStatsMember<double> nan1("n", std::nan(""));
  // IEEE comparison makes NaN unequal even to itself.
  EXPECT_FALSE(nan1.Equals(nan1));
  RTCStatsMember<double> zero("z", 0.0), negzero("z", -0.0);
  // Under IEEE rules -0.0 == 0.0, so the two members are equal.
  EXPECT_TRUE(zero.Equals(negzero));

  RTCNonStandardStatsMember<uint64_t> ns("ns", {1, 2});
  ns = 7;
  EXPECT_FALSE(ns.IsStandardized());
  EXPECT_THAT(ns.GroupIds(), ElementsAre(1, 2));
  // ns has the same type code and value 7 as d, so only standardisation tells them apart.
  EXPECT_FALSE(ns.Equals(d));  // standard and non-standard never equal
  RTCStatsMember<uint32_t> other_type("o", 7);
  // Same value 7, but a different type code.
  EXPECT_FALSE(other_type.Equals(d));
}

TEST(RTCStatsTest, JsonTextOfObjects) {
  RTCTransportStats transport("T01", 1000);
  // A fresh object has no defined members, so only type, id and timestamp print.
  EXPECT_EQ(transport.ToJson(), "{\"type\":\"transport\",\"id\":\"T01\",\"timestamp\":1000}");
  transport.dtlsState = "connected";
  transport.bytesSent = 1234567;
  // bytesSent is 64-bit, hence 1.23457e+06; members print in the type's order, not in the order
  // they were assigned.
  EXPECT_EQ(transport.ToJson(),
            "{\"type\":\"transport\",\"id\":\"T01\",\"timestamp\":1000,"
            "\"bytesSent\":1.23457e+06,\"dtlsState\":\"connected\"}");

  RTCMediaStreamStats stream("S", -5);
  // An empty sequence and an empty text are still defined, and print as [] and "".
  stream.trackIds = std::vector<std::string>();
  stream.streamIdentifier = "";
  EXPECT_EQ(stream.ToJson(),
            "{\"type\":\"stream\",\"id\":\"S\",\"timestamp\":-5,\"streamIdentifier\":\"\","
            "\"trackIds\":[]}");

  RTCRemoteIceCandidateStats remote("R", 1);
  // Candidate types define isRemote and deleted in their constructors, so both print even when
  // untouched.
  EXPECT_EQ(remote.ToJson(),
            "{\"type\":\"remote-candidate\",\"id\":\"R\",\"timestamp\":1,\"isRemote\":true,"
            "\"deleted\":false}");
  RTCLocalIceCandidateStats local("L", 1);
  EXPECT_EQ(local.ToJson(),
            "{\"type\":\"local-candidate\",\"id\":\"L\",\"timestamp\":1,\"isRemote\":false,"
            "\"deleted\":false}");
  RTCMediaStreamTrackStats track("TR", 2, "audio");
  // The kind given to the constructor is a defined member.
  EXPECT_EQ(track.ToJson(), "{\"type\":\"track\",\"id\":\"TR\",\"timestamp\":2,\"kind\":\"audio\"}");
  RTCOutboundRTPStreamStats out("O", 3);
  EXPECT_EQ(out.ToJson(), "{\"type\":\"outbound-rtp\",\"id\":\"O\",\"timestamp\":3,\"isRemote\":false}");
}

// The type texts, the member order and the members set at construction of
// every type: a table of (type, first member, last member, count, defined).
TEST(RTCStatsTest, EveryObjectTypeHasItsTypeTextAndMemberList) {
  // count is the length of the whole member list, first and last its two ends, and defined the
  // names set at construction, in list order.
  struct Case {
    std::unique_ptr<RTCStats> stats;
    const char* type;
    size_t count;
    const char* first;
    const char* last;
    std::vector<std::string> defined;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<RTCCertificateStats>("a", 0), "certificate", 4, "fingerprint", "issuerCertificateId", {}});
  cases.push_back({std::make_unique<RTCCodecStats>("a", 0), "codec", 5, "payloadType", "sdpFmtpLine", {}});
  cases.push_back({std::make_unique<RTCDataChannelStats>("a", 0), "data-channel", 8, "label", "bytesReceived", {}});
  cases.push_back({std::make_unique<RTCIceCandidatePairStats>("a", 0), "candidate-pair", 24, "transportId", "consentResponsesSent", {}});
  // The base candidate type takes isRemote as a constructor argument.
  cases.push_back({std::make_unique<RTCIceCandidateStats>("a", 0, true), "abstract-ice-candidate", 11, "transportId", "deleted", {"isRemote", "deleted"}});
  cases.push_back({std::make_unique<RTCLocalIceCandidateStats>("a", 0), "local-candidate", 11, "transportId", "deleted", {"isRemote", "deleted"}});
  cases.push_back({std::make_unique<RTCRemoteIceCandidateStats>("a", 0), "remote-candidate", 11, "transportId", "deleted", {"isRemote", "deleted"}});
  cases.push_back({std::make_unique<RTCMediaStreamStats>("a", 0), "stream", 2, "streamIdentifier", "trackIds", {}});
  cases.push_back({std::make_unique<RTCMediaStreamTrackStats>("a", 0, "video"), "track", 72, "trackIdentifier", "sumOfSquaredFramesDuration", {"kind"}});
  cases.push_back({std::make_unique<RTCPeerConnectionStats>("a", 0), "peer-connection", 2, "dataChannelsOpened", "dataChannelsClosed", {}});
  cases.push_back({std::make_unique<RTCRTPStreamStats>("a", 0), "rtp", 17, "ssrc", "roundTripTime", {"isRemote"}});
  cases.push_back({std::make_unique<RTCInboundRTPStreamStats>("a", 0), "inbound-rtp", 94, "ssrc", "masManagedStatus", {"isRemote"}});
  cases.push_back({std::make_unique<RTCOutboundRTPStreamStats>("a", 0), "outbound-rtp", 66, "ssrc", "mediaTotalSentBitrateBps", {"isRemote"}});
  cases.push_back({std::make_unique<RTCRemoteInboundRtpStreamStats>("a", 0), "remote-inbound-rtp", 9, "ssrc", "fractionLost", {}});
  cases.push_back({std::make_unique<RTCMediaSourceStats>("a", 0), "parent-media-source", 2, "trackIdentifier", "kind", {}});
  cases.push_back({std::make_unique<RTCAudioSourceStats>("a", 0), "media-source", 5, "trackIdentifier", "totalSamplesDuration", {}});
  // Audio and video sources share the type text media-source but differ in member count.
  cases.push_back({std::make_unique<RTCVideoSourceStats>("a", 0), "media-source", 6, "trackIdentifier", "framesPerSecond", {}});
  cases.push_back({std::make_unique<RTCTransportStats>("a", 0), "transport", 24, "bytesSent", "paddingBitrate", {}});
  cases.push_back({std::make_unique<RTCAVSyncStats>("a", 0), "avsync", 8, "peerId", "avExtraVideoDelayMs", {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(c.stats->Type(), c.type);
    std::vector<const RTCStatsMemberInterface*> members = c.stats->Members();
    ASSERT_EQ(members.size(), c.count);
    EXPECT_STREQ(members.front()->name(), c.first);
    EXPECT_STREQ(members.back()->name(), c.last);
    std::vector<std::string> defined;
    for (const RTCStatsMemberInterface* m : members) {
      if (m->is_defined()) defined.push_back(m->name());
      // Every member is found by its name, and it is this object's member.
      EXPECT_EQ(c.stats->FindMember(m->name()), m) << m->name();
    }
    EXPECT_EQ(defined, c.defined);
    EXPECT_EQ(c.stats->FindMember("noSuchMember"), nullptr);
    // A copy must keep the type and every member value, so equal JSON is the check.
    std::unique_ptr<RTCStats> copy = c.stats->Copy();
    EXPECT_STREQ(copy->Type(), c.type);
    EXPECT_EQ(copy->ToJson(), c.stats->ToJson());
  }
}

TEST(RTCStatsTest, LookupOrderTypesAndNonStandardMembers) {
  RTCInboundRTPStreamStats in("in", 0);
  // ssrc belongs to an ancestor type and packetsReceived to the inbound type itself, while
  // packetsSent is not a member of this type.
  EXPECT_NE(in.FindMember("ssrc"), nullptr);
  EXPECT_NE(in.FindMember("packetsReceived"), nullptr);
  EXPECT_EQ(in.FindMember("packetsSent"), nullptr);

  RTCMediaStreamTrackStats track("t", 0, "audio");
  track.captureAudioLevel = 3;
  track.audioLevel = 0.5;
  const std::string json = track.ToJson();
  // audioLevel was set after captureAudioLevel but comes first, since JSON follows the member
  // list.
  EXPECT_LT(json.find("\"audioLevel\""), json.find("\"captureAudioLevel\""));
  EXPECT_EQ(track.FindMember("echoDelayMS")->TypeCode(), RTCStatsMemberInterface::kInt32);
  // GroupIds returns exactly the groups declared for each non-standard member.
  EXPECT_THAT(track.FindMember("jitterBufferFlushes")->GroupIds(), ElementsAre(1));
  EXPECT_THAT(track.FindMember("delayedPacketOutageSamples")->GroupIds(), ElementsAre(1, 2));
  EXPECT_THAT(track.FindMember("relativePacketArrivalDelay")->GroupIds(), ElementsAre(2));
  EXPECT_FALSE(track.FindMember("freezeCount")->IsStandardized());
  EXPECT_TRUE(track.FindMember("framerateRendered")->IsStandardized());

  RTCOutboundRTPStreamStats out("o", 0);
  out.sendPktCostMsMax = 1;
  out.mediaSetEncoderBitrateBps = 2;
  const std::string out_json = out.ToJson();
  // Non-standard members also print in their declared order.
  EXPECT_LT(out_json.find("sendPktCostMsMax"), out_json.find("mediaSetEncoderBitrateBps"));

  // A copy's lookup answers with the copy's own members.
  out.encodeUsage = 40;
  std::unique_ptr<RTCStats> copy = out.Copy();
  const auto* copied = static_cast<const RTCStatsMember<uint32_t>*>(copy->FindMember("encodeUsage"));
  // The copy's index points at the copy's own field, so later writes to the original do not show
  // through.
  EXPECT_NE(copied, &out.encodeUsage);
  EXPECT_EQ(copied->value(), 40u);
  out.encodeUsage = 41;
  EXPECT_EQ(copied->value(), 40u);
}

TEST(RTCStatsReportTest, OrderDuplicatesTakeAndJson) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(99);
  // Create hands out the only reference.
  EXPECT_TRUE(report->HasOneRef());
  EXPECT_EQ(report->ToJson(), "");
  report->Add(std::make_unique<RTCCodecStats>("C2", 2));
  report->Add(std::make_unique<RTCCodecStats>("C10", 10));
  report->Add(std::make_unique<RTCCodecStats>("C1", 1));
  auto duplicate = std::make_unique<RTCTransportStats>("C1", 5);
  // Id C1 is already taken, so this transport object is dropped and the codec stays.
  report->Add(std::move(duplicate));
  EXPECT_STREQ(report->Get("C1")->Type(), "codec");

  std::vector<std::string> ids;
  for (const RTCStats& s : *report) ids.push_back(s.id());
  // Ids sort by bytes: C1 < C10 < C2, because '0' against the end of C1 and '1' against '2' decide
  // before length.
  EXPECT_THAT(ids, ElementsAre("C1", "C10", "C2"));
  EXPECT_EQ(report->StatsOfType("codec").size(), 3u);
  EXPECT_TRUE(report->StatsOfType("transport").empty());

  std::unique_ptr<const RTCStats> taken = report->Take("C10");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(report->Get("C10"), nullptr);
  // A second Take of the same id finds nothing.
  EXPECT_EQ(report->Take("C10"), nullptr);

  rtc::scoped_refptr<RTCStatsReport> one = RTCStatsReport::Create(0);
  one->Add(std::make_unique<RTCPeerConnectionStats>("P", 7));
  EXPECT_EQ(one->ToJson(), "[{\"type\":\"peer-connection\",\"id\":\"P\",\"timestamp\":7}]");

  rtc::scoped_refptr<RTCStatsReport> source = RTCStatsReport::Create(0);
  source->Add(std::make_unique<RTCTransportStats>("C2", 0));  // dropped as a duplicate
  source->Add(std::make_unique<RTCTransportStats>("T", 0));
  // C2 is already in the report, so the source's C2 is dropped and only T is added; after C10 was
  // taken, C1, C2 and T make 3.
  report->TakeAllFrom(source);
  EXPECT_EQ(source->size(), 0u);
  EXPECT_EQ(report->size(), 3u);
  EXPECT_STREQ(report->Get("C2")->Type(), "codec");

  rtc::scoped_refptr<RTCStatsReport> copy = report->Copy();
  EXPECT_EQ(copy->timestamp_us(), 99);
  EXPECT_EQ(copy->ToJson(), report->ToJson());
  // The copy holds new objects, so the pointers differ while the JSON matches.
  EXPECT_NE(copy->Get("T"), report->Get("T"));
  {
    RTCStatsReport::ConstIterator it = report->begin();
    // begin() took a reference to the report, released when the iterator leaves the block.
    EXPECT_FALSE(report->HasOneRef());  // the iterator holds the report
  }
  EXPECT_TRUE(report->HasOneRef());
}

// Texts with quotes, backslashes and control characters and numbers that are
// not finite still give a report that an independent JSON reader accepts,
// with the values it was given.
TEST(RTCStatsReportTest, JsonTextIsValidForAnIndependentReader) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(0);
  // The id itself holds a quote and a backslash, and the sixteen-digit timestamp is more than %.6g
  // could keep.
  auto in = std::make_unique<RTCInboundRTPStreamStats>("RTCInboundRTP\"audio\\1", 1700000000000000);
  in->decoderImplementation = std::string("dec \"x\"\\\n\t\x01\x1f end");
  in->jitter = std::nan("");
  // Infinities of both signs and NaN must each come out as null.
  in->blockRatio = HUGE_VAL;
  in->lossAvg = -HUGE_VAL;
  in->packetsReceived = 4294967295u;
  // bytesReceived is 64-bit, so the reader sees 1.23457e+06 rather than the exact count, while the
  // 32-bit packetsReceived stays exact.
  in->bytesReceived = 1234567;
  in->packetsLost = -3;
  report->Add(std::move(in));
  // One object of every type besides, as built, with the members their
  // constructors define.
  report->Add(std::make_unique<RTCCertificateStats>("t01", 0));
  report->Add(std::make_unique<RTCCodecStats>("t02", 0));
  report->Add(std::make_unique<RTCDataChannelStats>("t03", 0));
  report->Add(std::make_unique<RTCIceCandidatePairStats>("t04", 0));
  report->Add(std::make_unique<RTCLocalIceCandidateStats>("t05", 0));
  report->Add(std::make_unique<RTCRemoteIceCandidateStats>("t06", 0));
  // A quote in the kind given to the constructor must be escaped too.
  report->Add(std::make_unique<RTCMediaStreamTrackStats>("t07", 0, "vi\"deo"));
  report->Add(std::make_unique<RTCPeerConnectionStats>("t08", 0));
  report->Add(std::make_unique<RTCOutboundRTPStreamStats>("t09", 0));
  report->Add(std::make_unique<RTCRemoteInboundRtpStreamStats>("t10", 0));
  report->Add(std::make_unique<RTCAudioSourceStats>("t11", 0));
  report->Add(std::make_unique<RTCVideoSourceStats>("t12", 0));
  report->Add(std::make_unique<RTCTransportStats>("t13", 0));
  report->Add(std::make_unique<RTCAVSyncStats>("t14", 0));
  auto stream = std::make_unique<RTCMediaStreamStats>("S", 0);
  stream->trackIds = std::vector<std::string>{"a\"", "b\\", "c\n"};
  // The trackIds items test escaping inside a sequence: a quote, a backslash and a newline.
  report->Add(std::move(stream));
  const std::string json = report->ToJson();

  const char* kScript = R"(
import json, math, sys
data = json.load(open(sys.argv[1], encoding='utf-8'))
stats = {o['id']: o for o in data}
inb = stats['RTCInboundRTP"audio\\1']
assert inb['type'] == 'inbound-rtp'
assert inb['decoderImplementation'] == 'dec "x"\\\n\t\x01\x1f end', repr(inb['decoderImplementation'])
assert inb['jitter'] is None and inb['blockRatio'] is None and inb['lossAvg'] is None
assert inb['packetsReceived'] == 4294967295 and inb['packetsLost'] == -3
assert inb['bytesReceived'] == 1.23457e+06
assert inb['timestamp'] == 1700000000000000
assert stats['S']['trackIds'] == ['a"', 'b\\', 'c\n']
assert len(data) == 16 and stats['t07']['kind'] == 'vi"deo' and stats['t06']['isRemote'] is True
print('OK')
)";
  test::CommandResult r = test::RunPythonScript(kScript, json);
  // An exit status of -1 means the interpreter could not be run, so the test is skipped rather
  // than failed.
  if (r.exit_status == -1) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not available");
  // The script prints OK only after every assert passed; on failure the JSON is shown for
  // diagnosis.
  EXPECT_EQ(r.output, "OK\n") << json;
}

}  // namespace
}  // namespace vrtc
