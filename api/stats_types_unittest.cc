#include "api/stats_types.h"

#include <string>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

using Report = StatsReport;

TEST(StatsReportIdTest, TextFormsAndTypes) {
  // One row per id factory, giving the id built, its expected ToString text and its expected type;
  // the two candidate rows share the text "Cand-abcd" and differ only in type.
  struct Case {
    Report::Id id;
    const char* text;
    Report::StatsType type;
  } kCases[] = {
      {Report::NewBandwidthEstimationId(), "bweforvideo",
       Report::kStatsReportTypeBwe},
      {Report::NewTypedId(Report::kStatsReportTypeSsrc, "1234"), "ssrc_1234",
       Report::kStatsReportTypeSsrc},
      {Report::NewTypedIntId(Report::kStatsReportTypeDataChannel, -7),
       "datachannel_-7", Report::kStatsReportTypeDataChannel},
      {Report::NewIdWithDirection(Report::kStatsReportTypeSsrc, "1234",
                                  Report::kReceive),
       "ssrc_1234_recv", Report::kStatsReportTypeSsrc},
      {Report::NewIdWithDirection(Report::kStatsReportTypeTrack, "t",
                                  Report::kSend),
       "vrtcTrack_t_send", Report::kStatsReportTypeTrack},
      {Report::NewCandidateId(true, "abcd"), "Cand-abcd",
       Report::kStatsReportTypeIceLocalCandidate},
      {Report::NewCandidateId(false, "abcd"), "Cand-abcd",
       Report::kStatsReportTypeIceRemoteCandidate},
      {Report::NewComponentId("audio", 1), "Channel-audio-1",
       Report::kStatsReportTypeComponent},
      {Report::NewCandidatePairId("audio", 1, 0), "Conn-audio-1-0",
       Report::kStatsReportTypeCandidatePair},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.id->ToString(), c.text);
    // The text is streamed so that a failing row can be named.
    EXPECT_EQ(c.id->type(), c.type) << c.text;
  }
}

TEST(StatsReportIdTest, Equality) {
  auto ssrc = Report::NewTypedId(Report::kStatsReportTypeSsrc, "1");
  // Two separately built ids with the same type and text are equal, so equality is by content and
  // not by object.
  EXPECT_TRUE(ssrc->Equals(*Report::NewTypedId(Report::kStatsReportTypeSsrc, "1")));
  EXPECT_FALSE(ssrc->Equals(*Report::NewTypedId(Report::kStatsReportTypeSsrc, "2")));
  EXPECT_FALSE(
      ssrc->Equals(*Report::NewTypedId(Report::kStatsReportTypeRemoteSsrc, "1")));
  // Another kind of the same type is never equal.
  EXPECT_FALSE(ssrc->Equals(*Report::NewTypedIntId(Report::kStatsReportTypeSsrc, 1)));
  auto send = Report::NewIdWithDirection(Report::kStatsReportTypeSsrc, "1",
                                         Report::kSend);
  EXPECT_TRUE(send->Equals(*Report::NewIdWithDirection(
      Report::kStatsReportTypeSsrc, "1", Report::kSend)));
  EXPECT_FALSE(send->Equals(*Report::NewIdWithDirection(
      Report::kStatsReportTypeSsrc, "1", Report::kReceive)));
  // The directed id has the same type and text part "1" as ssrc, yet the two differ.
  EXPECT_FALSE(send->Equals(*ssrc));
  auto pair = Report::NewCandidatePairId("audio", 1, 0);
  EXPECT_TRUE(pair->Equals(*Report::NewCandidatePairId("audio", 1, 0)));
  EXPECT_FALSE(pair->Equals(*Report::NewCandidatePairId("audio", 1, 1)));
  EXPECT_FALSE(pair->Equals(*Report::NewCandidatePairId("video", 1, 0)));
  // Component ids compare on the component number as well as on the content name.
  EXPECT_TRUE(Report::NewComponentId("audio", 2)->Equals(
      *Report::NewComponentId("audio", 2)));
  EXPECT_FALSE(Report::NewComponentId("audio", 2)->Equals(
      *Report::NewComponentId("audio", 1)));
  EXPECT_TRUE(Report::NewBandwidthEstimationId()->Equals(
      *Report::NewBandwidthEstimationId()));
}

TEST(StatsReportNamesTest, TablesAndTheirEnds) {
  EXPECT_STREQ(Report::TypeToString(Report::kStatsReportTypeSession),
               "vrtcMediaSession");
  EXPECT_STREQ(Report::TypeToString(Report::kStatsReportTypeDataChannel),
               "datachannel");
  // 12 is the first number past kStatsReportTypeDataChannel.
  EXPECT_EQ(Report::TypeToString(static_cast<Report::StatsType>(12)), nullptr);

  // Codes are given as plain numbers so that table positions are checked apart from the enumerator
  // order.
  struct Case {
    int code;
    const char* name;
  } kCases[] = {
      {0, "vrtcActiveConnection"},     {4, "bytesReceived"},
      {45, "ipAddress"},               {118, "DlNoiseProcessMs"},
      {123, "AECProcessMode"},         {124, "APMProcessMS"},
      {156, "vrtcAudioDeviceUnderrunCounter"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(
        Report::ValueDisplayName(static_cast<Report::StatsValueName>(c.code)),
        c.name);
  }
  // Pins the sixth code and the last one, so an insertion or removal above them fails here.
  EXPECT_EQ(Report::kStatsValueNameBytesSent, 5);
  EXPECT_EQ(Report::kStatsValueNameVrtcAudioDeviceUnderrunCounter, 156);
  // 157 is one past the last code.
  EXPECT_EQ(Report::ValueDisplayName(static_cast<Report::StatsValueName>(157)),
            nullptr);
}

TEST(StatsReportValueTest, TextOfEachKind) {
  // Static storage, because AddStaticString needs text that lives for the whole process.
  static const char kStatic[] = "opus";
  Report report(Report::NewTypedId(Report::kStatsReportTypeSsrc, "1"));
  report.AddInt(Report::kStatsValueNameSsrc, -12);
  // 5000000000 is beyond 32 bits, so this checks that AddInt64 keeps the full number.
  report.AddInt64(Report::kStatsValueNameBytesSent, 5000000000LL);
  report.AddFloat(Report::kStatsValueNameAudioInputLevel, 0.25f);
  report.AddString(Report::kStatsValueNameMediaType, "audio");
  report.AddStaticString(Report::kStatsValueNameVrtcCodecName, kStatic);
  report.AddBoolean(Report::kStatsValueNameVrtcWritable, true);
  report.AddId(Report::kStatsValueNameTransportId,
               Report::NewComponentId("audio", 1));
  struct Case {
    Report::StatsValueName name;
    const char* text;
    const char* display;
  } kCases[] = {
      {Report::kStatsValueNameSsrc, "-12", "ssrc"},
      {Report::kStatsValueNameBytesSent, "5000000000", "bytesSent"},
      {Report::kStatsValueNameAudioInputLevel, "0.25", "audioInputLevel"},
      {Report::kStatsValueNameMediaType, "audio", "mediaType"},
      {Report::kStatsValueNameVrtcCodecName, "opus", "vrtcCodecName"},
      {Report::kStatsValueNameVrtcWritable, "true", "vrtcWritable"},
      {Report::kStatsValueNameTransportId, "Channel-audio-1", "transportId"},
  };
  for (const Case& c : kCases) {
    const Report::Value* value = report.FindValue(c.name);
    ASSERT_NE(value, nullptr) << c.text;
    EXPECT_EQ(value->ToString(), c.text);
    EXPECT_STREQ(value->display_name(), c.display);
  }
  // Nothing sets the timestamp, so it stays at the constructor's 0.0.
  EXPECT_EQ(report.timestamp(), 0.0);
  // The instance TypeToString goes through the id's type, here ssrc.
  EXPECT_STREQ(report.TypeToString(), "ssrc");
}

TEST(StatsReportValueTest, EqualValuesAreKeptAndOthersReplaced) {
  static const char kStatic[] = "audio";
  Report report(Report::NewBandwidthEstimationId());
  const auto name = Report::kStatsValueNameMediaType;
  report.AddString(name, "audio");
  // The raw pointer is kept so that identity can be compared after each Add.
  const Report::Value* first = report.FindValue(name);
  report.AddString(name, "audio");
  EXPECT_EQ(report.FindValue(name), first);
  // Constant text with the same content counts as equal to the owned text, so the value object
  // stays.
  report.AddStaticString(name, kStatic);  // same content as owned text
  EXPECT_EQ(report.FindValue(name), first);
  report.AddString(name, "video");
  EXPECT_NE(report.FindValue(name), first);
  EXPECT_EQ(report.FindValue(name)->ToString(), "video");

  const auto bytes = Report::kStatsValueNameBytesSent;
  report.AddInt64(bytes, 5);
  const Report::Value* wide = report.FindValue(bytes);
  // 5 as an int equals the stored 64-bit 5, so the kInt64 value is kept and its type does not
  // change.
  report.AddInt(bytes, 5);
  EXPECT_EQ(report.FindValue(bytes), wide);
  EXPECT_EQ(wide->type(), Report::Value::kInt64);
  report.AddInt(bytes, 6);
  EXPECT_EQ(report.FindValue(bytes)->type(), Report::Value::kInt);
  // A 32-bit value matches a 64-bit number with the same low 32 bits.
  const Report::Value* narrow = report.FindValue(bytes);
  // (1 << 32) + 6 is 4294967302; its low 32 bits are 6, which matches the kInt value, so that
  // value is kept.
  report.AddInt64(bytes, (int64_t{1} << 32) + 6);
  EXPECT_EQ(report.FindValue(bytes), narrow);

  const auto id_name = Report::kStatsValueNameTransportId;
  report.AddId(id_name, Report::NewComponentId("audio", 1));
  const Report::Value* id_value = report.FindValue(id_name);
  report.AddId(id_name, Report::NewComponentId("audio", 1));
  EXPECT_EQ(report.FindValue(id_name), id_value);
  // false and then true differ, so the second Add replaces the first.
  report.AddBoolean(Report::kStatsValueNameVrtcWritable, false);
  report.AddBoolean(Report::kStatsValueNameVrtcWritable, true);
  EXPECT_EQ(report.FindValue(Report::kStatsValueNameVrtcWritable)->ToString(),
            "true");
  // Four names were used (media type, bytes sent, transport id and writable), so repeated Adds
  // added no entries.
  EXPECT_EQ(report.values().size(), 4u);
}

TEST(StatsCollectionTest, FindAddAndReplaceKeepOrder) {
  StatsCollection reports;
  auto a = Report::NewTypedId(Report::kStatsReportTypeSsrc, "a");
  auto b = Report::NewTypedId(Report::kStatsReportTypeSsrc, "b");
  EXPECT_EQ(reports.Find(a), nullptr);
  StatsReport* ra = reports.FindOrAddNew(a);
  StatsReport* rb = reports.InsertNew(b);
  // The id passed is a new object with the same content as a, and it still finds ra.
  EXPECT_EQ(reports.FindOrAddNew(
                Report::NewTypedId(Report::kStatsReportTypeSsrc, "a")),
            ra);
  ra->AddInt(Report::kStatsValueNameSsrc, 1);
  // Filled in so that the replacement can be seen to start empty.
  ra->set_timestamp(5.0);

  StatsReport* fresh = reports.ReplaceOrAddNew(
      Report::NewTypedId(Report::kStatsReportTypeSsrc, "a"));
  EXPECT_TRUE(fresh->values().empty());
  EXPECT_EQ(fresh->timestamp(), 0.0);
  // The report keeps the handle a, even though a different but equal handle was passed.
  EXPECT_EQ(fresh->id().get(), a.get());  // keeps the existing id
  ASSERT_EQ(reports.size(), 2u);
  // The replacement is still first, ahead of rb.
  EXPECT_EQ(reports.begin()->get(), fresh);  // same place in the list
  EXPECT_EQ(reports.Find(b), rb);
  // No report has this id, so one is appended and comes third in order.
  StatsReport* c = reports.ReplaceOrAddNew(Report::NewBandwidthEstimationId());
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_EQ((reports.begin() + 2)->get(), c);
}

}  // namespace
}  // namespace vrtc
