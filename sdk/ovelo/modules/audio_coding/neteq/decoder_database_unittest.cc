/*
 * Tests DecoderDatabase against a fake factory whose counters of decoders made and still alive
 * show when decoders are lazily created, kept or destroyed. Each test starts from an empty
 * database built on a fresh fixture. The tests check diffing in SetCodecs, case-insensitive
 * subtypes, return codes, and switching of the active speech and comfort-noise decoders. They also
 * check that CheckPayloadTypes reports only the first unknown type.
 */
#include "modules/audio_coding/neteq/decoder_database.h"

#include <map>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/fake_decoder_factory.h"
#include "modules/audio_coding/neteq/test/log_lines.h"

namespace vrtc {
namespace ovelo {
namespace {

class DecoderDatabaseTest : public ::testing::Test {
 protected:
  // The factory is declared before the database, so it is built first and can be passed to the
  // database's initializer.
  rtc::ovelo::scoped_refptr<test::FakeDecoderFactory> factory_ =
      rtc::ovelo::make_ref_counted<test::FakeDecoderFactory>();
  DecoderDatabase database_{factory_, absl::nullopt};
};

// Mixed-case names exercise the case-insensitive subtype check. Type 111 carries a stereo
// parameter, so a format without it compares as changed.
const std::map<int, SdpAudioFormat> kCodecs = {
    {0, {"PCMU", 8000, 1}}, {13, {"cn", 8000, 1}}, {101, {"Telephone-Event", 48000, 1}},
    {63, {"RED", 48000, 2}}, {111, {"opus", 48000, 2, {{"stereo", "1"}}}}};

TEST_F(DecoderDatabaseTest, SameMapTwiceChangesNothing) {
  EXPECT_TRUE(database_.SetCodecs(kCodecs).empty());
  AudioDecoder* decoder = database_.GetDecoder(111);
  ASSERT_NE(nullptr, decoder);
  EXPECT_TRUE(database_.SetCodecs(kCodecs).empty());
  EXPECT_EQ(decoder, database_.GetDecoder(111));
  // Only the decoder for 111 was ever fetched, so the second SetCodecs made no new decoder.
  EXPECT_EQ(1, factory_->decoders_made());
  EXPECT_EQ(5, database_.Size());
}

TEST_F(DecoderDatabaseTest, ChangedFormatIsReplaced) {
  database_.SetCodecs(kCodecs);
  bool new_decoder = false;
  ASSERT_EQ(DecoderDatabase::kOK, database_.SetActiveDecoder(111, &new_decoder));
  EXPECT_TRUE(new_decoder);
  ASSERT_NE(nullptr, database_.GetActiveDecoder());
  std::map<int, SdpAudioFormat> changed = kCodecs;
  changed.at(111) = SdpAudioFormat("opus", 48000, 2);
  changed.erase(0);
  // The result is ascending: 0 was dropped and 111 changed.
  EXPECT_EQ((std::vector<int>{0, 111}), database_.SetCodecs(changed));
  EXPECT_EQ(nullptr, database_.GetActiveDecoder());  // the active type was reset
  // Removing 111 destroyed its decoder. Type 0 never had one made.
  EXPECT_EQ(0, factory_->decoders_alive());
  ASSERT_NE(nullptr, database_.GetDecoder(111));
  // The re-added 111 entry builds a fresh decoder on request.
  EXPECT_EQ(2, factory_->decoders_made());
}

TEST_F(DecoderDatabaseTest, SubtypesIgnoreCase) {
  database_.SetCodecs(kCodecs);
  EXPECT_TRUE(database_.IsComfortNoise(13));
  EXPECT_TRUE(database_.IsDtmf(101));
  EXPECT_TRUE(database_.IsRed(63));
  EXPECT_FALSE(database_.IsComfortNoise(0));
  EXPECT_FALSE(database_.IsRed(99));  // unknown
  EXPECT_EQ(nullptr, database_.GetDecoder(13));
  // A comfort-noise rate comes from the format even though no decoder exists.
  EXPECT_EQ(8000, database_.GetDecoderInfo(13)->SampleRateHz());
}

TEST_F(DecoderDatabaseTest, RegisterAndRemoveCodes) {
  EXPECT_EQ(DecoderDatabase::kInvalidRtpPayloadType,
            database_.RegisterPayload(128, {"PCMU", 8000, 1}));
  EXPECT_EQ(DecoderDatabase::kOK, database_.RegisterPayload(0, {"PCMU", 8000, 1}));
  // The failed registration leaves the PCMU entry in place, as the next line checks.
  EXPECT_EQ(DecoderDatabase::kDecoderExists, database_.RegisterPayload(0, {"PCMA", 8000, 1}));
  EXPECT_EQ("PCMU", database_.GetDecoderInfo(0)->get_name());
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.Remove(5));
  EXPECT_EQ(DecoderDatabase::kOK, database_.Remove(0));
  EXPECT_TRUE(database_.Empty());
  bool new_decoder = false;
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.SetActiveDecoder(0, &new_decoder));
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.SetActiveCngDecoder(13));
}

// The decoder counts build up step by step. PCMU is made at 389 (1), and switching to 8 destroys
// it (alive 0). PCMA is made at 395 (2), then switching back destroys it. PCMU is made again at
// 397 (3), leaving one alive.
TEST_F(DecoderDatabaseTest, SwitchingDecodersDestroysThePreviousOne) {
  database_.SetCodecs({{0, {"PCMU", 8000, 1}}, {8, {"PCMA", 8000, 1}}});
  bool new_decoder = false;
  database_.SetActiveDecoder(0, &new_decoder);
  database_.GetActiveDecoder();
  database_.SetActiveDecoder(0, &new_decoder);
  EXPECT_FALSE(new_decoder);
  database_.SetActiveDecoder(8, &new_decoder);
  EXPECT_TRUE(new_decoder);
  EXPECT_EQ(0, factory_->decoders_alive());
  database_.GetActiveDecoder();
  database_.SetActiveDecoder(0, &new_decoder);
  database_.GetActiveDecoder();
  EXPECT_EQ(3, factory_->decoders_made());
  EXPECT_EQ(1, factory_->decoders_alive());
}

TEST_F(DecoderDatabaseTest, ComfortNoiseDecoderIsRenewedOnSwitch) {
  database_.SetCodecs({{13, {"CN", 8000, 1}}, {98, {"CN", 16000, 1}}});
  EXPECT_EQ(nullptr, database_.GetActiveCngDecoder());
  ASSERT_EQ(DecoderDatabase::kOK, database_.SetActiveCngDecoder(13));
  ComfortNoiseDecoder* first = database_.GetActiveCngDecoder();
  ASSERT_NE(nullptr, first);
  database_.SetActiveCngDecoder(13);
  EXPECT_EQ(first, database_.GetActiveCngDecoder());
  // Switching types resets the old decoder, and a new one is made on the following get.
  database_.SetActiveCngDecoder(98);
  EXPECT_NE(nullptr, database_.GetActiveCngDecoder());
  database_.RemoveAll();
  // RemoveAll clears the active comfort-noise type, so no decoder is handed out.
  EXPECT_EQ(nullptr, database_.GetActiveCngDecoder());
}

TEST_F(DecoderDatabaseTest, CheckPayloadTypesNamesTheFirstUnknownType) {
  database_.SetCodecs(kCodecs);
  PacketList list;
  // Types 77 and 78 are unregistered. Only 77 should appear in the log, since the check stops
  // there.
  for (uint8_t type : {0, 111, 77, 78}) {
    list.emplace_back();
    list.back().payload_type = type;
  }
  test::WarningLines log;
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.CheckPayloadTypes(list));
  EXPECT_TRUE(log.Contains("CheckPayloadTypes: unknown RTP payload type 77"));
  EXPECT_FALSE(log.Contains("78"));
  // Popping 78 and 77 leaves only registered types.
  list.pop_back();
  list.pop_back();
  EXPECT_EQ(DecoderDatabase::kOK, database_.CheckPayloadTypes(list));
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
