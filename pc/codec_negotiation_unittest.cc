/*
 * Each test builds small codec or header-extension lists, runs the reservation, merge or
 * negotiation functions on them and compares the resulting payload types or ids as plain int
 * vectors. Several tests reuse one UsedPayloadTypes or UsedRtpHeaderExtensionIds, and the shared
 * all/all_encrypted lists, across successive calls, because that shared state is what keeps ids
 * consistent between media sections. Some tests capture the log at a given severity and check for
 * exact warning text, so rewording those messages breaks them.
 */
#include "pc/codec_negotiation.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/used_ids.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

using vrtc::RtpExtension;

// Flattening to ids lets a whole list be compared with one EXPECT_EQ.
std::vector<int> Ids(const std::vector<RtpExtension>& extensions) {
  std::vector<int> ids;
  for (const RtpExtension& e : extensions) ids.push_back(e.id);
  return ids;
}
template <class C>
std::vector<int> PayloadTypes(const std::vector<C>& codecs) {
  std::vector<int> ids;
  for (const C& c : codecs) ids.push_back(c.id);
  return ids;
}

// Trace: opus asks for a free 111 and keeps it; ISAC then asks for 111 and gets 127, and G722 gets
// 126, so reassigned ids count down from 127.
TEST(UsedPayloadTypesTest, KeepsFreeIdsAndHandsOutDownwardFrom127) {
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  UsedPayloadTypes used;
  AudioCodec opus(111, "opus", 48000, 0, 2);
  ASSERT_TRUE(used.ReserveId(&opus));
  EXPECT_EQ(111, opus.id);
  AudioCodec second(111, "ISAC", 16000, 0, 1);
  ASSERT_TRUE(used.ReserveId(&second));
  EXPECT_EQ(127, second.id);
  AudioCodec third(111, "G722", 8000, 0, 1);
  ASSERT_TRUE(used.ReserveId(&third));
  EXPECT_EQ(126, third.id);
  // The reassignment message is read from the LS_SENSITIVE texts captured above, and it carries
  // the codec's description.
  EXPECT_TRUE(log.Contains("Duplicate id found. Reassigning from 111 to 127 Codec:AudioCodec[111:ISAC"))
      << testing::PrintToString(log.texts(rtc::LS_SENSITIVE));
}

// For 0 and 13 both codecs keep the same id and IsTaken stays false, so a duplicate in that range
// is neither moved nor recorded.
TEST(UsedPayloadTypesTest, StaticPayloadTypesAreNeverMovedNorMarked) {
  UsedPayloadTypes used;
  for (int pt : {0, 13}) {
    AudioCodec a(pt, "x", 8000, 0, 1);
    AudioCodec b(pt, "y", 8000, 0, 1);
    EXPECT_TRUE(used.ReserveId(&a));
    EXPECT_TRUE(used.ReserveId(&b));
    EXPECT_EQ(pt, a.id);
    EXPECT_EQ(pt, b.id);
    EXPECT_FALSE(used.IsTaken(pt));
  }
}

// With all of 96-127 marked, ReserveId returns false, leaves the id at 100 and logs a warning.
TEST(UsedPayloadTypesTest, ExhaustedRangeRefusesInsteadOfLeavingIt) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  UsedPayloadTypes used;
  for (int pt = 96; pt <= 127; ++pt) used.MarkTaken(pt);
  VideoCodec vp8(100, "VP8");
  EXPECT_FALSE(used.ReserveId(&vp8));
  EXPECT_EQ(100, vp8.id);
  EXPECT_TRUE(log.Contains("No free id left in 96-127"));

  // Merging skips the codec rather than giving it 95.
  std::vector<VideoCodec> offered;
  // Because reservation failed, the merge leaves the codec out rather than handing it an id
  // outside 96-127.
  MergeCodecList({VideoCodec(100, "VP8")}, &offered, &used);
  EXPECT_TRUE(offered.empty());
}

// In the one-byte domain 14 and 13 are taken, so a request for 14 gets 12, the next free id
// counting down.
TEST(UsedRtpHeaderExtensionIdsTest, OneByteDownwardThenTwoByteUpward) {
  UsedRtpHeaderExtensionIds one_byte(UsedRtpHeaderExtensionIds::IdDomain::kOneByteOnly);
  one_byte.MarkTaken(14);
  one_byte.MarkTaken(13);
  RtpExtension e("urn:x", 14);
  ASSERT_TRUE(one_byte.ReserveId(&e));
  EXPECT_EQ(12, e.id);
  // An id beyond the one-byte range is out of range there: kept, not marked.
  RtpExtension big("urn:y", 20);
  EXPECT_TRUE(one_byte.ReserveId(&big));
  EXPECT_EQ(20, big.id);

  // In the two-byte domain with 1-14 taken, duplicates of 1 get 15 and then 16, counting up
  // instead.
  UsedRtpHeaderExtensionIds two_byte(UsedRtpHeaderExtensionIds::IdDomain::kTwoByteAllowed);
  for (int id = 1; id <= 14; ++id) two_byte.MarkTaken(id);
  RtpExtension a("urn:a", 1), b("urn:b", 1);
  ASSERT_TRUE(two_byte.ReserveId(&a));
  ASSERT_TRUE(two_byte.ReserveId(&b));
  EXPECT_EQ(15, a.id);
  EXPECT_EQ(16, b.id);
}

// Sixteen extensions all ask for id 1 in the one-byte domain. The first keeps 1, the second gets
// 14, and the rest take 13 down to 2. The last two find nothing free and are dropped, so 14
// remain.
TEST(UsedRtpHeaderExtensionIdsTest, ExhaustedOneByteRangeSkipsExtension) {
  UsedRtpHeaderExtensionIds used(UsedRtpHeaderExtensionIds::IdDomain::kOneByteOnly);
  std::vector<RtpExtension> reference;
  for (int i = 0; i < 16; ++i) reference.emplace_back("urn:ext:" + std::to_string(i), 1);
  std::vector<RtpExtension> offered, all, all_encrypted;
  MergeHeaderExtensions(reference, &offered, &all, &all_encrypted, &used);
  ASSERT_EQ(14u, offered.size());
  for (const RtpExtension& e : offered) {
    EXPECT_GE(e.id, 1);
    EXPECT_LE(e.id, 14);
  }
  EXPECT_EQ(1, offered[0].id);
  EXPECT_EQ(14, offered[1].id);
}

// The reference VP8 matches the VP8 already in the list, so it is not appended; H264 at 100 does
// not match it because the names differ. The rtx codec's apt names reference payload type 100, and
// that VP8 sits at 120 in the list. So the appended rtx keeps its free 101 and its apt is
// rewritten to "120".
TEST(MergeCodecListTest, RtxIsRepointedAtTheAssociatedCodecsNewPayloadType) {
  UsedPayloadTypes used;
  // VP8 already sits at 120 in the list being built, and 100 is taken.
  std::vector<VideoCodec> offered = {VideoCodec(120, "VP8"), VideoCodec(100, "H264")};
  used.MarkTaken(120);
  used.MarkTaken(100);
  VideoCodec rtx = VideoCodec::CreateRtxCodec(101, 100);
  MergeCodecList({VideoCodec(100, "VP8"), rtx}, &offered, &used);
  ASSERT_EQ(3u, offered.size());
  EXPECT_EQ("rtx", offered[2].name);
  EXPECT_EQ(101, offered[2].id);
  std::string apt;
  ASSERT_TRUE(offered[2].GetParam("apt", &apt));
  EXPECT_EQ("120", apt);
}

// Each case breaks the apt in a different way: absent, not an integer, or naming no reference
// codec. In every case the rtx codec is dropped, only VP8 at 100 remains, and the matching warning
// is logged.
TEST(MergeCodecListTest, RtxWithUnusableAptIsSkippedWithWarning) {
  struct Case {
    const char* apt;  // nullptr: none
    const char* warning;
  } cases[] = {
      {nullptr, "RTX codec rtx is missing an associated payload type."},
      {"abc", "Couldn't convert payload type abc of RTX codec rtx to an integer."},
      {"99", "Couldn't find associated codec with payload type 99 for RTX codec rtx."},
  };
  for (const Case& c : cases) {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    VideoCodec rtx(101, "rtx");
    if (c.apt) rtx.SetParam("apt", c.apt);
    UsedPayloadTypes used;
    std::vector<VideoCodec> offered;
    MergeCodecList({VideoCodec(100, "VP8"), rtx}, &offered, &used);
    EXPECT_EQ(std::vector<int>({100}), PayloadTypes(offered));
    EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
  }
}

// The reference opus matches the offered opus, so it is not added again. PCMU keeps its static 0.
// The audio rtx asks for 111, which is taken, so it gets 127 and is placed in order like any other
// codec, not held back to the end.
TEST(MergeCodecListTest, AudioRtxIsMergedLikeAnyCodecAndExistingOnesAreKept) {
  UsedPayloadTypes used;
  std::vector<AudioCodec> offered = {AudioCodec(111, "opus", 48000, 0, 2)};
  used.MarkTaken(111);
  AudioCodec rtx(111, "rtx", 48000, 0, 1);
  rtx.SetParam("apt", 111);
  MergeCodecList({AudioCodec(96, "opus", 48000, 0, 2), AudioCodec(0, "PCMU", 8000, 0, 1), rtx},
                 &offered, &used);
  EXPECT_EQ(std::vector<int>({111, 0, 127}), PayloadTypes(offered));
}

// The used ids and the all list carry over from the audio call to the video call. Rotation asks
// for 3, which mid already holds, so it gets 14. Video's mid takes 3, mid's id from the audio
// section, instead of its own 9.
TEST(MergeHeaderExtensionsTest, SameUriGetsSameIdAcrossSections) {
  UsedRtpHeaderExtensionIds used(UsedRtpHeaderExtensionIds::IdDomain::kOneByteOnly);
  std::vector<RtpExtension> all, all_encrypted;
  std::vector<RtpExtension> audio, video;
  MergeHeaderExtensions({RtpExtension(RtpExtension::kAudioLevelUri, 1),
                         RtpExtension(RtpExtension::kMidUri, 3)},
                        &audio, &all, &all_encrypted, &used);
  MergeHeaderExtensions({RtpExtension(RtpExtension::kVideoRotationUri, 3),
                         RtpExtension(RtpExtension::kMidUri, 9)},
                        &video, &all, &all_encrypted, &used);
  EXPECT_EQ(std::vector<int>({1, 3}), Ids(audio));
  EXPECT_EQ(std::vector<int>({14, 3}), Ids(video));  // rotation collided with mid
}

// Only the audio-level URI gets an encrypted twin, so audio grows from 2 to 3 entries. Video's
// twin comes from all_encrypted and equals audio's, id included. A second call finds both forms
// already present and adds nothing.
TEST(MergeHeaderExtensionsTest, EncryptedVersionsAddedOnceAndOnlyForEncryptableUris) {
  UsedRtpHeaderExtensionIds used(UsedRtpHeaderExtensionIds::IdDomain::kOneByteOnly);
  std::vector<RtpExtension> all, all_encrypted, audio, video;
  MergeHeaderExtensions({RtpExtension(RtpExtension::kAudioLevelUri, 1),
                         RtpExtension(RtpExtension::kPtpTimeStampUri, 2)},
                        &audio, &all, &all_encrypted, &used);
  MergeHeaderExtensions({RtpExtension(RtpExtension::kAudioLevelUri, 1)}, &video, &all,
                        &all_encrypted, &used);
  AddEncryptedVersions(&audio, &all_encrypted, &used);
  AddEncryptedVersions(&video, &all_encrypted, &used);
  ASSERT_EQ(3u, audio.size());
  EXPECT_TRUE(audio[2].encrypt);
  EXPECT_EQ(RtpExtension::kAudioLevelUri, audio[2].uri);
  ASSERT_EQ(2u, video.size());
  EXPECT_EQ(audio[2], video[1]);
  // Both forms present already: nothing new.
  AddEncryptedVersions(&audio, &all_encrypted, &used);
  EXPECT_EQ(3u, audio.size());
}

// The offer carries both transport-cc forms. The answer keeps audio level with the offer's id 1,
// drops the draft form and puts version 2 at id 5 last.
TEST(NegotiateHeaderExtensionsTest, TransportCcVersion2WinsAndEndsTheList) {
  const std::vector<RtpExtension> offered = {
      RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
      RtpExtension(RtpExtension::kAudioLevelUri, 1),
      RtpExtension(RtpExtension::kTransportSequenceNumberV2Uri, 5)};
  std::vector<RtpExtension> result;
  NegotiateHeaderExtensions({RtpExtension(RtpExtension::kTransportSequenceNumberUri, 7),
                             RtpExtension(RtpExtension::kAudioLevelUri, 9)},
                            offered, false, &result);
  ASSERT_EQ(2u, result.size());
  EXPECT_EQ(RtpExtension(RtpExtension::kAudioLevelUri, 1), result[0]);
  EXPECT_EQ(RtpExtension(RtpExtension::kTransportSequenceNumberV2Uri, 5), result[1]);

  // Local list with version 2 too: it appears once.
  result.clear();
  // A local version 2 matches the offered one, and the appended version 2 is not added a second
  // time.
  NegotiateHeaderExtensions({RtpExtension(RtpExtension::kTransportSequenceNumberV2Uri, 7)},
                            offered, false, &result);
  EXPECT_EQ(std::vector<int>({5}), Ids(result));

  // Without version 2 the draft form is answered with the offerer's id.
  result.clear();
  // Without version 2 in the offer, the draft form is answered with the offer's id 3, not the
  // local 7.
  NegotiateHeaderExtensions({RtpExtension(RtpExtension::kTransportSequenceNumberUri, 7)},
                            {RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3)}, false,
                            &result);
  EXPECT_EQ(std::vector<int>({3}), Ids(result));
}

// The offer has audio level both plain at 1 and encrypted at 4; the preference flag alone decides
// which one is answered.
TEST(NegotiateHeaderExtensionsTest, EncryptionPreference) {
  const std::vector<RtpExtension> offered = {RtpExtension(RtpExtension::kAudioLevelUri, 1),
                                             RtpExtension(RtpExtension::kAudioLevelUri, 4, true)};
  std::vector<RtpExtension> plain, encrypted;
  NegotiateHeaderExtensions({RtpExtension(RtpExtension::kAudioLevelUri, 1)}, offered, false, &plain);
  NegotiateHeaderExtensions({RtpExtension(RtpExtension::kAudioLevelUri, 1)}, offered, true,
                            &encrypted);
  EXPECT_EQ(RtpExtension(RtpExtension::kAudioLevelUri, 1), plain.at(0));
  EXPECT_EQ(RtpExtension(RtpExtension::kAudioLevelUri, 4, true), encrypted.at(0));
}

// The result follows the offer's order and payload types and keeps the offer's lowercase "vp8"
// name. Only nack, the feedback both sides list, survives, and goog-remb is dropped. The rtx
// entry's apt is the offer's 120 rather than the local 96.
TEST(NegotiateCodecsTest, OfferPayloadTypesAndOrderRtxAptAndFeedback) {
  std::vector<VideoCodec> local = {VideoCodec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96),
                                   VideoCodec(98, "VP9")};
  local[0].AddFeedbackParam(FeedbackParam("nack"));
  local[0].AddFeedbackParam(FeedbackParam("goog-remb"));
  VideoCodec offered_vp8(120, "vp8");
  offered_vp8.AddFeedbackParam(FeedbackParam("nack"));
  std::vector<VideoCodec> offered = {VideoCodec(110, "VP9"), offered_vp8,
                                     VideoCodec::CreateRtxCodec(121, 120)};
  std::vector<VideoCodec> result;
  NegotiateCodecs(local, offered, &result, true);
  ASSERT_EQ(3u, result.size());
  EXPECT_EQ(std::vector<int>({110, 120, 121}), PayloadTypes(result));
  EXPECT_EQ("vp8", result[1].name);
  EXPECT_EQ(1u, result[1].feedback_params.params().size());
  std::string apt;
  ASSERT_TRUE(result[2].GetParam("apt", &apt));
  EXPECT_EQ("120", apt);
}

}  // namespace
}  // namespace rtcmedia
