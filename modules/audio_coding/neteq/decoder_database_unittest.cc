/*
 * Tests DecoderDatabase against a factory that makes real PCMU and G.722 decoders, returns null
 * for any other name and counts every MakeAudioDecoder call. The counts show when a decoder is
 * made lazily, reused, made again after a drop, or asked for again after a failure. The factory
 * also records the last pair id it got, so the pair-id pass-through can be checked. Other tests
 * cover the seven-bit type range, case-insensitive classification and the SetCodecs diff. They
 * also cover switching active speech and comfort-noise types, the payload check's log, and the
 * fatal check on a comfort-noise speech decoder.
 */
#include "modules/audio_coding/neteq/decoder_database.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Makes real PCMU and G.722 decoders and nothing else, counting the calls.
class CountingDecoderFactory : public AudioDecoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    return absl::EqualsIgnoreCase(format.name, "PCMU") ||
           absl::EqualsIgnoreCase(format.name, "G722");
  }
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, absl::optional<AudioCodecPairId> codec_pair_id) override {
    // Counted before the name check, so failed attempts for unsupported names count too.
    ++calls;
    last_codec_pair_id = codec_pair_id;
    if (absl::EqualsIgnoreCase(format.name, "PCMU"))
      return std::make_unique<AudioDecoderPcmU>(format.num_channels);
    if (absl::EqualsIgnoreCase(format.name, "G722")) return std::make_unique<AudioDecoderG722Impl>();
    return nullptr;
  }

  int calls = 0;
  absl::optional<AudioCodecPairId> last_codec_pair_id;
};

class DecoderDatabaseTest : public ::testing::Test {
 protected:
  // factory_ is declared before db_, so it is built first; the test keeps its own reference to
  // read the counts after handing it to db_.
  DecoderDatabaseTest()
      : factory_(rtc::make_ref_counted<CountingDecoderFactory>()), db_(factory_, absl::nullopt) {}

  rtc::scoped_refptr<CountingDecoderFactory> factory_;
  DecoderDatabase db_;
};

// 127 is the largest seven-bit type and is accepted, while 128 and -1 are refused.
TEST_F(DecoderDatabaseTest, RegistersPayloadTypesOfSevenBits) {
  EXPECT_TRUE(db_.Empty());
  EXPECT_EQ(DecoderDatabase::kInvalidRtpPayloadType,
            db_.RegisterPayload(128, SdpAudioFormat("PCMU", 8000, 1)));
  EXPECT_EQ(DecoderDatabase::kInvalidRtpPayloadType,
            db_.RegisterPayload(-1, SdpAudioFormat("PCMU", 8000, 1)));
  EXPECT_EQ(DecoderDatabase::kOK, db_.RegisterPayload(127, SdpAudioFormat("PCMU", 8000, 1)));
  EXPECT_EQ(DecoderDatabase::kDecoderExists,
            db_.RegisterPayload(127, SdpAudioFormat("G722", 8000, 1)));
  // The first registration stays.
  EXPECT_EQ("PCMU", db_.GetDecoderInfo(127)->get_name());
  EXPECT_EQ(1, db_.Size());
  // 5 was never registered.
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, db_.Remove(5));
  EXPECT_EQ(DecoderDatabase::kOK, db_.Remove(127));
  EXPECT_TRUE(db_.Empty());
}

TEST_F(DecoderDatabaseTest, ClassifiesFormatNamesIgnoringCase) {
  struct Case {
    const char* name;
    bool cng, dtmf, red;
  };
  // Each spelling of each subtype, plus one speech format as the control.
  const Case cases[] = {{"cn", true, false, false},        {"CN", true, false, false},
                        {"RED", false, false, true},       {"red", false, false, true},
                        {"Telephone-Event", false, true, false},
                        {"telephone-EVENT", false, true, false},
                        {"PCMU", false, false, false}};
  // Types start at 96 and rise by one per case, so the seven cases take 96 to 102, and PCMU, the
  // last case, sits at 102.
  uint8_t pt = 96;
  for (const Case& c : cases) {
    ASSERT_EQ(DecoderDatabase::kOK, db_.RegisterPayload(pt, SdpAudioFormat(c.name, 8000, 1)));
    EXPECT_EQ(c.cng, db_.IsComfortNoise(pt)) << c.name;
    EXPECT_EQ(c.dtmf, db_.IsDtmf(pt)) << c.name;
    EXPECT_EQ(c.red, db_.IsRed(pt)) << c.name;
    // No speech decoder for comfort noise, DTMF or RED; the factory is not
    // even asked.
    const int calls = factory_->calls;
    EXPECT_EQ(!c.cng && !c.dtmf && !c.red, db_.GetDecoder(pt) != nullptr) << c.name;
    // The count rises by one only for the PCMU case.
    EXPECT_EQ(!c.cng && !c.dtmf && !c.red ? calls + 1 : calls, factory_->calls);
    ++pt;
  }
  // An unregistered type is none of the three and has no decoder.
  EXPECT_FALSE(db_.IsComfortNoise(0));
  EXPECT_FALSE(db_.IsDtmf(0));
  EXPECT_FALSE(db_.IsRed(0));
  EXPECT_EQ(nullptr, db_.GetDecoder(0));
  // The comfort-noise entry keeps its clock rate.
  ASSERT_EQ(DecoderDatabase::kOK, db_.RegisterPayload(13, SdpAudioFormat("CN", 16000, 1)));
  EXPECT_EQ(16000, db_.GetDecoderInfo(13)->SampleRateHz());
  // 96 + 6 is the PCMU entry; its rate comes from the PCMU decoder made above.
  EXPECT_EQ(8000, db_.GetDecoderInfo(96 + 6)->SampleRateHz());
}

TEST_F(DecoderDatabaseTest, DecodersAreMadeOnceAndAgainWhileTheFactoryFails) {
  ASSERT_EQ(DecoderDatabase::kOK, db_.RegisterPayload(0, SdpAudioFormat("PCMU", 8000, 1)));
  // The factory cannot make opus.
  ASSERT_EQ(DecoderDatabase::kOK, db_.RegisterPayload(100, SdpAudioFormat("opus", 48000, 2)));
  EXPECT_EQ(0, factory_->calls);  // lazily
  AudioDecoder* decoder = db_.GetDecoder(0);
  ASSERT_NE(nullptr, decoder);
  // The second call returns the cached decoder without calling the factory.
  EXPECT_EQ(decoder, db_.GetDecoder(0));
  EXPECT_EQ(1, factory_->calls);
  EXPECT_EQ(nullptr, db_.GetDecoder(100));
  EXPECT_EQ(nullptr, db_.GetDecoder(100));
  // One PCMU call plus one for each of the two failed opus attempts: 1 + 2 = 3.
  EXPECT_EQ(3, factory_->calls);

  const AudioCodecPairId id = AudioCodecPairId::Create();
  DecoderDatabase with_id(factory_, id);
  with_id.RegisterPayload(0, SdpAudioFormat("PCMU", 8000, 1));
  with_id.GetDecoder(0);
  // The database hands its own pair id to every decoder it asks for.
  EXPECT_EQ(id, factory_->last_codec_pair_id);
}

TEST_F(DecoderDatabaseTest, SetCodecsRemovesOnlyWhatChanged) {
  const std::map<int, SdpAudioFormat> codecs = {{0, SdpAudioFormat("PCMU", 8000, 1)},
                                                {9, SdpAudioFormat("G722", 8000, 1)},
                                                {13, SdpAudioFormat("CN", 8000, 1)}};
  // An empty table has nothing to remove, and all three types are added.
  EXPECT_TRUE(db_.SetCodecs(codecs).empty());
  EXPECT_EQ(3, db_.Size());
  AudioDecoder* pcmu = db_.GetDecoder(0);
  AudioDecoder* g722 = db_.GetDecoder(9);
  // Unchanged: nothing removed, the decoders stay.
  EXPECT_TRUE(db_.SetCodecs(codecs).empty());
  EXPECT_EQ(pcmu, db_.GetDecoder(0));
  EXPECT_EQ(g722, db_.GetDecoder(9));

  bool new_decoder = false;
  // Makes 9 active, so the change below also has to clear the active type.
  ASSERT_EQ(DecoderDatabase::kOK, db_.SetActiveDecoder(9, &new_decoder));
  std::map<int, SdpAudioFormat> changed = codecs;
  changed.erase(0);
  changed.at(9).clockrate_hz = 16000;
  changed.emplace(8, SdpAudioFormat("PCMA", 8000, 1));
  // 0 is gone and 9's clock rate changed; 13 is unchanged and 8 is new, so the table holds 8, 9
  // and 13.
  EXPECT_EQ((std::vector<int>{0, 9}), db_.SetCodecs(changed));
  EXPECT_EQ(3, db_.Size());
  EXPECT_EQ(nullptr, db_.GetDecoderInfo(0));
  EXPECT_EQ(16000, db_.GetDecoderInfo(9)->GetFormat().clockrate_hz);
  // Removing the active type cleared it.
  EXPECT_EQ(nullptr, db_.GetActiveDecoder());
}

TEST_F(DecoderDatabaseTest, ActiveDecoderSwitches) {
  db_.RegisterPayload(0, SdpAudioFormat("PCMU", 8000, 1));
  db_.RegisterPayload(9, SdpAudioFormat("G722", 8000, 1));
  EXPECT_EQ(nullptr, db_.GetActiveDecoder());
  bool new_decoder = true;
  // A failed call leaves new_decoder as the caller set it.
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, db_.SetActiveDecoder(50, &new_decoder));
  EXPECT_TRUE(new_decoder);  // untouched
  new_decoder = false;
  EXPECT_EQ(DecoderDatabase::kOK, db_.SetActiveDecoder(0, &new_decoder));
  EXPECT_TRUE(new_decoder);
  AudioDecoder* pcmu = db_.GetActiveDecoder();
  ASSERT_NE(nullptr, pcmu);
  EXPECT_EQ(8000, pcmu->SampleRateHz());
  // The same type again reports no change.
  EXPECT_EQ(DecoderDatabase::kOK, db_.SetActiveDecoder(0, &new_decoder));
  EXPECT_FALSE(new_decoder);
  EXPECT_EQ(DecoderDatabase::kOK, db_.SetActiveDecoder(9, &new_decoder));
  EXPECT_TRUE(new_decoder);
  // G.722 decodes at 16000 Hz though it was registered at 8000.
  EXPECT_EQ(16000, db_.GetActiveDecoder()->SampleRateHz());
  // The old decoder was dropped; its entry makes a fresh one when asked.
  const int calls = factory_->calls;
  ASSERT_NE(nullptr, db_.GetDecoder(0));
  EXPECT_EQ(calls + 1, factory_->calls);

  // Removing the active type leaves no active decoder.
  EXPECT_EQ(DecoderDatabase::kOK, db_.Remove(9));
  EXPECT_EQ(nullptr, db_.GetActiveDecoder());
  db_.SetActiveDecoder(0, &new_decoder);
  // Reset clears the table and the active type together.
  db_.Reset();
  EXPECT_TRUE(db_.Empty());
  EXPECT_EQ(nullptr, db_.GetActiveDecoder());
}

TEST_F(DecoderDatabaseTest, ComfortNoiseDecoderLivesWhileItsTypeStays) {
  db_.RegisterPayload(13, SdpAudioFormat("CN", 8000, 1));
  db_.RegisterPayload(98, SdpAudioFormat("CN", 16000, 1));
  // No comfort-noise type is active yet, so no decoder is made.
  EXPECT_EQ(nullptr, db_.GetActiveCngDecoder());
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, db_.SetActiveCngDecoder(50));
  ASSERT_EQ(DecoderDatabase::kOK, db_.SetActiveCngDecoder(13));
  ComfortNoiseDecoder* cng = db_.GetActiveCngDecoder();
  ASSERT_NE(nullptr, cng);
  EXPECT_EQ(cng, db_.GetActiveCngDecoder());
  // Activating the same type again keeps the decoder.
  db_.SetActiveCngDecoder(13);
  EXPECT_EQ(cng, db_.GetActiveCngDecoder());
  // Another comfort-noise type starts a fresh decoder.
  db_.SetActiveCngDecoder(98);
  ComfortNoiseDecoder* other = db_.GetActiveCngDecoder();
  // The new object is not compared with cng: the old one was freed, and its address may be reused.
  ASSERT_NE(nullptr, other);
  // Removing the active type clears it but keeps the decoder object.
  EXPECT_EQ(DecoderDatabase::kOK, db_.Remove(98));
  EXPECT_EQ(nullptr, db_.GetActiveCngDecoder());
  // Activating 13 from no active type does not reset, so the object made for 98 comes back.
  db_.SetActiveCngDecoder(13);
  EXPECT_EQ(other, db_.GetActiveCngDecoder());
}

TEST_F(DecoderDatabaseTest, CheckPayloadTypesNamesTheFirstUnknownType) {
  db_.RegisterPayload(0, SdpAudioFormat("PCMU", 8000, 1));
  db_.RegisterPayload(13, SdpAudioFormat("CN", 8000, 1));
  PacketList packets;
  // An empty list passes.
  EXPECT_EQ(DecoderDatabase::kOK, db_.CheckPayloadTypes(packets));
  for (uint8_t pt : {0, 13, 0}) {
    packets.emplace_back();
    packets.back().payload_type = pt;
  }
  EXPECT_EQ(DecoderDatabase::kOK, db_.CheckPayloadTypes(packets));
  // Two unknown types follow the three known ones.
  for (uint8_t pt : {77, 78}) {
    packets.emplace_back();
    packets.back().payload_type = pt;
  }
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, db_.CheckPayloadTypes(packets));
  // Only the first unknown type is logged, and only once.
  EXPECT_EQ(1u, log.Count("CheckPayloadTypes: unknown RTP payload type 77", rtc::LS_WARNING));
  // Checking stops at 77, so 78 never reaches the log.
  EXPECT_FALSE(log.Contains("78"));
}

TEST_F(DecoderDatabaseTest, ComfortNoiseCannotBeTheActiveSpeechDecoder) {
  db_.RegisterPayload(13, SdpAudioFormat("CN", 8000, 1));
  bool new_decoder = false;
  // The regex escapes the parentheses in the failed condition that the check prints.
  EXPECT_DEATH(db_.SetActiveDecoder(13, &new_decoder), "!info->IsComfortNoise\\(\\)");
}

}  // namespace
}  // namespace vrtc
